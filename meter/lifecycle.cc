// The meter's lifecycle: Init, Start, Stop, Release, the worker thread and
// the tray side's half of the flush handshake.
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "accounting/daily.h"
#include "accounting/sampling.h"
#include "discovery/classify.h"
#include "discovery/keyword_file.h"
#include "meter/wanmeter.h"
#include "notify/notify_proc.h"

namespace wanmeter {

int CWanmeter::Init(CMobileSinkInt* sink) {
  if (sink == nullptr) return 0;
  ClearLists();
  ForgetDepartedCounters(&snapshot_);
  interfaces_.set_speed_threshold(kSpeedThreshold);
  FillKeywordLists(&interfaces_);
  // The user's own keywords follow the built-in ones; a bad file adds none.
  AddFileKeywords(&interfaces_, ReadKeywordFile(env_, settings_directory_));
  store_.SetDirectory(module_directory_);
  InitTodayRecord(&ledger_);
  interfaces_.set_last_connection_state(0);
  sink_ = sink;
  // Opened before the handles of an earlier Init close, so that a name this
  // meter alone holds keeps its units across the two.
  std::unique_ptr<platform::Semaphore> begin;
  std::unique_ptr<platform::Semaphore> end;
  std::unique_ptr<platform::Semaphore> failed;
  env_.sync->CreateNamedSemaphore(kSyncBeginName, 0, kSemaphoreMaximum, &begin);
  env_.sync->CreateNamedSemaphore(kSyncEndName, 0, kSemaphoreMaximum, &end);
  // Without both there is no flush handshake, but the meter meters all the
  // same: a place for the semaphores that another user has taken must not
  // keep the figures from being counted and saved. The host says so.
  if (!begin || !end) {
    begin.reset();
    end.reset();
  }
  sync_begin_ = std::move(begin);
  sync_end_ = std::move(end);
  interfaces_.set_modem_present(0);
  // Without the third the handshake still runs; its answers only say less.
  if (sync_begin_) env_.sync->CreateNamedSemaphore(kSyncFailedName, 0, kSemaphoreMaximum, &failed);
  sync_failed_ = std::move(failed);
  // An earlier Init's reference is given back first: this meter holds one,
  // and its thread is started afresh.
  DetachNotifier();
  // The interface's answer: 1 when ready, 0 when not.
  return AttachNotifier().ok() ? 1 : 0;
}

platform::Status CWanmeter::AttachNotifier() {
  notifier_ = AcquireNotifyProc(env_);
  if (notifier_ == nullptr) return platform::Status(platform::kErrorGenFailure);
  const platform::Status started = StartNotifyThread(notifier_);
  if (!started.ok()) DetachNotifier();
  return started;
}

void CWanmeter::DetachNotifier() {
  if (notifier_ == nullptr) return;
  StopNotifyThread(notifier_);
  notifier_ = nullptr;
  ReleaseNotifyProc();
}

void CWanmeter::Release() {
  DetachNotifier();
  // A worker that Stop gave up on still finishes its cycle in this meter.
  JoinStragglers(platform::kInfinite);
  delete this;
}

void CWanmeter::JoinStragglers(std::uint32_t timeout_ms) {
  for (auto it = stragglers_.begin(); it != stragglers_.end();) {
    if (it->thread->Join(timeout_ms)) {
      it = stragglers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CWanmeter::PrepareMetering(bool ui_side) {
  OnNotify();
  if (ui_side) {
    CopyToday(&ledger_, nullptr, true);
  } else {
    DayUsageRecord stored = {};
    platform::Status read = CopyToday(&ledger_, &stored, true);
    // Only a clock that can be trusted finishes the stored day: one that
    // has not been set keeps the day and its traffic waits for the clock.
    if (read.ok() && StoredDayFinished(&ledger_)) {
      RollOverDay(&ledger_);
      read = CopyToday(&ledger_, &stored, true);
    }
    // Another program holds the today file: counting on from a record that
    // lacks its figures would overwrite the day at the first save.
    if (!read.ok()) AwaitTodayFile(&ledger_);
  }
  Sample(nullptr);
}

void CWanmeter::OnNotify() {
  std::vector<platform::InterfaceRow> idle;
  RescanInterfaces(&interfaces_, env_, sink_, &idle);
  // At most a few candidates that are down: a small array on the stack.
  IfCounterSample samples[16];
  std::size_t count = 0;
  for (const platform::InterfaceRow& row : idle) {
    samples[count++] = {row.index, row.in_octets, row.out_octets};
    if (count == std::size(samples)) {
      NoteIdleCounters(&snapshot_, samples, count);
      count = 0;
    }
  }
  NoteIdleCounters(&snapshot_, samples, count);
}

int CWanmeter::Start() {
  store_.set_writes_data_files(true);
  JoinStragglers(0);
  PrepareMetering(false);
  if (notifier_ != nullptr) AddObserver(notifier_, this);
  if (!stop_event_) {
    if (env_.sync->MakeEvent(true, false, &stop_event_).ok()) {
      if (env_.threads->Start(&CWanmeter::WorkerMain, this, &worker_).ok()) {
        return 1;
      }
    }
  }
  Stop();
  return 0;
}

int CWanmeter::Stop() {
  if (notifier_ != nullptr) RemoveObserver(notifier_, this);
  if (!stop_event_) return 1;
  stop_event_->Set();
  if (worker_ && !worker_->Join(kWorkerStopWaitMs)) {
    // The worker is inside a cycle; it ends at its next wait, on the stop
    // event it already holds, which therefore stays alive with it.
    stragglers_.push_back(
        Straggler{std::move(worker_), std::move(stop_event_)});
  }
  worker_.reset();
  stop_event_.reset();
  return 1;
}

void CWanmeter::WorkerMain(void* meter) {
  auto* self = static_cast<CWanmeter*>(meter);
  // The two objects the worker waits on are read once, as it begins.
  self->RunWorker(self->sync_begin_.get(), self->stop_event_.get());
}

void CWanmeter::RunWorker(platform::Waitable* sync_begin,
                          platform::Waitable* stop) {
  // Without the handshake the worker waits on the stop event alone.
  platform::Waitable* const objects[2] = {sync_begin, stop};
  platform::Waitable* const* waited = sync_begin != nullptr ? objects : objects + 1;
  const std::uint32_t count = sync_begin != nullptr ? 2 : 1;
  for (;;) {
    std::uint32_t woke = platform::kWaitFailed;
    if (!env_.sync->WaitForAny(waited, count, kCycleMs, &woke).ok()) return;
    if (sync_begin == nullptr && woke == 0) woke = 1;
    const bool stopping = woke == 1;
    // Requests that piled up while no worker ran, or while this one was in
    // a cycle, are all answered by the one cycle that follows them, each
    // with a unit of its own, rather than by a cycle apiece.
    std::int32_t requests = woke == 0 ? 1 : 0;
    while (requests > 0 && requests < kSemaphoreMaximum &&
           platform::TakeWithin(*env_.sync, *sync_begin, 0)) {
      ++requests;
    }

    // Also when Stop woke the worker: the traffic since the last cycle
    // reaches the today file before the meter stops.
    platform::Status saved = MeterAndSave();
    // After the save, so the flush is in the today file when the UI side
    // wakes; a request whose figures the files lack is told so first.
    if (requests > 0) {
      if (!saved.ok() && sync_failed_) sync_failed_->Release(requests);
      sync_end_->Release(requests);
    }
    const bool stop_now = stopping || platform::TakeWithin(*env_.sync, *stop, 0);
    // Once Stop has begun the host hears nothing more from this meter, but
    // for the figures that its last save could not keep: they are reported
    // once more, so that the host can name what is lost. A flush request
    // met at that moment has been saved and answered above.
    if (stop_now && saved.ok()) return;
    if (stop_now) saved = RetrySaveAtStop(saved);
    if (stop_now && saved.ok()) return;

    DayUsageRecord today = {};
    if (CopyToday(&ledger_, &today, false).ok()) {
      UsageTotals totals = {today.bytes_received, today.bytes_sent};
      sink_->OnMeterEvent(MeterEventTotals, &totals);
    }
    if (stop_now) return;
  }
}

platform::Status CWanmeter::MeterAndSave() {
  TrafficDelta delta = {};
  // Without a sample the cycle still tries what an earlier one could not
  // save.
  if (Sample(&delta) != 1) delta = {};
  return AccumulateDelta(&ledger_, true, delta);
}

platform::Status CWanmeter::RetrySaveAtStop(platform::Status failed) {
  // The pause is a wait on an event that nothing sets, so that it passes in
  // the backend's time.
  std::unique_ptr<platform::Event> pause;
  if (!env_.sync->MakeEvent(false, false, &pause).ok()) return MeterAndSave();
  const std::uint64_t deadline = env_.clock->MonotonicMs() + kStopSaveRetryMs;
  platform::Status saved = failed;
  while (env_.clock->MonotonicMs() + kStopSaveRetryPauseMs <= deadline) {
    platform::TakeWithin(*env_.sync, *pause, kStopSaveRetryPauseMs);
    saved = MeterAndSave();
    if (saved.ok()) return saved;
  }
  return saved;
}

}  // namespace wanmeter

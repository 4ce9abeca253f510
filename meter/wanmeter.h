// The meter: one per host process. It owns, by composition, everything its
// subsystems work on: the UsageStore (the data files and the record lock),
// the TodayLedger (today's record and the finished days), the
// CounterSnapshot (the last counters) and the InterfaceSet (the keyword
// lists and the monitored list with their locks). It is the one place that
// knows them all and hands each operation the part it works on. Beside them
// it holds the host's sink, the flush handshake's semaphores, its worker and
// its reference on the process's notifier.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "accounting/daily.h"
#include "accounting/sampling.h"
#include "accounting/traffic.h"
#include "discovery/classify.h"
#include "module/flush_handshake.h"
#include "module/mobile_api.h"
#include "notify/notify_cb.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/status.h"
#include "store/usage_store.h"

namespace wanmeter {

class CNotifyProc;

// The worker's cycle, the longest Stop waits for it, and the longest a flush
// request waits for the tray side's answer.
inline constexpr std::uint32_t kCycleMs = 10000;
inline constexpr std::uint32_t kWorkerStopWaitMs = 1000;
inline constexpr std::uint32_t kSyncWaitMs = 500;
// A stopping worker whose save failed tries it again, after a pause each
// time, for this long at most, so that it ends within Stop's wait.
inline constexpr std::uint32_t kStopSaveRetryMs = 800;
inline constexpr std::uint32_t kStopSaveRetryPauseMs = 200;

// The meter. A host holds it through one of its two interface bases and
// makes Init, Start, Stop and Release from one thread at a time; the other
// operations may come from any host thread. The host interfaces' contracts
// are in module/mobile_api.h; the meter's own are below.
class CWanmeter : public CQorMobileTrayInt,
                  public CQorMobileUiInt,
                  public CNotifyCbI {
 public:
  // `env` must outlive the meter. Init joins `module_directory` with the
  // data-file names and `settings_directory` (the module directory when
  // null) with the settings file's.
  explicit CWanmeter(const platform::Env& env,
                     const wchar_t* module_directory = L"",
                     const wchar_t* settings_directory = nullptr);
  // Clears the lists and closes the semaphores. It neither stops the worker
  // nor leaves the notifier: Stop or UiStop and Release do that first.
  ~CWanmeter() override;

  // Both interfaces.
  void Release() override;
  int Init(CMobileSinkInt* sink) override;
  int GetHistory(DayUsageRecord** records, std::uint32_t* count,
                 SYSTEMTIME from, SYSTEMTIME to) override;
  void FreeBuffer(void* buffer) override;
  // The tray side.
  int Start() override;
  int Stop() override;
  // The UI side.
  int UiStart() override;
  int UiStop() override;
  int GetToday(UsageTotals* totals) override;
  int RequestSync() override;
  // The notifier's call after an address change: RescanInterfaces.
  void OnNotify() override;

  // The common first step of Start (`ui_side` false) and UiStart (true):
  // classify, reload today's record (on the tray side moving a stored day
  // that is not today into the history), and take the counters' baseline.
  void PrepareMetering(bool ui_side);
  // Takes a reference on the process's notifier and starts its thread. Ok
  // when it runs for this meter; otherwise no reference is held and the
  // result says why: StartNotifyThread's, or kErrorGenFailure when the
  // process's notifier cannot be had for this meter's services.
  platform::Status AttachNotifier();
  // Stops the notifier's thread and drops the reference.
  void DetachNotifier();
  // Empties the keyword lists, the counter snapshot and the monitored list,
  // each under its own lock, one at a time.
  void ClearLists();

  // The notifier reference and the handshake's semaphores, for tests.
  CNotifyProc* notifier() const { return notifier_; }
  bool worker_running() const { return worker_ != nullptr; }
  CWanmeter(const CWanmeter&) = delete;
  CWanmeter& operator=(const CWanmeter&) = delete;

  const platform::Env& env() const { return env_; }

  // The parts the meter is made of, for its tests and benchmarks. Each part's
  // header says which lock guards what; no operation holds two of the
  // meter's three locks at once, and none is held while the sink is called.
  UsageStore& store() { return store_; }
  const UsageStore& store() const { return store_; }
  TodayLedger& ledger() { return ledger_; }
  CounterSnapshot& snapshot() { return snapshot_; }
  InterfaceSet& interfaces() { return interfaces_; }
  // Borrows the host's sink as Init does, for a driver of PrepareMetering
  // that makes no Init.
  void set_sink(CMobileSinkInt* sink) { sink_ = sink; }

 private:
  static void WorkerMain(void* meter);
  void RunWorker(platform::Waitable* sync_begin, platform::Waitable* stop);
  // Waits for the workers that outlived their Stop.
  void JoinStragglers(std::uint32_t timeout_ms);
  // One pass of TakeDelta over the monitored interfaces: the traffic since
  // the last pass into `delta`, or a baseline when it is null.
  int Sample(TrafficDelta* delta);
  // One persisting cycle: samples, adds the traffic and saves. The result of
  // AccumulateDelta: not ok when the files lack what memory holds.
  platform::Status MeterAndSave();
  // The stopping worker's further tries of the save that failed with
  // `failed`, within kStopSaveRetryMs: ok once one saved, else the last
  // failure's reason.
  platform::Status RetrySaveAtStop(platform::Status failed);

  const platform::Env& env_;
  UsageStore store_;
  TodayLedger ledger_;
  CounterSnapshot snapshot_;
  InterfaceSet interfaces_;
  // The host's callback object, borrowed; set once before metering starts.
  CMobileSinkInt* sink_ = nullptr;
  wchar_t module_directory_[platform::kMaxPath] = {};
  wchar_t settings_directory_[platform::kMaxPath] = {};
  // A counted reference on the process's notifier, from Init to Release.
  CNotifyProc* notifier_ = nullptr;
  // The tray side's worker and its stop event; both exist exactly while a
  // worker has been started and not yet stopped.
  std::unique_ptr<platform::Thread> worker_;
  std::unique_ptr<platform::Event> stop_event_;
  // A worker that was still inside a cycle when Stop gave up on it, with
  // the stop event it waits on. It ends at its next wait; Release waits for
  // it so that no thread touches a destroyed meter.
  struct Straggler {
    std::unique_ptr<platform::Thread> thread;
    std::unique_ptr<platform::Event> stop_event;
  };
  std::vector<Straggler> stragglers_;
  std::unique_ptr<platform::Semaphore> sync_begin_;
  std::unique_ptr<platform::Semaphore> sync_end_;
  // Null when it could not be had: answers then carry no word of a failure.
  std::unique_ptr<platform::Semaphore> sync_failed_;
};

}  // namespace wanmeter

// The meter: one per host process. It owns today's record, the history
// file's and today file's paths, the locks that guard them, and the
// platform services through which it reaches the system.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accounting/traffic.h"
#include "module/mobile_api.h"
#include "notify/notify_cb.h"
#include "platform/env.h"
#include "platform/lock.h"
#include "store/usage_store.h"

namespace wanmeter {

// The link speed below which an interface that no keyword marks may count as
// mobile broadband, bits per second.
inline constexpr std::uint32_t kSpeedThreshold = 30000000;

class CNotifyProc;

// The names of the flush handshake's two semaphores, shared by the tray and
// the UI process of one logon.
inline constexpr wchar_t kSyncBeginName[] =
    L"SDB{C02C1222-177D-4871-A7B2-87FF96AD4A09}";
inline constexpr wchar_t kSyncEndName[] =
    L"SDE{70C2C39D-A9E5-497f-B9B7-1762274F2111}";
inline constexpr std::int32_t kSemaphoreMaximum = 0x7fffffff;
// The worker's cycle, the longest Stop waits for it, and the longest a flush
// request waits for the tray side's answer.
inline constexpr std::uint32_t kCycleMs = 10000;
inline constexpr std::uint32_t kWorkerStopWaitMs = 1000;
inline constexpr std::uint32_t kSyncWaitMs = 500;

// The meter. A host holds it through one of its two interface bases and
// makes Init, Start, Stop and Release from one thread at a time; the other
// operations may come from any host thread. The host interfaces' contracts
// are in module/mobile_api.h; the meter's own are below.
class CWanmeter : public CQorMobileTrayInt,
                  public CQorMobileUiInt,
                  public CNotifyCbI {
 public:
  // `env` must outlive the meter. Init joins `module_directory` with the
  // data-file names.
  explicit CWanmeter(const platform::Env& env,
                     const wchar_t* module_directory = L"");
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
  // Takes a reference on the process's notifier and starts its thread.
  // 1 when it runs for this meter, 0 when not (no reference is then held).
  int AttachNotifier();
  // Stops the notifier's thread and drops the reference. Always 1.
  int DetachNotifier();
  // Empties the keyword lists, the counter snapshot and the monitored list,
  // each under its own lock, one at a time. Always 1.
  int ClearLists();

  // The notifier reference and the handshake's semaphores, for tests.
  CNotifyProc* notifier() const { return notifier_; }
  bool worker_running() const { return worker_ != nullptr; }
  CWanmeter(const CWanmeter&) = delete;
  CWanmeter& operator=(const CWanmeter&) = delete;

  const platform::Env& env() const { return env_; }
  // The data files, their paths and the record lock.
  UsageStore& store() { return store_; }
  const UsageStore& store() const { return store_; }

  // The fields below are the meter's state that its subsystems work on; the
  // subsystems' operations take the meter and reach them directly. Each list
  // is guarded by the lock named beside it. No operation holds two of the
  // three locks at once, and none is held while the sink is called.

  // Link-speed threshold of the classification, bits per second.
  std::uint32_t SpeedThreshold = kSpeedThreshold;
  // Adapter-description keywords; keyword_lock_.
  std::vector<std::string> MobileKeywords;
  std::vector<std::string> ExcludedKeywords;
  // The interface indices that are sampled, 0 for the dial-up
  // pseudo-interface; monitored_lock_.
  std::vector<std::uint32_t> MonitoredInterfaces;
  // The previous cycle's samples; record_lock_.
  std::vector<IfCounterSample> CounterSnapshot;
  // The last samples of interfaces that left the snapshot, so that one that
  // comes back counts only what passed since; record_lock_.
  DepartedCounters departed_counters_ = {};

  platform::RecursiveLock keyword_lock_;
  platform::RecursiveLock monitored_lock_;

  // Today's totals; record_lock_.
  DayUsageRecord today_record_ = {};
  // Where the finished days stand on their way into the history; all
  // record_lock_ (see accounting/daily.h). A rollover is due because the
  // today file or `unsaved_days_` holds a finished day the history lacks.
  bool rollover_pending_ = false;
  // The today file's record is no day that a rollover may merge: its day is
  // in the history already, or `unsaved_days_` holds a fuller copy of it.
  bool today_file_counted_ = false;
  // Today's record holds what the today file lacks; the next persisting
  // cycle writes it even without traffic.
  bool today_save_due_ = false;
  // Finished days that neither file holds yet, oldest first.
  std::vector<DayUsageRecord> unsaved_days_;
  // The tray side could not read the today file when it started metering:
  // the file holds a day the meter has not counted, and today's record holds
  // only what was counted since. Nothing replaces the file until it has been
  // read again.
  bool today_file_unread_ = false;

  // The host's callback object, borrowed; set once before metering starts.
  CMobileSinkInt* sink_ = nullptr;
  // The connection state last reported to the sink: 0 (none yet),
  // ConnectionDown or ConnectionUp. Its address is what the event carries.
  std::uint32_t LastConnectionState = 0;
  // Whether the last classification found a modem device (1) or not (0).
  std::uint32_t ModemPresent = 0;

 private:
  static void WorkerMain(void* meter);
  void RunWorker(platform::Waitable* sync_begin, platform::Waitable* stop);
  // Waits for the workers that outlived their Stop.
  void JoinStragglers(std::uint32_t timeout_ms);

  const platform::Env& env_;
  UsageStore store_;
  wchar_t module_directory_[platform::kMaxPath] = {};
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
};

}  // namespace wanmeter

// The process-wide address-change notifier.
//
// One CNotifyProc per process, made and destroyed through the counted
// CSingleton<CNotifyProc>, has one thread of its own that waits for changes
// of the machine's addresses (platform/address_change.h) and then calls
// each observer's handler, pausing 2000 ms before each one. It reaches the
// system only through the Env it was made with: the first AcquireNotifyProc
// names it, and every holder passes the same one.
//
// Thread use: AcquireNotifyProc and ReleaseNotifyProc from any thread;
// StartNotifyThread and StopNotifyThread from one thread at a time (the
// meter's Init and Release); AddObserver and RemoveObserver from any thread,
// but never while holding a lock that an observer's handler takes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "notify/notify_cb.h"
#include "notify/singleton.h"
#include "platform/env.h"
#include "platform/lock.h"
#include "platform/status.h"

namespace wanmeter {

// The switch of the host's command line that delays the first pass, matched
// in any letter case anywhere in the line, and the delay.
inline constexpr wchar_t kStartSwitch[] = L"/start";
inline constexpr std::uint32_t kStartDelayMs = 60000;
// The pause before each observer's handler.
inline constexpr std::uint32_t kObserverPauseMs = 2000;
// How long a stop waits for the thread to end.
inline constexpr std::uint32_t kStopWaitMs = 1000;

class CNotifyProc : public CSingleton<CNotifyProc> {
 public:
  // Destruction frees the observers list without calling any observer. A
  // thread that still runs (never stopped, or outliving a stop that gave up
  // waiting) is stopped and joined first, so no thread ever runs on a
  // destroyed notifier.
  virtual ~CNotifyProc();
  CNotifyProc(const CNotifyProc&) = delete;
  CNotifyProc& operator=(const CNotifyProc&) = delete;

  // For CSingleton. Create makes a notifier in `env`'s memory; null when the
  // memory cannot be had or `env` lacks a service the notifier calls.
  static CNotifyProc* Create(const platform::Env& env);
  static bool Accepts(const CNotifyProc& notifier, const platform::Env& env);
  static void Destroy(CNotifyProc* notifier);

  // A copy of the observers list, in order; takes the observer lock.
  std::vector<CNotifyCb*> Observers();
  // Whether a thread was started and not stopped (the stop event exists).
  bool started() const { return run_ != nullptr; }

 private:
  // One started thread with its stop event (manual reset). It outlives the
  // stop that gave up waiting for its thread, until the thread has ended.
  struct Run {
    CNotifyProc* notifier = nullptr;
    std::unique_ptr<platform::Event> stop;
    std::unique_ptr<platform::Thread> thread;
    Run* next_retired = nullptr;
  };

  explicit CNotifyProc(const platform::Env& env);
  static void ThreadMain(void* run);
  void RunPass(platform::Event& stop);
  // Frees the retired runs whose threads have ended; with `wait`, waits for
  // each to end first.
  void ReapRetired(bool wait);

  friend platform::Status StartNotifyThread(CNotifyProc* notifier);
  friend void StopNotifyThread(CNotifyProc* notifier);
  friend int AddObserver(CNotifyProc* notifier, CNotifyCb* observer);
  friend void RemoveObserver(CNotifyProc* notifier, CNotifyCb* observer);

  const platform::Env env_;
  // In the order of registration, duplicates allowed; not owned.
  std::vector<CNotifyCb*> observers_;
  // Guards observers_; the thread holds it for a whole pass. Re-entrant, so
  // a handler may add or remove observers on the notifier's own thread.
  platform::RecursiveLock observer_lock_;
  Run* run_ = nullptr;
  Run* retired_ = nullptr;
};

// Returns the process's notifier, made with `env` when there is none, and
// counts one reference more; null (count unchanged) when it cannot be made
// or when the existing one was made with services other than `env`'s.
CNotifyProc* AcquireNotifyProc(const platform::Env& env);
// Counts one reference less; the last one destroys the notifier and returns
// 1, any other returns 0.
int ReleaseNotifyProc();

// Starts the notifier's thread and returns ok. When a thread was started
// and not stopped, stops it instead and returns kErrorAlreadyExists (a
// further call starts anew); when the stop event or the thread cannot be
// made, returns why (kErrorNotEnoughMemory for the notifier's own record of
// the run), having undone the rest; kErrorInvalidParameter for a null
// notifier. Each start pairs one SocketsStartup with the SocketsCleanup of
// the stop that ends it.
platform::Status StartNotifyThread(CNotifyProc* notifier);
// Signals the thread to end and waits at most kStopWaitMs for it. Does
// nothing (the sockets layer included) when no thread was started.
void StopNotifyThread(CNotifyProc* notifier);
// Appends `observer` to the list under the observer lock, so it waits for a
// running pass; returns 1, or 0 (list unchanged) when memory ran out.
int AddObserver(CNotifyProc* notifier, CNotifyCb* observer);
// Removes every entry of `observer` under the observer lock, keeping the
// order of the rest. Once it returns, the notifier does not call `observer`.
void RemoveObserver(CNotifyProc* notifier, CNotifyCb* observer);

}  // namespace wanmeter

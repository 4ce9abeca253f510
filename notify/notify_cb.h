// The observers of the address-change notifier.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/threads.h"

namespace wanmeter {

// What the notifier holds and calls. It has no data.
class CNotifyCb {
 public:
  // The notification handler: the notifier's thread calls it, holding the
  // notifier's observer lock, after an address change (and once at the
  // notifier's first pass). It must not wait for a thread that is adding or
  // removing an observer.
  virtual void OnNotify() = 0;
  virtual ~CNotifyCb() = default;
};

// An observer that runs its notification work on a thread of its own, so
// that the notifier's thread goes on at once. A notification that arrives
// while the work of an earlier one runs is dropped.
class CNotifyCbI : public CNotifyCb {
 public:
  // `threads` starts the dispatch threads; null: notifications are dropped.
  explicit CNotifyCbI(platform::Threads* threads);
  CNotifyCbI(const CNotifyCbI&) = delete;
  CNotifyCbI& operator=(const CNotifyCbI&) = delete;

  // Starts a dispatch thread that calls NotifyWork, unless one runs already.
  // A thread that cannot be started drops the notification. Any thread may
  // call it.
  void OnNotify() override;
  // Waits for a running dispatch thread to end. A derived class whose work
  // uses its own members calls WaitForDispatch in its own destructor first.
  ~CNotifyCbI() override;
  // The notification work; does nothing here.
  virtual void NotifyWork() {}

  // Whether a dispatch thread runs.
  bool dispatching();

 protected:
  // Returns once no dispatch thread runs.
  void WaitForDispatch();

 private:
  static void DispatchMain(void* self);

  platform::Threads* threads_;
  std::mutex dispatch_lock_;
  std::condition_variable dispatch_ended_;
  // The thread that runs the work of the last notification; null when none
  // runs. dispatch_lock_.
  std::unique_ptr<platform::Thread> dispatch_thread_;
};

}  // namespace wanmeter

// The simulated machine's kernel objects, waits and threads, in virtual time.
//
// Events, named semaphores and thread ends are objects of one SimKernel, and
// every wait on them is a wait in the kernel. A wait with a time-out has a
// deadline on the machine's monotonic clock: it ends when the test moves the
// clock past it (SimClock::Advance, or AdvanceToNextDeadline), or at once
// when one of its objects is signalled, never because real time has passed.
// Threads are real threads, so the worker and the notifier run as they do on
// a real machine, but nothing of the machine sleeps on real time.
//
// A signal hands the object to the first blocked waiter that can take it, as
// a Windows kernel satisfies a wait at the moment of the signal, so "blocked"
// always means a thread that nothing can release until the next signal or
// clock step. That is what lets a test step deterministically: wait until
// every thread of interest is blocked (WaitUntilBlocked), then advance.
//
// Everything here is thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/address_change.h"
#include "platform/module_info.h"
#include "platform/sync.h"
#include "platform/threads.h"

namespace wanmeter::platform::sim {

class SimClock;
class SimAddressRequest;

// The state of one kernel object; the kernel's lock guards it.
struct SimObject {
  enum class Kind { kEvent, kSemaphore, kThreadEnd };
  Kind kind = Kind::kEvent;
  bool manual_reset = false;
  bool signaled = false;
  std::int32_t count = 0;
  std::int32_t maximum = 0;
};

class SimKernel {
 public:
  explicit SimKernel(SimClock& clock);
  SimKernel(const SimKernel&) = delete;
  SimKernel& operator=(const SimKernel&) = delete;

  // Waits as Sync::WaitForAny does, in virtual time.
  Status Wait(const std::shared_ptr<SimObject>* objects, std::uint32_t count,
              std::uint32_t timeout_ms, std::uint32_t* signalled);
  void SetEvent(const std::shared_ptr<SimObject>& object);
  void ResetEvent(const std::shared_ptr<SimObject>& object);
  Status ReleaseSemaphore(const std::shared_ptr<SimObject>& object,
                          std::int32_t count);
  // The machine-wide semaphore of `name`, made when there is none yet. It
  // lasts while some handle holds what this returns, as a kernel object
  // does; once the last is gone, the next call makes it afresh.
  std::shared_ptr<SimObject> NamedSemaphore(const std::wstring& name,
                                            std::int32_t initial,
                                            std::int32_t maximum);
  // Ends the waits whose deadline the clock has reached; the clock calls it
  // after each step.
  void TimeChanged();

  // For tests. Threads blocked in waits right now.
  int blocked() const;
  // Waits (in real time, at most `real_cap_ms`, a guard against a hung
  // test) until at least `count` threads are blocked; false on the guard.
  bool WaitUntilBlocked(int count, std::uint32_t real_cap_ms = 10000);
  // Moves the clock to the earliest deadline of a blocked wait and returns
  // the milliseconds it moved; false when no blocked wait has a deadline.
  bool AdvanceToNextDeadline(std::uint64_t* moved_ms = nullptr);
  // Units in the named semaphore, -1 when there is none (no handle holds
  // it).
  std::int32_t SemaphoreCount(const std::wstring& name) const;

 private:
  struct Waiter {
    std::vector<std::shared_ptr<SimObject>> objects;
    bool timed = false;
    std::uint64_t deadline = 0;
    bool done = false;
    std::uint32_t result = kWaitFailed;
  };

  // All under mutex_.
  static bool TryTake(SimObject& object);
  bool TrySatisfy(Waiter& waiter);
  void SatisfyWaiters();

  SimClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Waiter*> waiters_;
  std::map<std::wstring, std::weak_ptr<SimObject>> named_;
};

// A countdown of creations that succeed before one fails on purpose.
class SimFaultSwitch {
 public:
  // `count` more calls succeed, then one fails.
  void FailAfter(int count) { fail_after_ = count; }
  // True when this call is the one to fail.
  bool Fire();
  int fired() const { return fired_; }

 private:
  std::atomic<int> fail_after_{-1};
  std::atomic<int> fired_{0};
};

class SimSync : public Sync {
 public:
  explicit SimSync(SimKernel& kernel) : kernel_(kernel) {}

  Status MakeEvent(bool manual_reset, bool initially_set,
                   std::unique_ptr<Event>* event) override;
  Status CreateNamedSemaphore(const wchar_t* name, std::int32_t initial,
                              std::int32_t maximum,
                              std::unique_ptr<Semaphore>* semaphore) override;
  Status WaitForOne(Waitable& object, std::uint32_t timeout_ms,
                    std::uint32_t* signalled) override;
  Status WaitForAny(Waitable* const* objects, std::uint32_t count,
                    std::uint32_t timeout_ms,
                    std::uint32_t* signalled) override;

  // The next event cannot be created.
  void FailNextEventCreation() { event_faults_.FailAfter(0); }
  // `count` more events are created, then one fails.
  void FailEventCreationAfter(int count) { event_faults_.FailAfter(count); }
  void FailNextSemaphoreCreation() { semaphore_faults_.FailAfter(0); }
  int events_created() const { return events_created_; }
  int faults_fired() const {
    return event_faults_.fired() + semaphore_faults_.fired();
  }

 private:
  SimKernel& kernel_;
  SimFaultSwitch event_faults_;
  SimFaultSwitch semaphore_faults_;
  std::atomic<int> events_created_{0};
};

class SimThreads : public Threads {
 public:
  explicit SimThreads(SimKernel& kernel) : kernel_(kernel) {}
  // Threads still running must not touch the machine once it is gone: a
  // test joins (or makes its subject join) every thread it starts.
  Status Start(void (*body)(void*), void* argument,
               std::unique_ptr<Thread>* started) override;

  void FailNextStart() { faults_.FailAfter(0); }
  void FailStartAfter(int count) { faults_.FailAfter(count); }
  int faults_fired() const { return faults_.fired(); }
  // Threads started so far, and those whose body has not returned yet.
  int started() const { return started_; }
  int running() const;
  // Waits (in real time, at most `real_cap_ms`, a guard against a hung
  // test) until at most `count` threads run; false on the guard.
  bool WaitUntilRunning(int count, std::uint32_t real_cap_ms = 10000);

 private:
  SimKernel& kernel_;
  SimFaultSwitch faults_;
  std::atomic<int> started_{0};
  mutable std::mutex running_mutex_;
  std::condition_variable running_changed_;
  int running_ = 0;
};

class SimModuleInfo : public ModuleInfo {
 public:
  SimModuleInfo();
  void ModuleFileName(wchar_t* buffer, std::uint32_t capacity) override;
  const wchar_t* CommandLine() override;

  void SetModuleFileName(const std::wstring& path);
  // The host's command line from here on; null: the host has none.
  void SetCommandLine(const wchar_t* command_line);

 private:
  std::mutex mutex_;
  std::wstring module_path_;
  // Every command line set so far stays, so a pointer handed out earlier
  // stays valid for the machine's life.
  std::list<std::wstring> command_lines_;
  bool have_command_line_ = true;
};

class SimAddressChanges : public AddressChanges {
 public:
  Status RequestNotification(
      Event& event, std::unique_ptr<AddressChangeRequest>* request) override;
  void SocketsStartup() override { ++startups_; }
  void SocketsCleanup() override { ++cleanups_; }

  // An address changes: every pending registration sets its event and is
  // used up. Returns how many were pending.
  int FireAddressChange();
  // The next registration fails with `code`.
  void FailNextRegistration(ErrorCode code) { fail_code_ = code; }
  int registrations() const { return registrations_; }
  int pending() const;
  int faults_fired() const { return faults_fired_; }
  int startups() const { return startups_; }
  int cleanups() const { return cleanups_; }

 private:
  friend class SimAddressRequest;
  mutable std::mutex mutex_;
  std::list<SimAddressRequest*> pending_;
  std::atomic<ErrorCode> fail_code_{kErrorSuccess};
  std::atomic<int> registrations_{0};
  std::atomic<int> faults_fired_{0};
  std::atomic<int> startups_{0};
  std::atomic<int> cleanups_{0};
};

}  // namespace wanmeter::platform::sim

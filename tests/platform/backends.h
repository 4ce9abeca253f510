// The backends whose waits, semaphores, threads and module facts run here,
// behind one face, so that each of those seam contracts is written once and
// run on every backend: the simulated machine in every build, the Linux
// backend in the Linux build (linux_backend.cc) and the Windows backend in
// the Windows build (tests/win32/kernel_backend_win32.cc). Each backend file
// instantiates the suites of sync_contract.h, threads_contract.h and
// module_info_contract.h that it can run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env.h"

namespace wanmeter::testing {

class KernelBackend {
 public:
  virtual ~KernelBackend() = default;
  virtual platform::Sync& sync() = 0;
  virtual platform::Threads& threads() = 0;
  virtual platform::ModuleInfo& module() = 0;

  // The name under which the test meets the semaphore it calls `name`. The
  // simulated machine and the Linux backend, whose named objects lie in a
  // place of the test's own, use the meter's names as they are; the Windows
  // backend's names are the session's, so there the test takes names of its
  // own that no meter of the machine uses.
  virtual std::wstring Name(const wchar_t* name) { return name; }

  // Runs `wait`, a call that can end only by its time-out once `blocked`
  // threads (its own among them) are blocked, and returns its result. The
  // native backends let the real time pass; the simulated one advances its
  // clock to the deadline.
  virtual std::uint32_t RunToTimeout(const std::function<std::uint32_t()>& wait, int blocked = 1) = 0;
  // Runs `wait` on a thread of its own, calls `signal` once that thread is
  // asleep in the wait, and returns the wait's result.
  virtual std::uint32_t SignalWhileBlocked(const std::function<std::uint32_t()>& wait,
                                           const std::function<void()>& signal) = 0;

  // The full path of the file that holds the module's code, as the test
  // finds it apart from the backend, and the file name of the host program
  // that the command line names.
  virtual std::wstring ModuleFile() = 0;
  virtual std::wstring ProgramName() = 0;

  // Another process of the meter, on the backends that have processes.
  // Opens the semaphore `name` (a Name()), releases `count` units and ends;
  // its exit status, 0 when the release worked.
  virtual int ReleaseInOtherProcess(const std::wstring& name, int count) {
    (void)name;
    (void)count;
    return -1;
  }
  // Opens the semaphore `name` and takes one unit without waiting; what the
  // wait returned, as text ("0" or "258"), or why it could not.
  virtual std::string TakeInOtherProcess(const std::wstring& name) {
    (void)name;
    return "no other process";
  }
};

// The backends of real systems, whose waits take real time.
class NativeKernelBackend : public KernelBackend {
 public:
  std::uint32_t RunToTimeout(const std::function<std::uint32_t()>& wait, int) override { return wait(); }
  std::uint32_t SignalWhileBlocked(const std::function<std::uint32_t()>& wait,
                                   const std::function<void()>& signal) override {
    std::atomic<long> waiter_id{0};
    std::uint32_t result = 0;
    std::thread waiter([&] {
      waiter_id = CurrentThreadId();
      result = wait();
    });
    while (waiter_id == 0) std::this_thread::yield();
    WaitUntilAsleep(waiter_id);
    signal();
    waiter.join();
    return result;
  }

 protected:
  // The system's id of the calling thread, never 0.
  virtual long CurrentThreadId() = 0;
  // Returns once the thread `id`, which is about to wait, sleeps in its wait.
  virtual void WaitUntilAsleep(long id) = 0;
};

// The simulated machine, whose waits run in virtual time.
std::unique_ptr<KernelBackend> MakeSimKernelBackend();

// A backend as a test parameter: its name and how to make one.
struct KernelBackendKind {
  const char* name;
  std::unique_ptr<KernelBackend> (*make)();
};
inline void PrintTo(const KernelBackendKind& kind, std::ostream* out) { *out << kind.name; }
inline std::string KindName(const ::testing::TestParamInfo<KernelBackendKind>& info) {
  return info.param.name;
}

// What every suite of these services starts from: a fresh backend of the
// parameter's kind.
class KernelContract : public ::testing::TestWithParam<KernelBackendKind> {
 protected:
  void SetUp() override { backend_ = GetParam().make(); }

  std::unique_ptr<KernelBackend> backend_;
};

}  // namespace wanmeter::testing

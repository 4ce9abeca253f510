// The Linux backend behind the tests' backend face, and what its tests need
// of this system.
#pragma once

#include <memory>
#include <string>

#include "tests/platform/backends.h"

namespace wanmeter::testing {

// A fresh directory under the system's temporary directory, removed with its
// content when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Waits until the thread `tid` of this process sleeps in the kernel.
bool WaitUntilSleeping(int tid);

// The Linux waits, semaphores, threads and module facts, with the named
// objects in a scratch directory of their own, which the other processes of
// the tests are given too: no test meets the user's own objects.
std::unique_ptr<KernelBackend> MakeLinuxKernelBackend();

}  // namespace wanmeter::testing

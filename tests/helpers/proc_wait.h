// Linux only: a wait on what another process is doing, as /proc shows it,
// for a test that must act while that process sits in a given wait and
// neither before it got there nor after it gave up.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

namespace wanmeter::testing {

// Waits until the main thread of `pid` is blocked in one of the system calls
// `numbers` (SYS_ppoll, SYS_clock_nanosleep, ...), looking every millisecond,
// at most `limit`. False when the limit passed or the process is gone.
inline bool WaitUntilInSystemCall(pid_t pid, std::initializer_list<long> numbers,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(path);
    if (!file) return false;
    long number = -1;  // a thread that runs reads "running"
    if (file >> number && std::find(numbers.begin(), numbers.end(), number) != numbers.end()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace wanmeter::testing

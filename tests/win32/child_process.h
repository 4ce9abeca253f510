// Another program of the tests running as a process of its own, with its
// standard input and output on pipes to this process. Its output is kept as
// it comes, by a thread of this process.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "module/mobile_api.h"

namespace wanmeter::testing {

class ChildProcess {
 public:
  // Starts `program` (a file beside the running program) with `arguments`,
  // each passed quoted; started() says whether it runs.
  ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments);
  // Ends the input, waits for the process and its output.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_ != nullptr; }
  // Waits up to 30 s until the output holds `count` lines that start with
  // `prefix`.
  bool WaitForLines(const std::string& prefix, int count);
  int Lines(const std::string& prefix);
  std::string output();
  // Closes the process's standard input: the host programs end at its end.
  void CloseInput();
  // Waits up to 30 s for the process to end and its output to be read;
  // its exit status, or -1 when it did not end.
  int Wait();

 private:
  int Count(const std::string& prefix) const;

  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
};

}  // namespace wanmeter::testing

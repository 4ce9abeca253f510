// Another process for the cross-process tests: the notify helper program
// started with arguments, its standard input and output connected to pipes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wanmeter::testing {

class ChildProcess {
 public:
  // Starts the helper with `arguments` (after its own name).
  explicit ChildProcess(const std::vector<std::string>& arguments);
  // Ends the child if it still runs (it was started here), and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of output without its newline; nothing when the output
  // ends or `real_cap_ms` pass first (a guard against a hung child).
  std::optional<std::string> ReadLine(std::uint32_t real_cap_ms = 20000);
  void WriteLine(const std::string& line);
  // Ends the child's input, which tells the helper to finish.
  void CloseInput();
  // Waits for the child to end and returns its exit status, -1 when it did
  // not exit normally.
  int Wait();

 private:
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
};

// Runs the helper with `arguments` to its end; its exit status.
int RunHelper(const std::vector<std::string>& arguments);

}  // namespace wanmeter::testing

/*
 * Answers with a module path and a command line that a test can replace, under one mutex.
 */
#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

SimModuleInfo::SimModuleInfo()
    : module_path_(L"C:\\Program Files\\Suite\\wanmeter.dll"),
      command_lines_{L"\"C:\\Program Files\\Suite\\host.exe\""} {}

void SimModuleInfo::ModuleFileName(wchar_t* buffer, std::uint32_t capacity) {
  if (buffer == nullptr || capacity == 0) return;
  std::lock_guard<std::mutex> hold(mutex_);
  // One place is kept for the terminating zero: a capacity of 5 gives at most 4 characters.
  std::size_t n =
      module_path_.size() < capacity - 1 ? module_path_.size() : capacity - 1;
  module_path_.copy(buffer, n);
  buffer[n] = 0;
}

const wchar_t* SimModuleInfo::CommandLine() {
  std::lock_guard<std::mutex> hold(mutex_);
  return have_command_line_ ? command_lines_.back().c_str() : nullptr;
}

void SimModuleInfo::SetModuleFileName(const std::wstring& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  module_path_ = path;
}

void SimModuleInfo::SetCommandLine(const wchar_t* command_line) {
  std::lock_guard<std::mutex> hold(mutex_);
  have_command_line_ = command_line != nullptr;
  // Appended, not assigned over the last one, because callers may still hold a pointer to the
  // earlier text. Null only clears the flag and keeps the strings.
  if (have_command_line_) command_lines_.emplace_back(command_line);
}

}  // namespace wanmeter::platform::sim

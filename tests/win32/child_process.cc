#include "tests/win32/child_process.h"

#include <chrono>
#include <filesystem>

#include "tests/module/abi_host.h"

namespace wanmeter::testing {

namespace {

// A pipe whose two ends no child inherits.
bool MakePipe(HANDLE* read_end, HANDLE* write_end) {
  return ::CreatePipe(read_end, write_end, nullptr, 0) != FALSE;
}

// A copy of `handle` that the next child inherits.
HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                    DUPLICATE_SAME_ACCESS);
  return copy;
}

}  // namespace

ChildProcess::ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments) {
  const std::wstring path = std::filesystem::path(ProgramDirectory()).wstring() + L"\\" + program;
  std::wstring command = L"\"" + path + L"\"";
  for (const std::wstring& argument : arguments) command += L" \"" + argument + L"\"";

  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!MakePipe(&in_read, &in_write)) return;
  if (!MakePipe(&out_read, &out_write)) {
    ::CloseHandle(in_read);
    ::CloseHandle(in_write);
    return;
  }
  // Only the child's two ends are inheritable, and only while it is made:
  // a later child must not hold this one's input open.
  HANDLE child_in = Inheritable(in_read);
  HANDLE child_out = Inheritable(out_write);
  ::CloseHandle(in_read);
  ::CloseHandle(out_write);

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = child_in;
  startup.hStdOutput = child_out;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info = {};
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(0);
  const BOOL made = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                     &startup, &info);
  ::CloseHandle(child_in);
  ::CloseHandle(child_out);
  if (!made) {
    ::CloseHandle(in_write);
    ::CloseHandle(out_read);
    return;
  }
  ::CloseHandle(info.hThread);
  process_ = info.hProcess;
  input_ = in_write;
  reader_ = std::thread([this, out_read] {
    char buf[256];
    DWORD n = 0;
    while (::ReadFile(out_read, buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard<std::mutex> hold(mutex_);
      output_.append(buf, n);
      changed_.notify_all();
    }
    ::CloseHandle(out_read);
  });
}

ChildProcess::~ChildProcess() {
  CloseInput();
  if (process_ != nullptr) {
    // A child that does not end at the end of its input is ended, so that
    // its output ends too.
    if (Wait() == -1) ::TerminateProcess(process_, 1);
    ::CloseHandle(process_);
  }
  if (reader_.joinable()) reader_.join();
}

bool ChildProcess::WaitForLines(const std::string& prefix, int count) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return Count(prefix) >= count; });
}

int ChildProcess::Lines(const std::string& prefix) {
  std::lock_guard<std::mutex> hold(mutex_);
  return Count(prefix);
}

std::string ChildProcess::output() {
  std::lock_guard<std::mutex> hold(mutex_);
  return output_;
}

void ChildProcess::CloseInput() {
  if (input_ != nullptr) ::CloseHandle(input_);
  input_ = nullptr;
}

int ChildProcess::Wait() {
  if (process_ == nullptr || ::WaitForSingleObject(process_, 30000) != WAIT_OBJECT_0) return -1;
  // The output ends with the process.
  if (reader_.joinable()) reader_.join();
  DWORD status = 0;
  ::GetExitCodeProcess(process_, &status);
  return static_cast<int>(status);
}

int ChildProcess::Count(const std::string& prefix) const {
  int n = 0;
  for (std::size_t at = 0; (at = output_.find(prefix, at)) != std::string::npos; at += prefix.size()) {
    if (at == 0 || output_[at - 1] == '\n') ++n;
  }
  return n;
}

}  // namespace wanmeter::testing

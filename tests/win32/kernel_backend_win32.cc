// The Windows backend behind the tests' backend face (tests/platform/
// backends.h), and the contracts of waits, threads and module facts on it,
// also between real processes: the holder program beside the test program
// is the other process.
#include <chrono>
#include <string>
#include <thread>

// module/mobile_api.h brings the system's declarations, as it does for every
// host of the module.
#include "module/mobile_api.h"
#include "platform/win32/platform.h"
#include "tests/platform/backends.h"
#include "tests/platform/module_info_contract.h"
#include "tests/platform/sync_contract.h"
#include "tests/platform/threads_contract.h"
#include "tests/win32/peer.h"

namespace wanmeter::testing {

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class Win32Backend : public NativeKernelBackend {
 public:
  platform::Sync& sync() override { return *platform_.env().sync; }
  platform::Threads& threads() override { return *platform_.env().threads; }
  platform::ModuleInfo& module() override { return *platform_.env().module; }
  // The session's names are shared with every process of the logon: the
  // meter's own would meet a meter running on the machine, and a test
  // program running beside this one. The process id keeps them apart.
  std::wstring Name(const wchar_t* name) override {
    return L"wanmeter-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
  }
  // Linked into the test program, the module is the program.
  std::wstring ModuleFile() override {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
  }
  std::wstring ProgramName() override { return L"wanmeter_notify_tests"; }
  int ReleaseInOtherProcess(const std::wstring& name, int count) override {
    return RunPeer({"release", Narrow(name), std::to_string(count)});
  }
  std::string TakeInOtherProcess(const std::wstring& name) override {
    return std::to_string(RunPeer({"take", Narrow(name)}));
  }

 protected:
  long CurrentThreadId() override { return static_cast<long>(::GetCurrentThreadId()); }
  // The system says nothing of whether another thread already sleeps in its
  // wait, so this gives it a while to get there; a signal that still came
  // first would end the wait at once, with the same result.
  void WaitUntilAsleep(long) override { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

 private:
  platform::win32_backend::Win32Platform platform_;
};

std::unique_ptr<KernelBackend> MakeWin32KernelBackend() { return std::make_unique<Win32Backend>(); }

}  // namespace
}  // namespace wanmeter::testing

namespace wanmeter::platform {
namespace {

const auto kWin32 = ::testing::Values(testing::KernelBackendKind{"win32", &testing::MakeWin32KernelBackend});

INSTANTIATE_TEST_SUITE_P(Backends, SyncContract, kWin32, testing::KindName);
INSTANTIATE_TEST_SUITE_P(Backends, SyncBetweenProcesses, kWin32, testing::KindName);
INSTANTIATE_TEST_SUITE_P(Backends, ThreadsContract, kWin32, testing::KindName);
INSTANTIATE_TEST_SUITE_P(Backends, ModuleInfoContract, kWin32, testing::KindName);

}  // namespace
}  // namespace wanmeter::platform

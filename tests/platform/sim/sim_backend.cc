// The simulated machine behind the tests' backend face, and the contracts of
// waits, threads and module facts on it. It has no other process, so the
// suite between processes is not run here.
#include <thread>

#include "platform/sim/sim_machine.h"
#include "tests/platform/backends.h"
#include "tests/platform/module_info_contract.h"
#include "tests/platform/sync_contract.h"
#include "tests/platform/threads_contract.h"

namespace wanmeter::testing {

namespace {

constexpr wchar_t kModuleFile[] = L"D:\\Apps\\Suite\\wanmeter.dll";
constexpr wchar_t kCommandLine[] = L"\"D:\\Apps\\Suite\\host.exe\" /start";

class SimBackend : public KernelBackend {
 public:
  SimBackend() {
    machine_.module().SetModuleFileName(kModuleFile);
    machine_.module().SetCommandLine(kCommandLine);
  }
  // A thread whose handle a test let go may still be on its way out of the
  // machine.
  ~SimBackend() override { machine_.threads().WaitUntilRunning(0); }

  platform::Sync& sync() override { return machine_.sync(); }
  platform::Threads& threads() override { return machine_.threads(); }
  platform::ModuleInfo& module() override { return machine_.module(); }
  std::uint32_t RunToTimeout(const std::function<std::uint32_t()>& wait, int blocked) override {
    std::uint32_t result = platform::kWaitFailed;
    std::thread waiter([&] { result = wait(); });
    if (machine_.kernel().WaitUntilBlocked(blocked)) {
      machine_.kernel().AdvanceToNextDeadline();
    }
    waiter.join();
    return result;
  }
  std::uint32_t SignalWhileBlocked(const std::function<std::uint32_t()>& wait,
                                   const std::function<void()>& signal) override {
    std::uint32_t result = platform::kWaitFailed;
    std::thread waiter([&] { result = wait(); });
    machine_.kernel().WaitUntilBlocked(1);
    signal();
    waiter.join();
    return result;
  }
  std::wstring ModuleFile() override { return kModuleFile; }
  std::wstring ProgramName() override { return L"host.exe"; }

 private:
  platform::sim::SimMachine machine_;
};

}  // namespace

std::unique_ptr<KernelBackend> MakeSimKernelBackend() { return std::make_unique<SimBackend>(); }

}  // namespace wanmeter::testing

namespace wanmeter::platform {
namespace {

const auto kSim = ::testing::Values(testing::KernelBackendKind{"sim", &testing::MakeSimKernelBackend});

INSTANTIATE_TEST_SUITE_P(Backends, SyncContract, kSim, testing::KindName);
INSTANTIATE_TEST_SUITE_P(Backends, ThreadsContract, kSim, testing::KindName);
INSTANTIATE_TEST_SUITE_P(Backends, ModuleInfoContract, kSim, testing::KindName);

}  // namespace
}  // namespace wanmeter::platform

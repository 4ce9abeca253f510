// The Linux backend behind the tests' backend face, and the contracts of
// waits, threads and module facts on it, also between real processes.
#include "tests/platform/linux/linux_backend.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/linux/files.h"
#include "platform/linux/platform.h"
#include "tests/notify/child_process.h"
#include "tests/platform/module_info_contract.h"
#include "tests/platform/sync_contract.h"
#include "tests/platform/threads_contract.h"

namespace wanmeter::testing {

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/wanmeter-notify-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (::mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = buffer.data();
}

ScratchDir::~ScratchDir() {
  if (DIR* dir = ::opendir(path_.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        ::unlink((path_ + "/" + e->d_name).c_str());
      }
    }
    ::closedir(dir);
  }
  ::rmdir(path_.c_str());
}

bool WaitUntilSleeping(int tid) {
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // The state follows the parenthesised name.
    std::size_t close = all.rfind(')');
    if (close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'S') {
      return true;
    }
    std::this_thread::yield();
  }
  return false;
}

namespace {

class LinuxBackend : public NativeKernelBackend {
 public:
  LinuxBackend() : sync_(dir_.path()) {}
  platform::Sync& sync() override { return sync_; }
  platform::Threads& threads() override { return threads_; }
  platform::ModuleInfo& module() override { return module_; }
  // Linked into the test program, the module is the program.
  std::wstring ModuleFile() override {
    char resolved[PATH_MAX];
    if (::realpath("/proc/self/exe", resolved) == nullptr) return L"";
    return platform::linux_backend::FromUtf8(resolved);
  }
  std::wstring ProgramName() override { return L"wanmeter_notify_tests"; }
  int ReleaseInOtherProcess(const std::wstring& name, int count) override {
    return RunHelper(
        {"sem-release", dir_.path(), platform::linux_backend::ToUtf8(name.c_str()), std::to_string(count)});
  }
  std::string TakeInOtherProcess(const std::wstring& name) override {
    ChildProcess child({"sem-take", dir_.path(), platform::linux_backend::ToUtf8(name.c_str())});
    std::string line = child.ReadLine().value_or("(no answer)");
    child.Wait();
    return line;
  }

 protected:
  long CurrentThreadId() override { return static_cast<long>(::syscall(SYS_gettid)); }
  void WaitUntilAsleep(long id) override { WaitUntilSleeping(static_cast<int>(id)); }

 private:
  ScratchDir dir_;
  platform::linux_backend::LinuxSync sync_;
  platform::linux_backend::LinuxThreads threads_;
  platform::linux_backend::LinuxModuleInfo module_;
};

}  // namespace

std::unique_ptr<KernelBackend> MakeLinuxKernelBackend() { return std::make_unique<LinuxBackend>(); }

}  // namespace wanmeter::testing

namespace wanmeter::platform {
namespace {

const auto kLinux = ::testing::Values(testing::KernelBackendKind{"linux", &testing::MakeLinuxKernelBackend});

INSTANTIATE_TEST_SUITE_P(Backends, SyncContract, kLinux, testing::KindName);
INSTANTIATE_TEST_SUITE_P(Backends, SyncBetweenProcesses, kLinux, testing::KindName);
INSTANTIATE_TEST_SUITE_P(Backends, ThreadsContract, kLinux, testing::KindName);
INSTANTIATE_TEST_SUITE_P(Backends, ModuleInfoContract, kLinux, testing::KindName);

}  // namespace
}  // namespace wanmeter::platform

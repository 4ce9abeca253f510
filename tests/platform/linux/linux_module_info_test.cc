// What only the Linux backend's module facts have: the module found in a
// loaded shared object (the Windows build shows its own through the built
// DLL, whose data files lie beside it: tests/module/abi_test.cc), the command
// line as the arguments joined by spaces. What they
// share with the other backends is the seam's contract
// (module_info_contract_test.cc).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/linux/module_info.h"
#include "platform/linux/utf8.h"
#include "tests/notify/child_process.h"

namespace wanmeter::platform::linux_backend {
namespace {

std::string Resolved(const char* path) {
  char buffer[PATH_MAX];
  return ::realpath(path, buffer) ? buffer : "";
}

TEST(LinuxModuleInfo, TheModuleIsTheObjectThatHoldsTheCodeNotTheProgram) {
  void* probe = ::dlopen(WANMETER_NOTIFY_PROBE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, probe) << ::dlerror();
  using Probe = void (*)(wchar_t*, unsigned);
  auto module_file_name = reinterpret_cast<Probe>(::dlsym(probe, "wanmeter_probe_module_file_name"));
  ASSERT_NE(nullptr, module_file_name);
  wchar_t inside[PATH_MAX];
  module_file_name(inside, PATH_MAX);
  EXPECT_EQ(FromUtf8(Resolved(WANMETER_NOTIFY_PROBE)), inside);
  ::dlclose(probe);
}

TEST(LinuxModuleInfo, TheCommandLineIsTheArgumentsJoinedBySpaces) {
  testing::ChildProcess child({"cmdline", "/START",
                               "\xC3\xBC"
                               "ber x"});
  EXPECT_EQ(std::string(WANMETER_NOTIFY_HELPER) +
                " cmdline /START \xC3\xBC"
                "ber x",
            child.ReadLine().value_or("(no answer)"));
  EXPECT_EQ(0, child.Wait());
}

}  // namespace
}  // namespace wanmeter::platform::linux_backend

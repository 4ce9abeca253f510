// The module's dynamic symbol table on Linux. The Windows build checks its
// export and import tables with objdump instead, ordinals included
// (tests/win32/check_exports.sh, tests/win32/abi_ordinals_test.cc).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace wanmeter {
namespace {

TEST(ModuleAbi, ExportsTheFourFunctionsAndNothingElse) {
  std::string command = std::string("nm -D --defined-only ") + WANMETER_MODULE_FILE;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char address[64], kind[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3) names.insert(name);
  }
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(names, (std::set<std::string>{"CreateQorMobileTrayInt", "CreateQorMobileUiInt",
                                          "DllRegisterServer", "DllUnregisterServer"}));
}

}  // namespace
}  // namespace wanmeter

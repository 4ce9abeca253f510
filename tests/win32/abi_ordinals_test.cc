// The built wanmeter.dll's exports by ordinal, which only a Windows export
// table has: the hosts may find the factories either way.
#include <gtest/gtest.h>

#include "tests/module/abi_host.h"

namespace wanmeter {
namespace {

void* ByOrdinal(const testing::ModuleHost& module, WORD ordinal) {
  return reinterpret_cast<void*>(
      ::GetProcAddress(static_cast<HMODULE>(module.handle()), MAKEINTRESOURCEA(ordinal)));
}

TEST(ModuleAbi, ExportsByOrdinalAreTheFunctionsOfTheirNames) {
  testing::TempDir dir;
  testing::ModuleHost module(dir);
  ASSERT_TRUE(module.Load()) << module.error();
  EXPECT_EQ(ByOrdinal(module, 2), reinterpret_cast<void*>(module.create_tray));
  EXPECT_EQ(ByOrdinal(module, 3), reinterpret_cast<void*>(module.create_ui));
  void* reg = module.Export("DllRegisterServer");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(ByOrdinal(module, 4), reg);
  EXPECT_EQ(ByOrdinal(module, 5), reg);
  EXPECT_EQ(ByOrdinal(module, 1), nullptr);
  EXPECT_EQ(ByOrdinal(module, 6), nullptr);
}

}  // namespace
}  // namespace wanmeter

// The contract of what the module knows of itself and of its host process,
// written once; each backend's file runs it (backends.h).
#include "tests/platform/module_info_contract.h"

#include <cwchar>
#include <string>

namespace wanmeter::platform {
namespace {

TEST_P(ModuleInfoContract, TheModuleIsTheFileThatHoldsItsCode) {
  const std::wstring expected = backend_->ModuleFile();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(expected, ModuleFileName());
}

TEST_P(ModuleInfoContract, AShortBufferGetsThePathCutWithItsTerminator) {
  const std::wstring full = ModuleFileName();
  ASSERT_GT(full.size(), 8u);
  EXPECT_EQ(full.substr(0, 4), ModuleFileName(5));
  EXPECT_EQ(full.substr(0, 7), ModuleFileName(8));
  EXPECT_EQ(full, ModuleFileName(static_cast<std::uint32_t>(full.size() + 1)));
  EXPECT_EQ(L"", ModuleFileName(1));
  // No room at all: nothing is written.
  wchar_t untouched[2] = {L'?', L'?'};
  module().ModuleFileName(untouched, 0);
  EXPECT_EQ(L'?', untouched[0]);
}

TEST_P(ModuleInfoContract, TheCommandLineNamesTheHostProgramAndStaysValid) {
  const wchar_t* line = module().CommandLine();
  ASSERT_NE(nullptr, line);
  const std::wstring text = line;
  const std::wstring program = backend_->ProgramName();
  EXPECT_NE(std::wstring::npos, text.find(program)) << std::string(text.begin(), text.end());
  const wchar_t* again = module().CommandLine();
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(text, std::wstring(again));
  EXPECT_EQ(text, std::wstring(line)) << "the line handed out first stays valid";
}

}  // namespace
}  // namespace wanmeter::platform

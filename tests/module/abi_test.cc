// The built module through its public face alone, loaded by its file from a
// directory of the test's own as the suite's hosts load it, on each system
// through that system's host (abi_host.h). The meters here run where their
// named objects are theirs alone (WithPrivateNamedObjects), so that no meter
// of the machine answers or takes the units of their handshake.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/module/abi_host.h"

namespace wanmeter {
namespace {

using testing::Beside;
using testing::KeepingSink;
using testing::LocalDate;
using testing::ModuleHost;
using testing::TempDir;

TEST(ModuleHost, TheBuiltModuleLoadsWithBothFactoriesAndUnloads) {
  TempDir dir;
  ModuleHost module(dir);
  ASSERT_TRUE(module.Load()) << module.error();
  EXPECT_TRUE(module.loaded());
  ASSERT_NE(module.create_tray, nullptr);
  ASSERT_NE(module.create_ui, nullptr);
  EXPECT_NE(reinterpret_cast<void*>(module.create_tray), reinterpret_cast<void*>(module.create_ui));
  EXPECT_EQ(module.Export("CreateQorMobileTrayInt"), reinterpret_cast<void*>(module.create_tray));
  // Only what the module exports, not what the libraries beside it have.
  EXPECT_EQ(module.Export("GetMeterVersion"), nullptr);
  EXPECT_EQ(module.Export("malloc"), nullptr);
  module.Unload();
  EXPECT_FALSE(module.loaded());
  EXPECT_EQ(module.create_tray, nullptr);
  EXPECT_EQ(module.Export("CreateQorMobileTrayInt"), nullptr);
}

TEST(ModuleHost, AFileThatIsNoModuleDoesNotLoadAndSaysWhy) {
  TempDir dir;
  const std::string junk = Beside(dir, ModuleHost::kFileName);
  std::ofstream(junk, std::ios::binary) << "not a module";
  for (const std::string& path : {junk, Beside(dir, "missing")}) {
    SCOPED_TRACE(path);
    ModuleHost module(path);
    EXPECT_FALSE(module.Load());
    EXPECT_FALSE(module.error().empty());
    EXPECT_FALSE(module.loaded());
    EXPECT_EQ(module.create_tray, nullptr);
    EXPECT_EQ(module.create_ui, nullptr);
  }
}

TEST(ModuleHost, AnUnloadedModuleLoadsAgainAndMakesMeters) {
  const std::string why = testing::WithPrivateNamedObjects([] {
    TempDir dir;
    ModuleHost module(dir);
    KeepingSink sink;
    for (int load = 1; load <= 2; ++load) {
      SCOPED_TRACE(load);
      ASSERT_TRUE(module.Load()) << module.error();
      CQorMobileUiInt* ui = module.create_ui(0, 0);
      ASSERT_NE(ui, nullptr);
      EXPECT_EQ(ui->Init(&sink), 1);
      ui->Release();
      module.Unload();
    }
  });
  if (!why.empty()) GTEST_SKIP() << "no named objects of its own: " << why;
}

TEST(ModuleAbi, RegisteringIsOneFunctionUnderTwoNamesAndWritesNothing) {
  TempDir dir;
  ModuleHost module(dir);
  ASSERT_TRUE(module.Load()) << module.error();
  void* reg = module.Export("DllRegisterServer");
  void* unreg = module.Export("DllUnregisterServer");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg, unreg);                                        // one function under two names
  EXPECT_EQ(reinterpret_cast<WanmeterResult (*)()>(reg)(), 0);  // S_OK
  EXPECT_EQ(reinterpret_cast<WanmeterResult (*)()>(unreg)(), 0);
  EXPECT_EQ(dir.List(), std::vector<std::string>{ModuleHost::kFileName});  // it wrote nothing
}

TEST(ModuleAbi, BothInterfacesDriveMetersWhoseFilesLieBesideTheModule) {
  const std::string why = testing::WithPrivateNamedObjects([] {
    TempDir dir;
    DayUsageRecord yesterday = testing::MakeRecord(0, 0, 0, 5000, 600);
    yesterday.date = LocalDate(1);
    testing::SeedToday(dir, yesterday);
    ModuleHost module(dir);
    ASSERT_TRUE(module.Load()) << module.error();

    CQorMobileTrayInt* first = module.create_tray(0, 0);
    CQorMobileTrayInt* second = module.create_tray(0, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);  // each call makes a meter of its own
    second->Release();

    KeepingSink sink;
    ASSERT_EQ(first->Init(&sink), 1);
    ASSERT_EQ(first->Start(), 1);
    ASSERT_TRUE(sink.WaitForConnectionReport());  // the first rescan always reports
    const std::uint32_t state = sink.states().front();
    EXPECT_TRUE(state == ConnectionDown || state == ConnectionUp) << state;
    EXPECT_EQ(first->Stop(), 1);
    first->Release();

    // The stored day was not today: Start moved it into the history and
    // began today afresh, in files beside the module, not beside this
    // program.
    std::vector<std::string> files = dir.List();
    std::sort(files.begin(), files.end());
    // Beside them the folder of the named objects, on a machine without a
    // runtime directory.
    std::erase(files, "named-objects");
    EXPECT_EQ(files,
              (std::vector<std::string>{"netmonmballday.dat", "netmonmbtoday.dat", ModuleHost::kFileName}));
    std::vector<DayUsageRecord> history = testing::ReadRecords(Beside(dir, "netmonmballday.dat"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].date.wDay, yesterday.date.wDay);
    EXPECT_EQ(history[0].bytes_received, 5000u);
    std::vector<DayUsageRecord> today = testing::ReadRecords(Beside(dir, "netmonmbtoday.dat"));
    ASSERT_EQ(today.size(), 1u);
    const SYSTEMTIME now = LocalDate(0);
    EXPECT_EQ(today[0].size, 40u);
    EXPECT_EQ(today[0].date.wYear, now.wYear);
    EXPECT_EQ(today[0].date.wMonth, now.wMonth);
    EXPECT_EQ(today[0].date.wDay, now.wDay);
    EXPECT_EQ(today[0].bytes_received + today[0].bytes_sent, 0u);
    EXPECT_FALSE(
        std::filesystem::exists(std::filesystem::path(testing::ProgramDirectory()) / "netmonmbtoday.dat"));

    CQorMobileUiInt* ui = module.create_ui(0, 0);
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(ui->Init(&sink), 1);
    EXPECT_EQ(ui->UiStart(), 1);
    UsageTotals totals = {1, 1};
    EXPECT_EQ(ui->GetToday(&totals), 1);
    EXPECT_EQ(totals.bytes_received, 0u);  // a new day
    EXPECT_EQ(totals.bytes_sent, 0u);
    DayUsageRecord* records = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(ui->GetHistory(&records, &count, LocalDate(30), LocalDate(0)), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(records[0].date.wDay, yesterday.date.wDay);
    EXPECT_EQ(records[0].bytes_received, 5000u);
    EXPECT_EQ(records[0].bytes_sent, 600u);
    ui->FreeBuffer(records);
    EXPECT_EQ(ui->UiStop(), 1);
    ui->Release();  // through the UI base: the whole meter goes
  });
  if (!why.empty()) GTEST_SKIP() << "no named objects of its own: " << why;
}

}  // namespace
}  // namespace wanmeter

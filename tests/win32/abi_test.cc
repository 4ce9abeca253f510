// The built wanmeter.dll through its public face alone, loaded from a
// directory of its own as the suite's hosts load it.
#include <algorithm>

#include "tests/win32/abi_util.h"
#include "tests/win32/module_host.h"

namespace wanmeter {
namespace {

using testing::KeepingSink;
using testing::LocalDate;
using testing::ModuleHost;
using testing::TempDir;

TEST(ModuleAbi, ExportsByNameAndByOrdinalAreOneAndRegisteringWritesNothing) {
  TempDir dir;
  ModuleHost module(dir.File("wanmeter.dll"));
  ASSERT_TRUE(module.CopyBuiltModule());
  ASSERT_TRUE(module.Load()) << "error " << module.error();

  EXPECT_EQ(module.Export(2u), reinterpret_cast<void*>(module.create_tray));
  EXPECT_EQ(module.Export(3u), reinterpret_cast<void*>(module.create_ui));
  EXPECT_NE(reinterpret_cast<void*>(module.create_tray), reinterpret_cast<void*>(module.create_ui));
  void* reg = module.Export("DllRegisterServer");
  void* unreg = module.Export("DllUnregisterServer");
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg, unreg);  // one function under two names
  EXPECT_EQ(module.Export(4u), reg);
  EXPECT_EQ(module.Export(5u), reg);
  EXPECT_EQ(module.Export(1u), nullptr);
  EXPECT_EQ(module.Export(6u), nullptr);

  EXPECT_EQ(reinterpret_cast<HRESULT (*)()>(reg)(), S_OK);
  EXPECT_EQ(reinterpret_cast<HRESULT (*)()>(unreg)(), S_OK);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"wanmeter.dll"});  // it wrote nothing
}

TEST(ModuleAbi, BothInterfacesDriveMetersWhoseFilesLieBesideTheModule) {
  TempDir dir;
  DayUsageRecord yesterday = testing::MakeRecord(0, 0, 0, 5000, 600);
  yesterday.date = LocalDate(1);
  testing::SeedToday(dir, yesterday);
  ModuleHost module(dir.File("wanmeter.dll"));
  ASSERT_TRUE(module.CopyBuiltModule());
  ASSERT_TRUE(module.Load()) << "error " << module.error();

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

  // The stored day was not today: Start moved it into the history and began
  // today afresh, in files beside the module, not beside this program.
  std::vector<std::string> files = dir.List();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"netmonmballday.dat", "netmonmbtoday.dat",
                                             "wanmeter.dll"}));
  std::vector<DayUsageRecord> history = testing::ReadRecords(dir.path() + "\\netmonmballday.dat");
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].date.wDay, yesterday.date.wDay);
  EXPECT_EQ(history[0].bytes_received, 5000u);
  std::vector<DayUsageRecord> today = testing::ReadRecords(dir.path() + "\\netmonmbtoday.dat");
  ASSERT_EQ(today.size(), 1u);
  const SYSTEMTIME now = LocalDate(0);
  EXPECT_EQ(today[0].size, 40u);
  EXPECT_EQ(today[0].date.wYear, now.wYear);
  EXPECT_EQ(today[0].date.wMonth, now.wMonth);
  EXPECT_EQ(today[0].date.wDay, now.wDay);
  EXPECT_EQ(today[0].bytes_received + today[0].bytes_sent, 0u);
  const std::wstring beside_program = testing::ProgramDirectory() + L"\\netmonmbtoday.dat";
  EXPECT_EQ(::GetFileAttributesW(beside_program.c_str()), INVALID_FILE_ATTRIBUTES);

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
}

}  // namespace
}  // namespace wanmeter

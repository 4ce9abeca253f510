// The module through its public face alone.
#include <cstdio>
#include <set>

#include "tests/abi/abi_host.h"

namespace wanmeter {
namespace {

using testing::KeepingSink;
using testing::LocalDate;
using testing::ModuleHost;
using testing::TempDir;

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

  TempDir dir;
  ModuleHost module(dir);
  ASSERT_TRUE(module.Load());
  void* reg = module.Symbol("DllRegisterServer");
  void* unreg = module.Symbol("DllUnregisterServer");
  EXPECT_EQ(reg, unreg);  // one function under two names
  EXPECT_EQ(reinterpret_cast<WanmeterResult (*)()>(reg)(), 0);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"wanmeter.so"});  // it wrote nothing
}

TEST(ModuleAbi, BothInterfacesDriveMetersWhoseFilesLieBesideTheModule) {
  TempDir dir;
  DayUsageRecord yesterday = testing::MakeRecord(0, 0, 0, 5000, 600);
  yesterday.date = LocalDate(1);
  testing::SeedToday(dir, yesterday);
  ModuleHost module(dir);
  ASSERT_TRUE(module.Load());

  CQorMobileTrayInt* first = module.create_tray(0, 0);
  CQorMobileTrayInt* second = module.create_tray(0, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);  // each call makes a meter of its own
  second->Release();

  KeepingSink sink;
  ASSERT_EQ(first->Init(&sink), 1);
  ASSERT_EQ(first->Start(), 1);
  ASSERT_TRUE(sink.WaitForConnectionReport());  // the first rescan always reports
  EXPECT_EQ(first->Stop(), 1);
  first->Release();

  // The stored day was not today: Start moved it into the history, beside
  // the module, not beside this program.
  std::vector<std::string> files = dir.List();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"netmonmballday.dat", "netmonmbtoday.dat", "wanmeter.so"}));

  CQorMobileUiInt* ui = module.create_ui(0, 0);
  ASSERT_NE(ui, nullptr);
  ASSERT_EQ(ui->Init(&sink), 1);
  EXPECT_EQ(ui->UiStart(), 1);
  UsageTotals totals = {1, 1};
  EXPECT_EQ(ui->GetToday(&totals), 1);
  EXPECT_EQ(totals.bytes_received, 0u);  // a new day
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

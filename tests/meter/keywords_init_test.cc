// The user's keywords of wanmeter.toml beside the module, as Init reads them:
// after the built-in lists, in order; nothing from a missing or a bad file.
#include <string>
#include <vector>

#include "tests/meter/meter_fixture.h"

namespace wanmeter {
namespace {

using testing::MeterTest;
using Words = std::vector<std::string>;

// Runs Init once per case against a simulated machine holding one modem, with or without a
// settings file, and compares both whole keyword lists with the expected ones. Start then shows
// what the lists do in practice, since the modem is monitored only if a mobile keyword matches its
// description. Each case ends by releasing its meter and checking that no thread is left.
const Words kBuiltInMobile = {" 3G ", " WCDMA ", " CDMA2000 ", " CMCC ", " UNICOM "};
const Words kBuiltInExcluded = {"WiFi", "Bluetooth", "1394", "Gigabit", "VMware"};

// Takes the first list by value, so the shared built-in constants stay unchanged from case to
// case.
Words Then(Words first, const Words& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

struct InitCase {
  const char* what;
  const char* file;  // null: no file
  Words mobile;
  Words excluded;
  std::vector<std::uint32_t> monitored;  // of the LTE module below, after Start
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const InitCase& c, std::ostream* out) { *out << c.what; }

class KeywordsAtInit : public MeterTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(KeywordsAtInit, AppendsTheFilesKeywordsOrNone) {
  const InitCase& c = GetParam();
  // An LTE module that reports no link speed: only a keyword makes it count.
  machine_.devices().AddDevice(kModemClassGuid);
  platform::sim::SimAdapter adapter;
  adapter.name = "{5D2F0E7C-0000-4000-8000-000000000003}";
  adapter.description = "Quectel EC25 LTE modem (qmi_wwan)";
  adapter.index = 3;
  adapter.type = 243;
  adapter.medium = 9;
  adapter.physical_medium = 8;
  machine_.adapters().AddAdapter(adapter);
  // The link is up (status 5) but its speed is 0.
  machine_.adapters().SetInterfaceRow(platform::InterfaceRow{3, 243, 0, 5, 0, 0});
  // The file must be in place before Init, which is what reads it.
  if (c.file != nullptr) {
    const std::string text = c.file;
    machine_.files().SetFile(std::wstring(kDir) + L"/wanmeter.toml",
                             std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  CWanmeter* meter = NewMeter();
  ASSERT_EQ(InitSettled(meter), 1);
  EXPECT_EQ(meter->interfaces().mobile_keywords(), c.mobile) << c.what;
  EXPECT_EQ(meter->interfaces().excluded_keywords(), c.excluded) << c.what;
  // The monitored list is compared only after Start, unlike the keywords, which Init has already
  // filled.
  ASSERT_EQ(meter->Start(), 1);
  EXPECT_EQ(meter->interfaces().monitored_interfaces(), c.monitored) << c.what;
  meter->Stop();
  ReleaseMeter(meter);
  EXPECT_EQ(machine_.threads().running(), 0);
}

// The description holds " EC25 " with both spaces, so that keyword selects interface 3. It begins
// with "Quectel", with no space before it, so " Quectel" joins the list but matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, KeywordsAtInit,
    ::testing::Values(
        InitCase{"no file", nullptr, kBuiltInMobile, kBuiltInExcluded, {}},
        InitCase{"the user marks the modem",
                 "[plan]\nquota = \"10 GiB\"\n[interfaces]\nmobile_keywords = [\" EC25 \", \"MC7455\"]\n"
                 "excluded_keywords = [\"Dock\"]\n",
                 Then(kBuiltInMobile, {" EC25 ", "MC7455"}),
                 Then(kBuiltInExcluded, {"Dock"}),
                 {3}},
        InitCase{"a keyword without its spaces is used as it stands",
                 "[interfaces]\nmobile_keywords = [\" Quectel\"]\n",
                 Then(kBuiltInMobile, {" Quectel"}),
                 kBuiltInExcluded,
                 {}},
        InitCase{"a bad file changes nothing",
                 "[interfaces]\nmobile_keywords = [\" EC25 \"]\nexcluded_keywords = \"Dock\"\n",
                 kBuiltInMobile,
                 kBuiltInExcluded,
                 {}},
        InitCase{"a bad plan section spoils the file too",
                 "[plan]\nquota = \n[interfaces]\nmobile_keywords = [\" EC25 \"]\n",
                 kBuiltInMobile,
                 kBuiltInExcluded,
                 {}}));

}  // namespace
}  // namespace wanmeter

// The user's keywords in wanmeter.toml: what the strict reader takes and
// refuses (with the line it names), and how the file is read beside the
// module on the simulated machine and on this system's real files.
#include "discovery/keyword_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "discovery/classify.h"
#include "tests/helpers/core_fixture.h"
#include "tests/helpers/native_platform.h"
#include "tests/helpers/test_util.h"

namespace wanmeter {
namespace {

using Words = std::vector<std::string>;

// Values nested `levels` deep in a list of lists: `x = [[...]]`.
std::string Nested(std::size_t levels) {
  return "[plan]\nx = " + std::string(levels, '[') + std::string(levels, ']') + "\n";
}

// Inline tables opened `levels` deep and never closed: `x = { a = { a = ...`.
std::string NestedTables(std::size_t levels) {
  std::string text = "[plan]\nx = ";
  for (std::size_t i = 0; i < levels; ++i) text += "{ a = ";
  return text;
}

struct GoodCase {
  const char* what;
  std::string text;
  Words mobile;
  Words excluded;
};

void PrintTo(const GoodCase& c, std::ostream* out) { *out << c.what; }

class KeywordFileGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(KeywordFileGood, TakesTheKeywordsAsTheyStand) {
  const GoodCase& c = GetParam();
  const KeywordFile file = ParseKeywordFile(c.text);
  ASSERT_EQ(file.state, KeywordFile::kRead) << c.what << ": line " << file.line << ": " << file.error;
  EXPECT_EQ(file.mobile, c.mobile) << c.what;
  EXPECT_EQ(file.excluded, c.excluded) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeywordFileGood,
    ::testing::Values(
        GoodCase{"empty file", "", {}, {}},
        GoodCase{"plan only", "[plan]\nquota = \"10 GiB\"\ncycle_start_day = 15\nwarn_at = 80.5\n", {}, {}},
        GoodCase{"both lists, spaces kept, in order",
                 "[interfaces]\nmobile_keywords = [\" EC25 \", \"Sierra\"]\nexcluded_keywords = [\"Dock\"]\n",
                 {" EC25 ", "Sierra"},
                 {"Dock"}},
        GoodCase{"beside the plan, comments, CRLF and a BOM",
                 "\xEF\xBB\xBF# mine\r\n[plan]\r\ndirection = \"both\" # [not a header]\r\n\r\n"
                 "[ interfaces ]  # the modem\r\nexcluded_keywords = [ 'Dock' , ]\r\n",
                 {},
                 {"Dock"}},
        GoodCase{"a list over lines with comments",
                 "[interfaces]\nmobile_keywords = [\n  \" EC25 \",  # the LTE module\n  \"MC7455\",\n]\n",
                 {" EC25 ", "MC7455"},
                 {}},
        GoodCase{
            "escapes and literal strings",
            "[interfaces]\nmobile_keywords = [\"Tab\\there\", 'C:\\raw', \"\\u00e9t\\u00E9\", \"q\\\"\"]\n",
            {"Tab\there", "C:\\raw", "\xC3\xA9t\xC3\xA9", "q\""},
            {}},
        GoodCase{"multi-line strings elsewhere hold brackets and quotes",
                 "[notes]\ntext = \"\"\"\n[interfaces]\nmobile_keywords = [\"no\"]\n\"\"\"\nraw = '''x]'''\n"
                 "[interfaces]\nmobile_keywords = [\"yes\"]\n",
                 {"yes"},
                 {}},
        GoodCase{"other tables, arrays, inline tables and dates",
                 "title = \"x\"\nwhen = 1979-05-27 07:32:00Z\n[a.b]\nlist = [[1, 2], [\"]\"]]\n"
                 "point = { x = 1, y = -2.5e3 }\n[[jobs]]\nname = 'j'\n"
                 "[interfaces]\nmobile_keywords = [\"M\"]\n",
                 {"M"},
                 {}},
        GoodCase{"quoted key names", "[interfaces]\n\"mobile_keywords\" = [\"M\"]\n", {"M"}, {}},
        // The same table in the other spellings that the host's settings
        // reader takes.
        GoodCase{"an inline table",
                 "interfaces = { mobile_keywords = [\" EC25 \"], excluded_keywords = [\"Dock\"] }\n",
                 {" EC25 "},
                 {"Dock"}},
        GoodCase{
            "an inline table with a list over lines, before [plan]",
            "interfaces = { mobile_keywords = [\n  \" EC25 \",\n  \"MC7455\"] }\n[plan]\nunits = \"si\"\n",
            {" EC25 ", "MC7455"},
            {}},
        GoodCase{"an empty inline table", "interfaces = {}\n", {}, {}},
        GoodCase{
            "dotted keys before the first header",
            "interfaces.mobile_keywords = [\"a\"]\n\"interfaces\" . excluded_keywords = [\"b\"]\n[plan]\n",
            {"a"},
            {"b"}},
        GoodCase{"values nested as deep as the host's reader allows", Nested(256), {}, {}},
        GoodCase{"empty lists", "[interfaces]\nmobile_keywords = []\nexcluded_keywords = [ ]\n", {}, {}}));

struct BadCase {
  const char* what;
  std::string text;
  std::uint32_t line;
  const char* says = nullptr;  // a part of the error, where it matters
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.what; }

class KeywordFileBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(KeywordFileBad, RefusesTheWholeFileNamingTheLine) {
  const BadCase& c = GetParam();
  const KeywordFile file = ParseKeywordFile(c.text);
  ASSERT_EQ(file.state, KeywordFile::kBad) << c.what;
  EXPECT_EQ(file.line, c.line) << c.what << ": " << file.error;
  EXPECT_FALSE(file.error.empty());
  if (c.says != nullptr) {
    EXPECT_NE(file.error.find(c.says), std::string::npos) << file.error;
  }
  EXPECT_TRUE(file.mobile.empty() && file.excluded.empty()) << "a bad file gives no keywords";
}

INSTANTIATE_TEST_SUITE_P(
    Files, KeywordFileBad,
    ::testing::Values(
        BadCase{"a string, not a list", "[interfaces]\nmobile_keywords = \" EC25 \"\n", 2},
        BadCase{"a number in the list", "[interfaces]\n\nmobile_keywords = [\"a\", 3]\n", 3},
        BadCase{"unknown key", "[interfaces]\nmobile_keyword = [\"a\"]\n", 2},
        BadCase{"key given twice", "[interfaces]\nmobile_keywords = [\"a\"]\nmobile_keywords = [\"b\"]\n", 3},
        BadCase{"section given twice", "[interfaces]\n[plan]\n[interfaces]\n", 3},
        BadCase{"a sub-table", "[interfaces.more]\nmobile_keywords = [\"a\"]\n", 1},
        BadCase{"keywords under another table", "[plan]\ninterfaces.mobile_keywords = [\"a\"]\n", 2},
        BadCase{"interfaces is no table", "# mine\ninterfaces = [\" EC25 \"]\n", 2},
        BadCase{"a string in an inline table", "interfaces = { mobile_keywords = \" EC25 \" }\n", 1},
        BadCase{"an unknown key in an inline table", "interfaces = { mobile = [\"a\"] }\n", 1},
        BadCase{"a trailing comma in an inline table", "interfaces = { mobile_keywords = [\"a\"], }\n", 1},
        BadCase{"an inline table, then a header", "interfaces = {}\n[interfaces]\n", 2,
                "a table is defined once"},
        BadCase{"dotted keys, then a header",
                "interfaces.mobile_keywords = [\"a\"]\n[interfaces]\nexcluded_keywords = [\"b\"]\n", 2},
        BadCase{"an inline table, then dotted keys",
                "interfaces = { mobile_keywords = [\"a\"] }\ninterfaces.excluded_keywords = [\"b\"]\n", 2},
        BadCase{"a dotted key given twice",
                "interfaces.mobile_keywords = [\"a\"]\ninterfaces.mobile_keywords = [\"b\"]\n", 2},
        BadCase{"a dotted key below a keyword list", "interfaces.mobile_keywords.more = [\"a\"]\n", 1},
        BadCase{"values nested deeper than the host's reader allows", Nested(257), 2,
                "nest deeper than 256 levels"},
        BadCase{"an inline table nested too deep", NestedTables(300), 2, "nest deeper than 256 levels"},
        // The reader recursed once a level, and 65,000 of them overflowed the
        // stack of the tray and of `wanmeter interfaces`.
        BadCase{"65,000 opened lists", "[plan]\nx = " + std::string(65000, '['), 2,
                "nest deeper than 256 levels"},
        BadCase{"an empty keyword would mark every adapter",
                "[interfaces]\nmobile_keywords = [\" EC25 \", \"\"]\n", 2},
        BadCase{"a NUL inside a keyword", "[interfaces]\nexcluded_keywords = [\"a\\u0000b\"]\n", 2},
        BadCase{"an unclosed string", "[interfaces]\nmobile_keywords = [\"EC25]\n", 2},
        BadCase{"an unclosed list", "[interfaces]\nmobile_keywords = [\"a\"\n\n", 4},
        BadCase{"a missing comma", "[interfaces]\nmobile_keywords = [\"a\" \"b\"]\n", 2},
        BadCase{"an unknown escape", "[interfaces]\nmobile_keywords = [\"a\\q\"]\n", 2},
        BadCase{"two settings on a line", "[plan]\nquota = 1 units = \"si\"\n", 2},
        BadCase{"an unclosed header", "[plan\nquota = 1\n", 1},
        BadCase{"a key without a value", "[plan]\n\n\nquota =\n", 4},
        BadCase{"not UTF-8", "[plan]\n# caf\xE9\n", 2},
        BadCase{"a control character", "[plan]\nunits = \"s\x01i\"\n", 2}));

class KeywordFileReadTest : public testing::CoreTest {
 protected:
  static constexpr const wchar_t* kPath = L"/apps/suite/wanmeter.toml";
  void Plant(const std::string& text) {
    sim_.files().SetFile(kPath, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
};

TEST_F(KeywordFileReadTest, ReadsTheFileBesideTheModule) {
  EXPECT_EQ(ReadKeywordFile(sim_.env(), L"/apps/suite").state, KeywordFile::kMissing);
  Plant("[interfaces]\nmobile_keywords = [\" EC25 \"]\n");
  const KeywordFile file = ReadKeywordFile(sim_.env(), L"/apps/suite");
  EXPECT_EQ(file.state, KeywordFile::kRead);
  EXPECT_EQ(file.mobile, Words{" EC25 "});
  EXPECT_EQ(ReadKeywordFile(sim_.env(), L"/apps/other").state, KeywordFile::kMissing);
}

TEST_F(KeywordFileReadTest, AFileThatCannotBeReadIsBad) {
  Plant("[interfaces]\nmobile_keywords = [\" EC25 \"]\n");
  sim_.files().HoldForWriting(kPath);
  KeywordFile file = ReadKeywordFile(sim_.env(), L"/apps/suite");
  EXPECT_EQ(file.state, KeywordFile::kBad);
  EXPECT_EQ(file.line, 0u);
  sim_.files().Unhold(kPath);

  sim_.files().FailNextRead(platform::kErrorReadFault);
  EXPECT_EQ(ReadKeywordFile(sim_.env(), L"/apps/suite").state, KeywordFile::kBad);
  EXPECT_EQ(ReadKeywordFile(sim_.env(), L"/apps/suite").state, KeywordFile::kRead) << "the fault fired once";

  Plant(std::string(kKeywordFileMaxBytes + 1, '#'));
  EXPECT_EQ(ReadKeywordFile(sim_.env(), L"/apps/suite").state, KeywordFile::kBad);
  Plant(std::string(kKeywordFileMaxBytes, '#'));
  EXPECT_EQ(ReadKeywordFile(sim_.env(), L"/apps/suite").state, KeywordFile::kRead);

  sim_.files().RemoveFile(kPath);
  sim_.files().SetSpecialFile(kPath);
  EXPECT_EQ(ReadKeywordFile(sim_.env(), L"/apps/suite").state, KeywordFile::kBad);
}

TEST_F(KeywordFileReadTest, KeywordsFollowTheBuiltInListsAndMark) {
  Plant("[interfaces]\nmobile_keywords = [\" EC25 \", \"Sierra\"]\nexcluded_keywords = [\"Dock\"]\n");
  ASSERT_EQ(AddFileKeywords(&interfaces_, ReadKeywordFile(sim_.env(), L"/apps/suite")), 1);
  Words mobile(std::begin(kMobileKeywords), std::end(kMobileKeywords));
  mobile.insert(mobile.end(), {" EC25 ", "Sierra"});
  Words excluded(std::begin(kExcludedKeywords), std::end(kExcludedKeywords));
  excluded.push_back("Dock");
  EXPECT_EQ(interfaces_.mobile_keywords(), mobile);
  EXPECT_EQ(interfaces_.excluded_keywords(), excluded);
  EXPECT_TRUE(MatchesKeyword(&interfaces_, KeywordList::kMobile, "Quectel EC25 LTE modem"));
  EXPECT_FALSE(MatchesKeyword(&interfaces_, KeywordList::kMobile, "EC25"));
  EXPECT_TRUE(MatchesKeyword(&interfaces_, KeywordList::kExcluded, "USB-C dock Ethernet"));

  // A bad file adds nothing.
  interfaces_.ClearKeywords();
  FillKeywordLists(&interfaces_);
  Plant("[interfaces]\nmobile_keywords = [\" EC25 \", 1]\n");
  EXPECT_EQ(AddFileKeywords(&interfaces_, ReadKeywordFile(sim_.env(), L"/apps/suite")), 1);
  EXPECT_EQ(interfaces_.mobile_keywords(), Words(std::begin(kMobileKeywords), std::end(kMobileKeywords)));
}

// The same file on this system's own files, joined with its own separator,
// and held by another process writing it.
TEST(KeywordFileNativeTest, ReadsTheRealFileAndRefusesOneBeingWritten) {
  std::unique_ptr<testing::NativePlatform> native = testing::MakeNativePlatform();
  testing::TempDir dir;
  EXPECT_EQ(ReadKeywordFile(native->env(), dir.wpath().c_str()).state, KeywordFile::kMissing);
  const std::string path = dir.path() + "/wanmeter.toml";
  {
    std::ofstream out(path, std::ios::binary);
    out << "[plan]\r\nquota = \"1 GiB\"\r\n[interfaces]\r\nmobile_keywords = [\" EC25 \"]\r\n";
  }
  KeywordFile file = ReadKeywordFile(native->env(), dir.wpath().c_str());
  EXPECT_EQ(file.state, KeywordFile::kRead) << file.error;
  EXPECT_EQ(file.mobile, Words{" EC25 "});
  {
    testing::HeldFile writer(path, /*exclusive=*/true);
    ASSERT_TRUE(writer.holding());
    file = ReadKeywordFile(native->env(), dir.wpath().c_str());
    EXPECT_EQ(file.state, KeywordFile::kBad);
  }
  EXPECT_EQ(ReadKeywordFile(native->env(), dir.wpath().c_str()).state, KeywordFile::kRead);
}

}  // namespace
}  // namespace wanmeter

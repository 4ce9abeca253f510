// Feeds arbitrary bytes to the module's keyword reader as the settings file
// beside the module, as the meter and `wanmeter interfaces` meet whatever a
// user or a program left there. Each input must give one of the documented
// results; anything else stops the run.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/classify.h"
#include "discovery/keyword_file.h"
#include "platform/sim/sim_machine.h"

namespace {

using Words = std::vector<std::string>;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool Usable(const std::string& keyword) {
  return !keyword.empty() && keyword.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wanmeter;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const KeywordFile file = ParseKeywordFile(text);

  if (file.state == KeywordFile::kBad) {
    // A fault names a line of the file and what is wrong, and gives no
    // keywords.
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    Require(file.line >= 1 && file.line <= lines);
    Require(!file.error.empty());
    Require(file.mobile.empty() && file.excluded.empty());
  } else {
    Require(file.state == KeywordFile::kRead);
    for (const Words* list : {&file.mobile, &file.excluded}) {
      for (const std::string& keyword : *list) Require(Usable(keyword));
    }
  }

  // The same bytes as the file beside the module, read as Init reads them.
  platform::sim::SimMachine machine;
  machine.files().SetFile(L"/module/wanmeter.toml", std::vector<std::uint8_t>(data, data + size));
  const KeywordFile read = ReadKeywordFile(machine.env(), L"/module");
  if (size > kKeywordFileMaxBytes) {
    Require(read.state == KeywordFile::kBad && read.line == 0);
  } else {
    Require(read.state == file.state && read.line == file.line && read.error == file.error);
    Require(read.mobile == file.mobile && read.excluded == file.excluded);
  }

  // The keywords follow the built-in lists, in order.
  InterfaceSet set;
  Require(FillKeywordLists(&set) == 1);
  const Words built_in_mobile = set.mobile_keywords();
  const Words built_in_excluded = set.excluded_keywords();
  Require(AddFileKeywords(&set, file) == 1);
  Words mobile = built_in_mobile, excluded = built_in_excluded;
  mobile.insert(mobile.end(), file.mobile.begin(), file.mobile.end());
  excluded.insert(excluded.end(), file.excluded.begin(), file.excluded.end());
  Require(set.mobile_keywords() == mobile);
  Require(set.excluded_keywords() == excluded);
  return 0;
}

// The user's own keywords: the [interfaces] section of wanmeter.toml, the
// settings file that lies beside the module.
//
//   [interfaces]
//   mobile_keywords = [" EC25 ", "Sierra"]   # mark an adapter as mobile
//   excluded_keywords = ["Dock"]             # pass an adapter over
//
// Both keys are optional and hold lists of strings, each used as it stands,
// spaces included; Init appends them after the built-in lists, in the order
// given. Before the first header the same table may be spelled as TOML
// allows, inline (`interfaces = { mobile_keywords = [...] }`) or with
// dotted keys (`interfaces.mobile_keywords = [...]`), as the host's
// settings reader takes it. The file's other sections (the hosts' [plan])
// are read only as far as needed to find where they end; values nest at
// most kMaxNestedValues deep, as in the host's reader.
//
// The reader is strict: a file it does not take whole is bad, and a bad
// file changes no list. The meter and `wanmeter interfaces` both read the
// file through ReadKeywordFile, so they agree on what is valid; the meter
// cannot say why a file is bad, the host command can, with the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace wanmeter {

class InterfaceSet;

inline constexpr wchar_t kKeywordFileName[] = L"wanmeter.toml";
// A settings file larger than this is bad; it is a few lines by nature.
inline constexpr std::uint32_t kKeywordFileMaxBytes = 65536;
// How deep values may nest, the value of a key being 1 deep and each value
// in a list or inline table one deeper; a file that nests deeper is bad.
inline constexpr std::size_t kMaxNestedValues = 256;

struct KeywordFile {
  enum State {
    kMissing,  // no file: the built-in lists alone
    kRead,     // read and valid; `mobile` and `excluded` hold its keywords
    kBad,      // cannot be read or is not valid: the built-in lists alone
  };
  State state = kMissing;
  std::vector<std::string> mobile;
  std::vector<std::string> excluded;
  // For kBad: the line of the fault (1 for the first line; 0 when it is the
  // file as a whole, as when it cannot be read) and what is wrong.
  std::uint32_t line = 0;
  std::string error;
};

// Parses the text of a settings file. Returns kRead with the keywords of its
// [interfaces] section (none when it has none), or kBad with the line and
// the fault. Throws std::bad_alloc when memory runs out.
KeywordFile ParseKeywordFile(std::string_view text);

// Reads kKeywordFileName in `directory` through env.files, shared with other
// readers, and parses it. A file that does not exist gives kMissing; one
// that cannot be read (held by a writer, no regular file, too large) or run
// out of memory gives kBad.
KeywordFile ReadKeywordFile(const platform::Env& env, const wchar_t* directory);

// Appends the keywords of a kRead file after the set's lists, in order,
// under the keyword lock. Returns 1 when all were added (or the file is not
// kRead), else 0.
int AddFileKeywords(InterfaceSet* set, const KeywordFile& file);

}  // namespace wanmeter

#include "discovery/keyword_file.h"

#include <mutex>
#include <new>

#include "discovery/classify.h"

namespace wanmeter {

namespace {

constexpr char kInterfacesSection[] = "interfaces";
constexpr char kMobileKey[] = "mobile_keywords";
constexpr char kExcludedKey[] = "excluded_keywords";

constexpr char kInterfacesShape[] =
    "[interfaces] is one table with the keys mobile_keywords and "
    "excluded_keywords";

// Thrown inside the parser only, caught by ParseKeywordFile.
struct Fault {
  std::uint32_t line;
  std::string message;
};

bool IsBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Characters of a number, a boolean or a date outside the keyword section,
// which is only read as far as to find its end.
bool IsScalarChar(char c) {
  return IsBareKeyChar(c) || c == '+' || c == '.' || c == ':';
}

void AppendUtf8(std::string* out, std::uint32_t code) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The line of the first byte that is not valid UTF-8, or 0 when all are.
std::uint32_t FirstBadUtf8Line(std::string_view text) {
  std::uint32_t line = 1;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') ++line;
    std::size_t extra = 0;
    std::uint32_t code = c;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, code = c & 0x07;
    } else {
      return line;
    }
    if (i + extra >= text.size() && extra > 0) return line;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return line;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and what lies past the last code point.
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[extra] || (code >= 0xD800 && code <= 0xDFFF) ||
        code > 0x10FFFF) {
      return line;
    }
    i += extra + 1;
  }
  return 0;
}

// A reader of the subset of TOML that a settings file needs: comments,
// table headers, keys (bare, quoted, dotted), strings of all four kinds,
// arrays, inline tables and the bare scalars (numbers, booleans, dates).
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  KeywordFile Run() {
    KeywordFile file;
    file.state = KeywordFile::kRead;
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    while (SkipBlankLines()) {
      if (Peek() == '[') {
        Header();
      } else {
        KeyValue(&file);
      }
      EndOfLine();
    }
    return file;
  }

 private:
  char Peek(std::size_t ahead = 0) const {
    return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0';
  }
  bool AtEnd() const { return at_ >= text_.size(); }
  [[noreturn]] void Fail(const std::string& message) const {
    throw Fault{line_, message};
  }
  [[noreturn]] void Fail(std::uint32_t line, const std::string& message) const {
    throw Fault{line, message};
  }

  void SkipSpaces() {
    while (Peek() == ' ' || Peek() == '\t') ++at_;
  }
  void SkipComment() {
    if (Peek() != '#') return;
    while (!AtEnd() && Peek() != '\n' && Peek() != '\r') {
      const auto c = static_cast<unsigned char>(Peek());
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        Fail("a control character in a comment");
      ++at_;
    }
  }
  // A line break, "\n" or "\r\n". False when none is here.
  bool Newline() {
    if (Peek() == '\n') {
      ++at_;
    } else if (Peek() == '\r' && Peek(1) == '\n') {
      at_ += 2;
    } else {
      return false;
    }
    ++line_;
    return true;
  }
  // Skips blank and comment lines; false at the end of the text.
  bool SkipBlankLines() {
    for (;;) {
      SkipSpaces();
      SkipComment();
      if (AtEnd()) return false;
      if (!Newline()) return true;
    }
  }
  // Spaces, comments and line breaks, as an array allows between values.
  void SkipArraySpace() {
    for (;;) {
      SkipSpaces();
      SkipComment();
      if (!Newline()) return;
    }
  }
  void EndOfLine() {
    SkipSpaces();
    SkipComment();
    if (AtEnd() || Newline()) return;
    Fail(std::string("unexpected '") + Peek() +
         "' after the value; one setting a line");
  }

  // One simple key: bare, "basic" or 'literal'.
  std::string SimpleKey() {
    if (Peek() == '"' || Peek() == '\'') {
      if (Peek(1) == Peek() && Peek(2) == Peek())
        Fail("a key cannot be a multi-line string");
      return String();
    }
    const std::size_t start = at_;
    while (IsBareKeyChar(Peek())) ++at_;
    if (at_ == start) {
      if (AtEnd() || Peek() == '\n' || Peek() == '\r') Fail("a key is missing");
      Fail(std::string("'") + Peek() + "' cannot start a key");
    }
    return std::string(text_.substr(start, at_ - start));
  }
  // A key of one or more dotted parts.
  std::vector<std::string> Key() {
    std::vector<std::string> parts;
    for (;;) {
      SkipSpaces();
      parts.push_back(SimpleKey());
      SkipSpaces();
      if (Peek() != '.') return parts;
      ++at_;
    }
  }

  void Header() {
    const std::uint32_t line = line_;
    const bool array_of_tables = Peek(1) == '[';
    at_ += array_of_tables ? 2 : 1;
    std::vector<std::string> key = Key();
    if (Peek() != ']' || (array_of_tables && Peek(1) != ']')) {
      Fail(array_of_tables ? "a table header [[...]] lacks its \"]]\""
                           : "a table header [...] lacks its \"]\"");
    }
    at_ += array_of_tables ? 2 : 1;
    at_root_ = false;
    const bool names_interfaces = key.front() == kInterfacesSection;
    if (names_interfaces && (key.size() > 1 || array_of_tables))
      Fail(kInterfacesShape);
    in_interfaces_ = names_interfaces;
    if (names_interfaces) DefineInterfaces(kByHeader, line);
  }

  void KeyValue(KeywordFile* file) {
    const std::uint32_t line = line_;
    std::vector<std::string> key = Key();
    if (Peek() != '=') Fail("expected '=' after the key");
    ++at_;
    SkipSpaces();
    // Before the first header, TOML lets the same table be written as an
    // inline table or with dotted keys; the host's settings reader takes
    // every spelling, and so does the meter.
    if (at_root_ && key.front() == kInterfacesSection) {
      if (key.size() == 1) {
        DefineInterfaces(kInline, line);
        InlineInterfaces(file);
      } else {
        DefineInterfaces(kByDottedKeys, line);
        key.erase(key.begin());
        InterfacesEntry(key, line, file);
      }
      return;
    }
    if (!in_interfaces_) {
      if (key.front() == kInterfacesSection) {
        Fail(line, "the keywords go in an [interfaces] section of their own");
      }
      Value(1);
      return;
    }
    InterfacesEntry(key, line, file);
  }

  // How the interfaces table came to be. A table is defined once, but
  // dotted keys may go on adding to the table they made.
  enum Definition { kUndefined, kByHeader, kByDottedKeys, kInline };
  void DefineInterfaces(Definition how, std::uint32_t line) {
    if (interfaces_ != kUndefined &&
        !(how == kByDottedKeys && interfaces_ == kByDottedKeys)) {
      Fail(line,
           "a second definition of the interfaces table; a table is "
           "defined once");
    }
    interfaces_ = how;
  }

  // `interfaces = { mobile_keywords = [...], excluded_keywords = [...] }`,
  // read from the '{'.
  void InlineInterfaces(KeywordFile* file) {
    if (Peek() != '{') Fail(kInterfacesShape);
    ++at_;
    SkipSpaces();
    if (Peek() == '}') {
      ++at_;
      return;
    }
    for (;;) {
      const std::uint32_t line = line_;
      std::vector<std::string> key = Key();
      if (Peek() != '=') Fail("expected '=' after the key");
      ++at_;
      SkipSpaces();
      InterfacesEntry(key, line, file);
      SkipSpaces();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() != '}') Fail("expected ',' or '}' in an inline table");
      ++at_;
      return;
    }
  }

  // One key of the interfaces table (`key` without the table's name) and
  // its list, read from the value.
  void InterfacesEntry(const std::vector<std::string>& key, std::uint32_t line,
                       KeywordFile* file) {
    std::string name;
    for (const std::string& part : key)
      name += (name.empty() ? "" : ".") + part;
    std::vector<std::string>* list = nullptr;
    bool* seen = nullptr;
    if (key.size() == 1 && name == kMobileKey) {
      list = &file->mobile, seen = &seen_mobile_;
    } else if (key.size() == 1 && name == kExcludedKey) {
      list = &file->excluded, seen = &seen_excluded_;
    } else {
      Fail(line, "unknown key \"" + name + "\" in [interfaces]; the keys are " +
                     kMobileKey + " and " + kExcludedKey);
    }
    if (*seen) Fail(line, name + " is given twice");
    *seen = true;
    KeywordList(name, list);
  }

  // A list of keyword strings.
  void KeywordList(const std::string& name, std::vector<std::string>* list) {
    if (Peek() != '[')
      Fail(name + " is a list of strings, such as [\" EC25 \", \"Sierra\"]");
    ++at_;
    for (;;) {
      SkipArraySpace();
      if (Peek() == ']') break;
      const std::uint32_t line = line_;
      if (Peek() != '"' && Peek() != '\'') {
        Fail(name + " holds strings only, such as \" EC25 \"");
      }
      std::string keyword = String();
      // An empty keyword would be found in every description.
      if (keyword.empty())
        Fail(line,
             "an empty keyword in " + name + " would match every adapter");
      if (keyword.find('\0') != std::string::npos)
        Fail(line, "a keyword cannot hold a NUL character");
      list->push_back(std::move(keyword));
      SkipArraySpace();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() != ']') Fail("expected ',' or ']' in the list " + name);
      break;
    }
    ++at_;
  }

  // Any value, read past; `depth` is 1 for the value of a key. The reader
  // recurses once a level, so the bound on nesting bounds its stack too.
  void Value(std::size_t depth) {
    if (depth > kMaxNestedValues) {
      Fail("lists and inline tables nest deeper than " +
           std::to_string(kMaxNestedValues) + " levels");
    }
    const char c = Peek();
    if (c == '"' || c == '\'') {
      String();
    } else if (c == '[') {
      ++at_;
      for (;;) {
        SkipArraySpace();
        if (Peek() == ']') break;
        Value(depth + 1);
        SkipArraySpace();
        if (Peek() == ',') {
          ++at_;
          continue;
        }
        if (Peek() != ']') Fail("expected ',' or ']' in a list");
        break;
      }
      ++at_;
    } else if (c == '{') {
      ++at_;
      SkipSpaces();
      if (Peek() == '}') {
        ++at_;
        return;
      }
      for (;;) {
        Key();
        if (Peek() != '=') Fail("expected '=' after the key");
        ++at_;
        SkipSpaces();
        Value(depth + 1);
        SkipSpaces();
        if (Peek() == ',') {
          ++at_;
          continue;
        }
        if (Peek() != '}') Fail("expected ',' or '}' in an inline table");
        ++at_;
        return;
      }
    } else {
      const std::size_t start = at_;
      while (IsScalarChar(Peek())) {
        ++at_;
        // A date and a time may be parted by one space.
        if (Peek() == ' ' && at_ - start == 10 && text_[start + 4] == '-' &&
            Peek(1) >= '0' && Peek(1) <= '9') {
          ++at_;
        }
      }
      if (at_ == start) Fail("a value is missing after '='");
    }
  }

  // A string of any of the four kinds, its escapes resolved.
  std::string String() {
    const char quote = Peek();
    const bool basic = quote == '"';
    const bool multi_line = Peek(1) == quote && Peek(2) == quote;
    const std::uint32_t start_line = line_;
    at_ += multi_line ? 3 : 1;
    // A line break right after the opening quotes is not part of the string.
    if (multi_line) Newline();
    std::string out;
    for (;;) {
      if (AtEnd()) Fail(start_line, "a string is not closed");
      const char c = Peek();
      if (c == quote) {
        if (!multi_line) {
          ++at_;
          return out;
        }
        if (Peek(1) == quote && Peek(2) == quote) {
          at_ += 3;
          // Up to two quotes may end the content right before the closing
          // three.
          for (int extra = 0; extra < 2 && Peek() == quote; ++extra, ++at_)
            out.push_back(quote);
          return out;
        }
        out.push_back(c);
        ++at_;
        continue;
      }
      if (c == '\n' || c == '\r') {
        if (!multi_line)
          Fail("a string ends at the end of its line; close it with its quote");
        if (!Newline()) Fail("a carriage return without a line feed");
        out.push_back('\n');
        continue;
      }
      const auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t') || byte == 0x7F)
        Fail("a control character in a string");
      if (basic && c == '\\') {
        ++at_;
        Escape(multi_line, &out);
        continue;
      }
      out.push_back(c);
      ++at_;
    }
  }

  void Escape(bool multi_line, std::string* out) {
    const char c = Peek();
    switch (c) {
      case 'b': out->push_back('\b'); break;
      case 't': out->push_back('\t'); break;
      case 'n': out->push_back('\n'); break;
      case 'f': out->push_back('\f'); break;
      case 'r': out->push_back('\r'); break;
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case 'u':
      case 'U': {
        const int digits = c == 'u' ? 4 : 8;
        std::uint32_t code = 0;
        for (int i = 1; i <= digits; ++i) {
          const char h = Peek(i);
          int value = h >= '0' && h <= '9'   ? h - '0'
                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                             : -1;
          if (value < 0)
            Fail(std::string("\\") + c + " takes " + std::to_string(digits) +
                 " hex digits");
          code = code * 16 + static_cast<std::uint32_t>(value);
        }
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
          Fail("\\" + std::string(1, c) + " names no character");
        }
        AppendUtf8(out, code);
        at_ += static_cast<std::size_t>(digits);
        break;
      }
      default: {
        // In a multi-line string a backslash at the end of a line joins it
        // with the next non-blank text.
        std::size_t ahead = 0;
        while (Peek(ahead) == ' ' || Peek(ahead) == '\t') ++ahead;
        if (multi_line && (Peek(ahead) == '\n' ||
                           (Peek(ahead) == '\r' && Peek(ahead + 1) == '\n'))) {
          at_ += ahead;
          for (;;) {
            SkipSpaces();
            if (!Newline()) break;
          }
          return;
        }
        Fail(std::string("unknown escape \\") +
             (c == '\0' ? std::string() : std::string(1, c)));
      }
    }
    ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::uint32_t line_ = 1;
  bool at_root_ = true;  // no table header yet
  bool in_interfaces_ = false;
  Definition interfaces_ = kUndefined;
  bool seen_mobile_ = false;
  bool seen_excluded_ = false;
};

KeywordFile Bad(std::uint32_t line, std::string message) {
  KeywordFile file;
  file.state = KeywordFile::kBad;
  file.line = line;
  file.error = std::move(message);
  return file;
}

}  // namespace

KeywordFile ParseKeywordFile(std::string_view text) {
  if (std::uint32_t line = FirstBadUtf8Line(text); line != 0) {
    return Bad(line, "the file is not valid UTF-8");
  }
  try {
    return Reader(text).Run();
  } catch (Fault& fault) {
    return Bad(fault.line, std::move(fault.message));
  }
}

KeywordFile ReadKeywordFile(const platform::Env& env,
                            const wchar_t* directory) {
  try {
    wchar_t path[platform::kMaxPath] = {};
    env.files->JoinPath(path, platform::kMaxPath, directory, kKeywordFileName);
    if (path[0] == 0) return Bad(0, "its path is too long");
    std::unique_ptr<platform::ReadableFile> file;
    const platform::Status opened = env.files->OpenForReading(path, &file);
    if (opened.IsNotFound()) return KeywordFile{};
    if (!opened.ok()) {
      return Bad(0, opened.code() == platform::kErrorSharingViolation
                        ? "another program is writing it"
                        : "it cannot be read");
    }
    std::uint64_t size = 0;
    if (!file->GetSize(&size).ok()) return Bad(0, "it cannot be read");
    if (size > kKeywordFileMaxBytes) {
      return Bad(0, "it is larger than " +
                        std::to_string(kKeywordFileMaxBytes) + " bytes");
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    std::size_t have = 0;
    while (have < text.size()) {
      std::uint32_t got = 0;
      if (!file->Read(text.data() + have,
                      static_cast<std::uint32_t>(text.size() - have), &got)
               .ok()) {
        return Bad(0, "it cannot be read");
      }
      if (got == 0) break;
      have += got;
    }
    text.resize(have);
    return ParseKeywordFile(text);
  } catch (const std::bad_alloc&) {
    return Bad(0, "no memory to read it");
  }
}

int AddFileKeywords(InterfaceSet* set, const KeywordFile& file) {
  if (file.state != KeywordFile::kRead) return 1;
  std::lock_guard<platform::RecursiveLock> hold(set->keyword_lock());
  int added = 1;
  for (const std::string& keyword : file.mobile)
    added &= AddMobileKeyword(set, keyword.c_str());
  for (const std::string& keyword : file.excluded)
    added &= AddExcludedKeyword(set, keyword.c_str());
  return added;
}

}  // namespace wanmeter

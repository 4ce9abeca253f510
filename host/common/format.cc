#include "host/common/format.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "host/common/calendar.h"
#include "host/common/saturating.h"

namespace wanmeter::host {

namespace {

// The history view prints a line per recorded day, built in place: with
// snprintf, the parsing of its format was most of the view's time. Its JSON
// is written here too, not built as a tree with the JSON library as the
// other views' is: over 1000 days the tree took five times the instructions
// of the whole program (bench/bench-views.sh sets the goal).
class Line {
 public:
  // The longest line: ",\n  {"date": "", a date of three 16-bit numbers,
  // the three byte counts of 20 digits each and their keys.
  static constexpr std::size_t kCapacity = 192;

  template <std::size_t N>
  Line& Text(const char (&text)[N]) {
    std::memcpy(at_, text, N - 1);
    at_ += N - 1;
    return *this;
  }
  Line& Number(std::uint64_t value, int width = 0) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    for (auto pad = width - (end - digits); pad > 0; --pad) *at_++ = '0';
    std::memcpy(at_, digits, static_cast<std::size_t>(end - digits));
    at_ += end - digits;
    return *this;
  }
  Line& Date(const SYSTEMTIME& date) {
    return Number(date.wYear, 4).Text("-").Number(date.wMonth, 2).Text("-").Number(date.wDay, 2);
  }
  void AppendTo(std::string* out) const { out->append(buffer_, static_cast<std::size_t>(at_ - buffer_)); }

 private:
  char buffer_[kCapacity];
  char* at_ = buffer_;
};

}  // namespace

void FormatBytes(std::uint64_t bytes, char (&out)[kFormatBytesCapacity]) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) {
    std::snprintf(out, sizeof out, "%u B", static_cast<unsigned>(bytes));
    return;
  }
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < 6) {
    value /= 1024.0;
    ++unit;
  }
  // At most "1024.0 EiB": the value stays below 1024 but may round up to it.
  std::snprintf(out, sizeof out, "%.1f %s", value, kUnits[unit]);
}

std::string FormatBytes(std::uint64_t bytes) {
  char text[kFormatBytesCapacity];
  FormatBytes(bytes, text);
  return text;
}

std::string FormatSize(std::uint64_t bytes, UnitStyle style) {
  if (style == UnitStyle::kIec) return FormatBytes(bytes);
  if (style == UnitStyle::kBytes) return std::to_string(bytes);
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1000.0 && unit < 6) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string FormatDate(const SYSTEMTIME& date) {
  std::string text;
  Line().Date(date).AppendTo(&text);
  return text;
}

bool ParseDate(const std::string& text, SYSTEMTIME* date) {
  unsigned year = 0, month = 0, day = 0;
  char tail = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &year, &month, &day, &tail) != 3) {
    return false;
  }
  if (year < 1601 || month < 1 || month > 12 || day < 1 ||
      day > static_cast<unsigned>(DaysInMonth(static_cast<int>(year), static_cast<int>(month)))) {
    return false;
  }
  *date = SYSTEMTIME{};
  date->wYear = static_cast<std::uint16_t>(year);
  date->wMonth = static_cast<std::uint16_t>(month);
  date->wDay = static_cast<std::uint16_t>(day);
  return true;
}

std::string FormatHistory(const DayUsageRecord* records, std::uint32_t count, const std::string& format,
                          UnitStyle style) {
  std::string out;
  std::uint64_t received = 0, sent = 0;
  char line[160];
  const bool json = format == "json", csv = format == "csv";
  // A JSON day is 79 characters and its three numbers, most often of 9 to
  // 11 digits: room for that, so that a long history is seldom copied.
  if (json || csv) out.reserve(64 + std::size_t{count} * (json ? 112 : 80));
  if (json) out += "[";
  if (csv) out += "date,bytes_received,bytes_sent,bytes_total\n";
  for (std::uint32_t i = 0; i < count; ++i) {
    const DayUsageRecord& r = records[i];
    received = SaturatingAdd(received, r.bytes_received);
    sent = SaturatingAdd(sent, r.bytes_sent);
    if (json) {
      Line entry;
      if (i != 0) entry.Text(",");
      entry.Text("\n  {\"date\": \"").Date(r.date).Text("\", \"bytes_received\": ").Number(r.bytes_received);
      entry.Text(", \"bytes_sent\": ").Number(r.bytes_sent);
      entry.Text(", \"bytes_total\": ").Number(SaturatingAdd(r.bytes_received, r.bytes_sent)).Text("}").AppendTo(&out);
    } else if (csv) {
      Line()
          .Date(r.date)
          .Text(",")
          .Number(r.bytes_received)
          .Text(",")
          .Number(r.bytes_sent)
          .Text(",")
          .Number(SaturatingAdd(r.bytes_received, r.bytes_sent))
          .Text("\n")
          .AppendTo(&out);
    } else {
      std::snprintf(line, sizeof line, "%s  received %12s  sent %12s  total %12s\n", FormatDate(r.date).c_str(),
                    FormatSize(r.bytes_received, style).c_str(), FormatSize(r.bytes_sent, style).c_str(),
                    FormatSize(SaturatingAdd(r.bytes_received, r.bytes_sent), style).c_str());
      out += line;
    }
  }
  if (json) {
    out += count == 0 ? "]\n" : "\n]\n";
  } else if (!csv) {
    std::snprintf(line, sizeof line, "%u day%s  received %12s  sent %12s  total %12s\n", count,
                  count == 1 ? "" : "s", FormatSize(received, style).c_str(), FormatSize(sent, style).c_str(),
                  FormatSize(SaturatingAdd(received, sent), style).c_str());
    out += line;
  }
  return out;
}

namespace {

void AppendEscaped(std::string* out, unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  *out += text;
}

// The length of the valid UTF-8 sequence at `at` that encodes a printable
// character, or 0.
std::size_t PrintableSequence(const std::string& text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead >= 0xF5 || at + length > text.size()) return 0;
  std::uint32_t code = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code <= 0x9F) return 0;  // the C1 controls
  return length;
}

}  // namespace

std::string EscapeForDisplay(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
      ++i;
    } else if (std::size_t length = byte >= 0x80 ? PrintableSequence(text, i) : 0; length != 0) {
      out.append(text, i, length);
      i += length;
    } else {
      AppendEscaped(&out, byte);
      ++i;
    }
  }
  return out;
}

std::string EscapeBytes(const std::uint8_t* bytes, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
      out += static_cast<char>(bytes[i]);
    } else {
      AppendEscaped(&out, bytes[i]);
    }
  }
  return out;
}

}  // namespace wanmeter::host

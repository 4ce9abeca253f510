#include "host/fleet/remote_write.h"

#include <algorithm>
#include <cstring>

namespace wanmeter::host {
namespace {

enum WireType : std::uint8_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2 };

void Varint(std::string* out, std::uint64_t value) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

void Tag(std::string* out, int field, WireType type) { Varint(out, (static_cast<std::uint64_t>(field) << 3) | type); }

void Bytes(std::string* out, int field, const std::string& bytes) {
  Tag(out, field, kLengthDelimited);
  Varint(out, bytes.size());
  out->append(bytes);
}

std::string EncodeSeries(const RemoteSeries& series) {
  std::string out, part;
  for (const Label& label : series.labels) {
    part.clear();
    Bytes(&part, 1, label.first);
    Bytes(&part, 2, label.second);
    Bytes(&out, 1, part);
  }
  for (const RemoteSample& sample : series.samples) {
    part.clear();
    Tag(&part, 1, kFixed64);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &sample.value, sizeof bits);
    for (int i = 0; i < 8; ++i) part.push_back(static_cast<char>(bits >> (8 * i)));
    Tag(&part, 2, kVarint);
    Varint(&part, static_cast<std::uint64_t>(sample.timestamp_ms));
    Bytes(&out, 2, part);
  }
  return out;
}

}  // namespace

std::string EncodeWriteRequest(std::vector<RemoteSeries> series) {
  std::string out;
  for (RemoteSeries& one : series) {
    std::sort(one.labels.begin(), one.labels.end());
    Bytes(&out, 1, EncodeSeries(one));
  }
  return out;
}

}  // namespace wanmeter::host

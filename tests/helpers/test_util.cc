#include "tests/helpers/test_util.h"

#include <cstring>

namespace wanmeter::testing {

DayUsageRecord MakeRecord(int year, int month, int day, std::uint64_t received, std::uint64_t sent) {
  DayUsageRecord r = {};
  r.size = 40;
  r.date.wYear = static_cast<std::uint16_t>(year);
  r.date.wMonth = static_cast<std::uint16_t>(month);
  r.date.wDay = static_cast<std::uint16_t>(day);
  r.date.wHour = 9;
  r.bytes_received = received;
  r.bytes_sent = sent;
  return r;
}

std::uint32_t ReferenceCrc(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= std::uint32_t{data[i]} << 24;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C10DB7u : crc << 1;
    }
  }
  return crc;
}

namespace {
void Put32(std::vector<std::uint8_t>* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
}  // namespace

void FixCrc(std::vector<std::uint8_t>* file) {
  std::vector<std::uint8_t> copy = *file;
  std::memset(copy.data() + 24, 0, 16);
  Put32(file, 24, ReferenceCrc(copy.data(), copy.size()));
}

std::vector<std::uint8_t> BuildContainer(const std::vector<std::uint8_t>& payload,
                                         const ContainerSpec& spec) {
  std::vector<std::uint8_t> file(spec.header_size < 60 ? 60 : spec.header_size, 0);
  Put32(&file, 0, spec.magic);
  Put32(&file, 4, spec.header_size);
  Put32(&file, 8, spec.version);
  Put32(&file, 12, 1);
  Put32(&file, 20,
        spec.payload_length < 0 ? static_cast<std::uint32_t>(payload.size())
                                : static_cast<std::uint32_t>(spec.payload_length));
  Put32(&file, 40, spec.scramble_flag);
  file[44] = spec.key;
  for (std::uint8_t b : payload) {
    file.push_back(spec.scramble_flag == 1 ? static_cast<std::uint8_t>(b ^ spec.key) : b);
  }
  if (spec.fix_crc) FixCrc(&file);
  return file;
}

std::vector<std::uint8_t> RecordBytes(const std::vector<DayUsageRecord>& records) {
  std::vector<std::uint8_t> bytes(records.size() * sizeof(DayUsageRecord));
  if (!records.empty()) std::memcpy(bytes.data(), records.data(), bytes.size());
  return bytes;
}

}  // namespace wanmeter::testing

#include "host/inspect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/format.h"
#include "module/mobile_api.h"
#include "store/crc32.h"
#include "store/data_file.h"

namespace wanmeter::host {

namespace {

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

}  // namespace

int Inspect(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "wanmeter: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && bytes.size() <= kMaxDataFileSize) {
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  bool read_error = std::ferror(file) != 0;
  std::fclose(file);
  if (read_error) {
    std::fprintf(stderr, "wanmeter: cannot read %s\n", path.c_str());
    return 1;
  }

  std::printf("file:            %s\n", path.c_str());
  std::printf("size:            %zu bytes\n", bytes.size());
  if (bytes.size() < kMinDataFileSize || bytes.size() > kMaxDataFileSize) {
    std::printf("verdict:         damaged: a data file is 60 to %u bytes long\n", kMaxDataFileSize);
    return 1;
  }
  const std::uint32_t magic = U32(bytes, 0), header_size = U32(bytes, 4), version = U32(bytes, 8);
  const std::uint32_t payload_length = U32(bytes, 20), stored_crc = U32(bytes, 24);
  const std::uint32_t flag = U32(bytes, 40);
  const std::uint8_t key = bytes[44];
  std::printf("magic:           %.4s (%s)\n", reinterpret_cast<const char*>(bytes.data()),
              magic == kDataFileMagic ? "good" : "wrong");
  std::printf("header size:     %u\n", header_size);
  std::printf("format version:  %u\n", version);
  std::printf("payload length:  %u\n", payload_length);
  std::printf("scrambled:       %s (key byte 0x%02X)\n", flag == 1 ? "yes" : "no", key);

  std::vector<std::uint8_t> copy = bytes;
  std::memset(copy.data() + kCrcHoleOffset, 0, kCrcHoleLength);
  CCrc32 crc;
  crc.BuildTable();
  const std::uint32_t computed = crc.Compute(copy.data(), static_cast<std::uint32_t>(copy.size()));
  std::printf("checksum:        stored 0x%08X, computed 0x%08X: %s\n", stored_crc, computed,
              stored_crc == computed ? "holds" : "does not hold");

  const char* problem = nullptr;
  if (magic != kDataFileMagic || header_size < kDataFileHeaderSize || header_size > bytes.size() ||
      payload_length != bytes.size() - header_size || version != kDataFileVersion) {
    problem = "damaged: the header does not fit the file";
  } else if (stored_crc != computed) {
    problem = "damaged: the checksum does not hold";
  }
  if (problem != nullptr) {
    std::printf("verdict:         %s\n", problem);
    return 1;
  }

  std::vector<std::uint8_t> payload(bytes.begin() + header_size, bytes.end());
  if (flag == 1) {
    for (auto& b : payload) b ^= key;
  }
  std::printf("verdict:         sound\n");
  std::printf("records:\n");
  std::size_t whole = payload.size() / sizeof(DayUsageRecord);
  for (std::size_t i = 0; i < whole; ++i) {
    DayUsageRecord r;
    std::memcpy(&r, payload.data() + i * sizeof r, sizeof r);
    std::printf("  %4zu  %s %02u:%02u:%02u  size %u  received %llu  sent %llu%s\n", i, FormatDate(r.date).c_str(),
                unsigned{r.date.wHour}, unsigned{r.date.wMinute}, unsigned{r.date.wSecond}, r.size,
                static_cast<unsigned long long>(r.bytes_received), static_cast<unsigned long long>(r.bytes_sent),
                r.size == kDayUsageRecordSize ? "" : "  (not a record the meter takes)");
  }
  if (payload.size() % sizeof(DayUsageRecord) != 0) {
    std::printf("  (%zu bytes at the end make no whole record)\n", payload.size() % sizeof(DayUsageRecord));
  }
  return 0;
}

}  // namespace wanmeter::host

// Writes the largest file that `wanmeter repair` may meet kept aside: a
// history of 300 MiB whose checksum does not hold, 7,857,000 plausible
// records over 9,000 days up to today between slots of noise, and now and
// then a figure that no link carries in a day. bench/bench-repair.sh times
// the repair of it.
//
//   wanmeter_repair_bench DIR   writes DIR/netmonmballday.dat.damaged-20260101-000000
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "module/mobile_api.h"
#include "store/data_file.h"
#include "store/usage_files.h"

namespace {

constexpr std::uint32_t kFileSize = wanmeter::kMaxDataFileSize;
constexpr std::uint64_t kPlausibleRecords = 7'857'000;
constexpr int kDays = 9000;

void StoreU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The local dates of the `count` days up to today, today first.
std::vector<SYSTEMTIME> LastDays(int count) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  local.tm_hour = 12;
  local.tm_min = local.tm_sec = 0;
  std::vector<SYSTEMTIME> days;
  for (int back = 0; back < count; ++back) {
    std::tm day = local;
    day.tm_mday -= back;
    day.tm_isdst = -1;
    std::mktime(&day);
    SYSTEMTIME t{};
    t.wYear = static_cast<std::uint16_t>(day.tm_year + 1900);
    t.wMonth = static_cast<std::uint16_t>(day.tm_mon + 1);
    t.wDay = static_cast<std::uint16_t>(day.tm_mday);
    t.wHour = 9;
    days.push_back(t);
  }
  return days;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wanmeter_repair_bench DIR\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/netmonmballday.dat.damaged-20260101-000000";
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    return 1;
  }
  std::uint8_t header[wanmeter::kDataFileHeaderSize] = {};
  StoreU32(header + 0, wanmeter::kDataFileMagic);
  StoreU32(header + 4, wanmeter::kDataFileHeaderSize);
  StoreU32(header + 8, wanmeter::kDataFileVersion);
  StoreU32(header + 12, 1);
  StoreU32(header + 20, kFileSize - wanmeter::kDataFileHeaderSize);
  StoreU32(header + 24, 0xDEADBEEF);  // no checksum of this file
  StoreU32(header + 40, 1);
  header[44] = wanmeter::kScrambleKey;
  std::fwrite(header, 1, sizeof header, out);

  const std::vector<SYSTEMTIME> days = LastDays(kDays);
  const std::uint64_t slots = (kFileSize - wanmeter::kDataFileHeaderSize) / sizeof(DayUsageRecord);
  std::mt19937_64 rng(7);
  std::vector<std::uint8_t> piece;
  std::uint64_t plausible = 0;
  for (std::uint64_t slot = 0; slot < slots; ++slot) {
    DayUsageRecord r{};
    // The noise is spread evenly between the records.
    const bool noise = (slot + 1) * kPlausibleRecords / slots == slot * kPlausibleRecords / slots;
    if (noise) {
      std::uint8_t bytes[sizeof r];
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
      bytes[0] = 0x13;  // never size 40 under any key tried
      std::memcpy(&r, bytes, sizeof r);
    } else {
      r.size = kDayUsageRecordSize;
      r.date = days[(plausible * 7919) % kDays];
      const std::uint64_t tag = rng();
      std::memcpy(r.reserved, &tag, sizeof r.reserved);
      r.bytes_received = rng() % 5'000'000'000ull;
      r.bytes_sent = plausible % 1000 == 0 ? ~std::uint64_t{0} : rng() % 500'000'000ull;
      ++plausible;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i) {
      piece.push_back(noise ? bytes[i] : static_cast<std::uint8_t>(bytes[i] ^ wanmeter::kScrambleKey));
    }
    if (piece.size() >= (1 << 20)) {
      std::fwrite(piece.data(), 1, piece.size(), out);
      piece.clear();
    }
  }
  // What makes no whole slot at the end.
  piece.resize(piece.size() + (kFileSize - wanmeter::kDataFileHeaderSize) % sizeof(DayUsageRecord), 0);
  std::fwrite(piece.data(), 1, piece.size(), out);
  if (std::fclose(out) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  std::printf("wrote %s: %u bytes, %llu plausible records of %d days\n", path.c_str(), kFileSize,
              static_cast<unsigned long long>(plausible), kDays);
  return 0;
}

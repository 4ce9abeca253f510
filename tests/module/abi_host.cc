// The tests' helpers for the hosts of the built module, on both systems.
#include "tests/module/abi_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace wanmeter::testing {

void KeepingSink::OnMeterEvent(int code, void* data) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Only this code's data is read as a 32-bit state. Other events still wake the waiter, whose
  // predicate stays false while states_ is empty.
  if (code == MeterEventConnection) states_.push_back(*static_cast<std::uint32_t*>(data));
  changed_.notify_all();
}

bool KeepingSink::WaitForConnectionReport() {
  std::unique_lock<std::mutex> hold(mutex_);
  // The predicate is tested before sleeping, so a report that came before this call returns true
  // at once.
  return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return !states_.empty(); });
}

std::vector<std::uint32_t> KeepingSink::states() {
  // The caller gets a copy, since a meter thread may append to states_ as soon as the lock goes.
  std::lock_guard<std::mutex> hold(mutex_);
  return states_;
}

void SeedToday(const TempDir& dir, const DayUsageRecord& record) {
  std::vector<std::uint8_t> file = BuildContainer(RecordBytes({record}), {.scramble_flag = 1, .key = 0x42});
  std::ofstream out(Beside(dir, "netmonmbtoday.dat"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

std::vector<DayUsageRecord> ReadRecords(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  auto get32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // The lowest byte comes first: 88 13 00 00 (hex) gives 0x1388, which is 5000.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{file[at + i]} << (8 * i);
    return v;
  };
  std::vector<DayUsageRecord> records;
  // The size test must come first, because it keeps get32 inside the buffer. A 140-byte file
  // passes when offset 20 holds 80, giving two records; a missing file reads as 0 bytes and fails.
  if (file.size() < 60 || get32(20) != file.size() - 60 || (file.size() - 60) % 40 != 0) {
    ADD_FAILURE() << path << ": " << file.size() << " bytes, not a file of records";
    return records;
  }
  const std::uint8_t key = get32(40) == 1 ? file[44] : 0;
  // A key of 0 leaves the payload as it is, so unscrambled files take the same path.
  for (std::size_t i = 60; i < file.size(); ++i) file[i] ^= key;
  records.resize((file.size() - 60) / 40);
  std::memcpy(records.data(), file.data() + 60, file.size() - 60);
  return records;
}

}  // namespace wanmeter::testing

// Feeds arbitrary bytes to the container reader and to both loads, as the
// meter meets whatever lies on the disk. Each input must give one of the
// documented results; anything else stops the run.
//
// The first input byte is a mode, the rest the file. With bit 0 of the mode
// set, the file's CRC is made to match before it is read, so that the
// fuzzer reaches the payload and record parsing behind the checksum.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/sim/sim_machine.h"
#include "store/compare_day.h"
#include "store/crc32.h"
#include "store/data_file.h"
#include "store/usage_files.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsDamageCode(std::uint32_t code) {
  return code == wanmeter::platform::kErrorBadLength || code == wanmeter::platform::kErrorBadFormat ||
         code == wanmeter::platform::kErrorInvalidData;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wanmeter;
  platform::sim::SimMachine machine;
  UsageStore store(machine.env());
  store.SetDirectory(L"/fuzz");
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  size -= 1;
  if ((mode & 1) != 0 && size >= 60) {
    std::vector<std::uint8_t> copy = bytes;
    for (int i = 24; i < 40; ++i) copy[i] = 0;
    CCrc32 crc;
    crc.BuildTable();
    std::uint32_t value = crc.Compute(copy.data(), static_cast<std::uint32_t>(size));
    for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  auto& files = machine.files();

  // The container reader alone.
  files.SetFile(store.today_file_path(), bytes);
  {
    DataFileImage image;
    const platform::Status read = ReadDataFile(machine.env(), &image, store.today_file_path());
    if (read.ok()) {
      Require(!image.empty());
      Require(image.payload_length() <= size - 60);
      Require(image.payload() + image.payload_length() <= image.payload() + size);
    } else {
      Require(image.empty());
      Require(IsDamageCode(read.code()));
    }
  }

  // The today file: 1 whatever it holds, and only a good record (or a
  // fresh one) comes out.
  DayUsageRecord record = {};
  record.size = kDayUsageRecordSize;
  Require(LoadToday(&record, &store).ok());
  Require(record.size == kDayUsageRecordSize);
  // A meter that does not write leaves the file as it is.
  Require(files.FileBytes(store.today_file_path()) == bytes);

  // The history file: 1, and the list sorted by day.
  files.SetFile(store.history_file_path(), bytes);
  HistoryList list(machine.memory());
  Require(LoadHistory(&list, &store).ok());
  Require(files.FileBytes(store.history_file_path()) == bytes);
  for (std::size_t i = 1; i < list.size(); ++i) {
    Require(CompareDay(list[i - 1].date, list[i].date) <= 0);
    Require(list[i].size == kDayUsageRecordSize);
  }
  // What was loaded saves and loads back the same.
  if (!list.empty()) {
    Require(SaveHistory(list, &store).ok());
    HistoryList again(machine.memory());
    Require(LoadHistory(&again, &store).ok());
    Require(again.size() == list.size());
  }
  list.Clear();

  // The writer: 1 as well, and no byte of what lay there is lost: the file
  // is where it was, or lies aside in full.
  store.set_writes_data_files(true);
  for (const wchar_t* path : {store.today_file_path(), store.history_file_path()}) {
    for (const std::wstring& existing : files.Paths()) files.RemoveFile(existing);
    files.SetFile(path, bytes);
    HistoryList loaded(machine.memory());
    if (path == store.today_file_path()) {
      Require(LoadToday(&record, &store).ok());
    } else {
      Require(LoadHistory(&loaded, &store).ok());
    }
    bool kept = files.HasFile(path) && files.FileBytes(path) == bytes;
    for (const std::wstring& other : files.Paths()) {
      if (other.find(kDamagedInfix) != std::wstring::npos) {
        Require(!kept && files.FileBytes(other) == bytes);
        kept = true;
      } else {
        Require(other == path);
      }
    }
    Require(kept);
  }
  Require(machine.memory().live_allocations() == 0);
  return 0;
}

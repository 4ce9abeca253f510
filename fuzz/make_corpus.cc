// Writes the seed corpus: real data files as the meter writes them, and a
// few the reader must refuse or read with care.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sim/sim_machine.h"
#include "store/data_file.h"
#include "store/usage_files.h"

namespace {

DayUsageRecord Day(int year, int month, int day, std::uint64_t rx, std::uint64_t tx) {
  DayUsageRecord r = {};
  r.size = 40;
  r.date = wanmeter::platform::sim::MakeTime(year, month, day, 9, 15);
  r.bytes_received = rx;
  r.bytes_sent = tx;
  return r;
}

void Dump(const std::string& dir, const char* name, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (f == nullptr) return;
  // Mode byte 0: the file as it stands (see data_file_fuzz.cc).
  std::fputc(0, f);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wanmeter;
  if (argc != 2) return 2;
  std::string dir = argv[1];
  platform::sim::SimMachine machine;
  UsageStore store(machine.env());
  store.SetDirectory(L"/seed");

  SaveToday(&store, Day(2026, 12, 22, 123456789, 2345678));
  Dump(dir, "today", machine.files().FileBytes(store.today_file_path()));

  HistoryList list(machine.memory());
  list.Append(Day(2026, 12, 19, 1000, 200));
  list.Append(Day(2026, 12, 21, 5000000, 70000));
  list.Append(Day(2026, 12, 20, 0, 0));
  SaveHistory(list, &store);
  Dump(dir, "history", machine.files().FileBytes(store.history_file_path()));

  const std::uint8_t payload[] = {1, 2, 3};
  WriteDataFile(machine.env(), L"/seed/plain", payload, sizeof payload, nullptr);
  Dump(dir, "plain", machine.files().FileBytes(L"/seed/plain"));

  std::vector<std::uint8_t> empty = machine.files().FileBytes(L"/seed/plain");
  empty.resize(60);
  Dump(dir, "truncated", empty);
  return 0;
}

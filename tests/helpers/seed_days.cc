// Writes a fixed history and today file into a directory, the same bytes on
// every system, so that the host's views of Linux and Windows can be held to
// the same expected output. Given a date and two counters, the today file
// holds that day instead, for a test that needs today's own figures.
// Usage: wanmeter_test_seed DIR [YYYY-MM-DD RECEIVED SENT]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/helpers/test_util.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<DayUsageRecord>& records) {
  using wanmeter::testing::BuildContainer;
  using wanmeter::testing::RecordBytes;
  const std::vector<std::uint8_t> file =
      BuildContainer(RecordBytes(records), {.scramble_flag = 1, .key = 0x42});
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 5) {
    std::fprintf(stderr, "usage: wanmeter_test_seed DIR [YYYY-MM-DD RECEIVED SENT]\n");
    return 2;
  }
  using wanmeter::testing::MakeRecord;
  const std::string dir = argv[1];
  // Days across a year's end, two months and a cycle boundary, with sizes
  // beyond 32 bits and a day of nothing but sent traffic.
  const std::vector<DayUsageRecord> history = {
      MakeRecord(2025, 12, 30, 1500000000ull, 120000000ull),
      MakeRecord(2025, 12, 31, 6442450944ull, 734003200ull),
      MakeRecord(2026, 1, 1, 0, 5000),
      MakeRecord(2026, 1, 14, 987654321ull, 12345678ull),
      MakeRecord(2026, 1, 15, 300000000ull, 40000000ull),
      MakeRecord(2026, 2, 2, 77777777777ull, 1111111111ull),
  };
  std::vector<DayUsageRecord> today = {MakeRecord(2026, 2, 3, 52428800ull, 1048576ull)};
  if (argc == 5) {
    int year = 0, month = 0, day = 0;
    if (std::sscanf(argv[2], "%d-%d-%d", &year, &month, &day) != 3) return 2;
    today = {MakeRecord(year, month, day, std::strtoull(argv[3], nullptr, 10),
                        std::strtoull(argv[4], nullptr, 10))};
  }
  if (!WriteFile(dir + "/netmonmballday.dat", history) || !WriteFile(dir + "/netmonmbtoday.dat", today)) {
    std::fprintf(stderr, "wanmeter_test_seed: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

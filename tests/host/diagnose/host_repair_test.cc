// `wanmeter repair` on data files that the store's writer wrote and a test
// then damaged, kept aside under the names the tray gives them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "host/common/format.h"
#include "platform/linux/platform.h"
#include "store/data_file.h"
#include "store/usage_files.h"
#include "tests/module/abi_host.h"
#include "tests/host/host_process.h"

namespace wanmeter {
namespace {

using testing::HostRun;
using testing::LocalDate;
using testing::TempDir;

using Files = std::map<std::string, std::vector<std::uint8_t>>;

// A day `days_back` before today, with the given figures.
DayUsageRecord Day(int days_back, std::uint64_t received, std::uint64_t sent) {
  DayUsageRecord r = {};
  r.size = kDayUsageRecordSize;
  r.date = LocalDate(days_back, 9);
  r.bytes_received = received;
  r.bytes_sent = sent;
  return r;
}

// `record` under the meter's tag `tag`.
DayUsageRecord Tagged(DayUsageRecord record, std::uint32_t tag) {
  std::memcpy(record.reserved, &tag, sizeof record.reserved);
  return record;
}

bool SameDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

std::string DateText(const SYSTEMTIME& d) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", unsigned{d.wYear}, unsigned{d.wMonth}, unsigned{d.wDay});
  return text;
}

class RepairTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::wstring WidePath(const std::string& name) const {
    std::string path = Path(name);
    return std::wstring(path.begin(), path.end());
  }

  // Writes `records` as the data file `name` with the store's writer,
  // scrambled with the meter's key unless `plain`.
  void Write(const std::string& name, const std::vector<DayUsageRecord>& records, bool plain = false) {
    std::vector<std::uint8_t> payload = testing::RecordBytes(records);
    ASSERT_TRUE(WriteDataFile(platform_.env(), WidePath(name).c_str(), payload.data(),
                              static_cast<std::uint32_t>(payload.size()), plain ? nullptr : &kScrambleKey)
                    .ok());
  }
  // Writes a file with the store's writer, then lets `damage` change its
  // bytes as a disk or a crash would.
  template <typename Damage>
  void WriteDamaged(const std::string& name, const std::vector<DayUsageRecord>& records, Damage damage,
                    bool plain = false) {
    Write(name, records, plain);
    std::vector<std::uint8_t> bytes = Contents(name);
    damage(&bytes);
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<std::uint8_t> Contents(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every file beside the module and its content; what is not a file is
  // listed empty.
  Files Snapshot() const {
    Files files;
    for (const std::string& name : dir_.List()) {
      struct stat st;
      if (name == "wanmeter.so" || ::lstat(Path(name).c_str(), &st) != 0) continue;
      files[name] = S_ISREG(st.st_mode) ? Contents(name) : std::vector<std::uint8_t>{};
    }
    return files;
  }

  // The history as the store's reader reads it.
  std::vector<DayUsageRecord> History() {
    DataFileImage image;
    EXPECT_TRUE(ReadDataFile(platform_.env(), &image, WidePath("netmonmballday.dat").c_str()).ok())
        << "the history is not a sound data file";
    std::vector<DayUsageRecord> records(image.payload_length() / sizeof(DayUsageRecord));
    if (!records.empty())
      std::memcpy(records.data(), image.payload(), records.size() * sizeof(DayUsageRecord));
    return records;
  }

  // Removes every file but the module's.
  void Clear() {
    for (const std::string& name : dir_.List()) {
      if (name != "wanmeter.so") ::unlink(Path(name).c_str());
    }
  }

  HostRun Repair() {
    HostRun run = testing::RunHost({"--module", module_.path(), "repair"});
    EXPECT_TRUE(run.ended) << "repair hung";
    return run;
  }

  TempDir dir_;
  testing::ModuleHost module_{dir_};
  platform::linux_backend::LinuxPlatform platform_;
};

void ExpectDays(const std::vector<DayUsageRecord>& history, const std::vector<DayUsageRecord>& expected) {
  ASSERT_EQ(history.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(DateText(expected[i].date));
    EXPECT_TRUE(SameDay(history[i].date, expected[i].date)) << DateText(history[i].date);
    EXPECT_EQ(history[i].size, kDayUsageRecordSize);
    EXPECT_EQ(history[i].bytes_received, expected[i].bytes_received);
    EXPECT_EQ(history[i].bytes_sent, expected[i].bytes_sent);
  }
}

TEST_F(RepairTest, RecoversThePlausibleRecordsOfEveryKindOfDamageAndDeletesNothing) {
  Write("netmonmballday.dat", {Day(20, 500, 50), Day(19, 100, 10)});
  // The header's magic flipped; one of its days the history holds, with a
  // larger figure sent.
  WriteDamaged("netmonmballday.dat.damaged-20260301-101500",
               {Day(10, 1000, 1), Day(9, 1000, 2), Day(20, 400, 80)},
               [](std::vector<std::uint8_t>* b) { (*b)[1] ^= 0x01; });
  // Cut in the third record.
  WriteDamaged("netmonmballday.dat.damaged-20260302-080000", {Day(8, 8, 8), Day(7, 7, 7), Day(6, 6, 6)},
               [](std::vector<std::uint8_t>* b) { b->resize(60 + 2 * 40 + 13); });
  // Bytes behind the payload, and a name with a suffix that an earlier
  // repair gave a second file kept aside in the same second.
  WriteDamaged("netmonmballday.dat.damaged-20260303-080000-1", {Day(5, 5, 5)},
               [](std::vector<std::uint8_t>* b) { b->insert(b->end(), 17, 0x5A); });
  // A header size field that no reader takes.
  WriteDamaged("netmonmballday.dat.damaged-20260304-080000", {Day(4, 4, 4), Day(3, 3, 3)},
               [](std::vector<std::uint8_t>* b) { (*b)[4] = 100; });
  // A today file written plain, its checksum broken.
  WriteDamaged(
      "netmonmbtoday.dat.damaged-20260305-080000", {Day(2, 77, 7)},
      [](std::vector<std::uint8_t>* b) { (*b)[24] ^= 0xFF; }, /*plain=*/true);
  // A record with a bad size field in front of a good one, and records no
  // meter could have written: a day to come, a 13th month, a year too early.
  DayUsageRecord to_come = Day(-3, 1, 1), thirteenth = Day(30, 1, 1), too_early = Day(30, 1, 1);
  thirteenth.date.wMonth = 13;
  too_early.date.wYear = 1999;
  WriteDamaged("netmonmballday.dat.damaged-20260306-080000",
               {Day(15, 15, 15), Day(14, 14, 14), to_come, thirteenth, too_early},
               [](std::vector<std::uint8_t>* b) { (*b)[60] ^= 0x01; });
  // A name of another kind, which repair leaves alone.
  Write("netmonmballday.dat.old", {Day(40, 40, 40)});
  const Files before = Snapshot();

  HostRun run = Repair();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ExpectDays(History(),
             {Day(20, 500, 80), Day(19, 100, 10), Day(14, 14, 14), Day(10, 1000, 1), Day(9, 1000, 2),
              Day(8, 8, 8), Day(7, 7, 7), Day(5, 5, 5), Day(4, 4, 4), Day(3, 3, 3), Day(2, 77, 7)});
  const std::string d10 = DateText(LocalDate(10)), d9 = DateText(LocalDate(9)), d20 = DateText(LocalDate(20));
  EXPECT_NE(run.out.find("netmonmballday.dat.damaged-20260301-101500: 3 records of 3 days (" + d20 + ", " +
                         d10 + " to " + d9 +
                         "): 2 added, 1 already held (1 of them with larger figures taken)\n"
                         "  kept as netmonmballday.dat.recovered-20260301-101500\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("netmonmballday.dat.damaged-20260302-080000: 2 records of 2 days"),
            std::string::npos);
  EXPECT_NE(run.out.find("netmonmballday.dat.damaged-20260306-080000: 1 record of 1 day (" +
                         DateText(LocalDate(14)) + "): 1 added, 0 already held\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("netmonmbtoday.dat.damaged-20260305-080000: 1 record of 1 day"), std::string::npos);
  EXPECT_NE(run.out.find("now holds 11 days"), std::string::npos) << run.out;

  // Each file kept aside is marked recovered and keeps its bytes; nothing
  // is gone, and only the history was written.
  Files after = Snapshot();
  for (const auto& [name, bytes] : before) {
    SCOPED_TRACE(name);
    std::string kept = name;
    if (std::size_t at = kept.find(".damaged-"); at != std::string::npos) {
      kept.replace(at, 9, ".recovered-");
      EXPECT_EQ(after.count(name), 0u);
    }
    ASSERT_EQ(after.count(kept), 1u);
    if (kept != "netmonmballday.dat") {
      EXPECT_EQ(after[kept], bytes);
    }
  }
  EXPECT_EQ(after.size(), before.size());

  // A second repair finds nothing more.
  const std::vector<std::uint8_t> history = Contents("netmonmballday.dat");
  HostRun again = Repair();
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("nothing to recover"), std::string::npos) << again.out;
  EXPECT_EQ(Contents("netmonmballday.dat"), history);
  EXPECT_EQ(Snapshot(), after);
}

// Goal: repair names its files as the tray does, the next free name after a
// taken one, and never over a file that is there.
TEST_F(RepairTest, ARecoveredNameThatIsTakenGetsTheNextFreeOne) {
  Write("netmonmballday.dat", {Day(20, 500, 50)});
  WriteDamaged("netmonmballday.dat.damaged-20260301-101500", {Day(10, 10, 1)},
               [](std::vector<std::uint8_t>* b) { (*b)[1] ^= 0x01; });
  Write("netmonmballday.dat.recovered-20260301-101500", {Day(30, 3, 3)});
  const std::vector<std::uint8_t> taken = Contents("netmonmballday.dat.recovered-20260301-101500");

  HostRun run = Repair();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  kept as netmonmballday.dat.recovered-20260301-101500-2\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(Contents("netmonmballday.dat.recovered-20260301-101500"), taken);
  EXPECT_EQ(Snapshot().count("netmonmballday.dat.recovered-20260301-101500-2"), 1u);
  EXPECT_EQ(Snapshot().count("netmonmballday.dat.damaged-20260301-101500"), 0u);
}

// Goal: the tray may keep aside a copy of days the history holds already;
// merging it never counts a day twice.
TEST_F(RepairTest, DaysTheHistoryHoldsAreNeverAddedTwice) {
  Write("netmonmballday.dat", {Day(3, 300, 30), Day(2, 200, 20)});
  WriteDamaged("netmonmballday.dat.damaged-20260301-101500", {Day(3, 300, 30), Day(2, 200, 20)},
               [](std::vector<std::uint8_t>* b) { (*b)[85] ^= 0x04; });  // day 3's bytes received
  WriteDamaged("netmonmbtoday.dat.damaged-20260301-101500", {Day(2, 150, 25)},
               [](std::vector<std::uint8_t>* b) { (*b)[0] = 0; });
  const std::vector<std::uint8_t> flipped = Contents("netmonmballday.dat.damaged-20260301-101500");

  HostRun run = Repair();
  EXPECT_EQ(run.status, 0) << run.err;
  // Day 3's flipped counter is larger, so it is taken; day 2 takes the
  // larger figure of each direction from its two copies.
  DayUsageRecord day3;
  std::memcpy(&day3, flipped.data() + 60, sizeof day3);
  for (std::uint8_t* p = reinterpret_cast<std::uint8_t*>(&day3);
       p < reinterpret_cast<std::uint8_t*>(&day3 + 1); ++p) {
    *p ^= kScrambleKey;
  }
  ASSERT_GT(day3.bytes_received, 300u);
  ExpectDays(History(), {Day(3, day3.bytes_received, 30), Day(2, 200, 25)});
  EXPECT_NE(run.out.find("netmonmballday.dat.damaged-20260301-101500: 2 records of 2 days"),
            std::string::npos);
  EXPECT_NE(run.out.find("0 added, 2 already held (1 of them with larger figures taken)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("netmonmbtoday.dat.damaged-20260301-101500: 1 record of 1 day (" +
                         DateText(LocalDate(2)) + "): 0 added, 1 already held (1 of them"),
            std::string::npos)
      << run.out;

  // The same days kept aside once more change nothing.
  const std::vector<std::uint8_t> history = Contents("netmonmballday.dat");
  WriteDamaged("netmonmballday.dat.damaged-20260302-090000", {Day(3, 300, 30), Day(2, 200, 20)},
               [](std::vector<std::uint8_t>* b) { b->push_back(0); });
  HostRun again = Repair();
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("0 added, 2 already held\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("is unchanged: it held every day recovered"), std::string::npos) << again.out;
  EXPECT_EQ(Contents("netmonmballday.dat"), history);
}

TEST_F(RepairTest, TheHistoryKeepsTheNewest1000Days) {
  std::vector<DayUsageRecord> full;
  for (int back = 1000; back >= 1; --back) full.push_back(Day(back, 1, 1));
  Write("netmonmballday.dat", full);
  WriteDamaged("netmonmbtoday.dat.damaged-20260301-101500", {Day(0, 9, 9)},
               [](std::vector<std::uint8_t>* b) { (*b)[45] ^= 1; });
  WriteDamaged("netmonmballday.dat.damaged-20260301-101500", {Day(1005, 5, 5)},
               [](std::vector<std::uint8_t>* b) { (*b)[45] ^= 1; });

  HostRun run = Repair();
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<DayUsageRecord> history = History();
  ASSERT_EQ(history.size(), kMaxHistoryRecords);
  EXPECT_TRUE(SameDay(history.front().date, LocalDate(999)));
  EXPECT_TRUE(SameDay(history.back().date, LocalDate(0)));
  EXPECT_EQ(history.back().bytes_received, 9u);
  EXPECT_NE(run.out.find("2 of the earliest days are left out: the history keeps the newest 1000"),
            std::string::npos)
      << run.out;
}

TEST_F(RepairTest, ADamagedHistoryIsKeptAsideBeforeItsDaysComeBack) {
  WriteDamaged("netmonmballday.dat", {Day(3, 3, 3), Day(2, 2, 2)},
               [](std::vector<std::uint8_t>* b) { (*b)[50] ^= 0x80; });
  const std::vector<std::uint8_t> damaged = Contents("netmonmballday.dat");

  HostRun run = Repair();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("netmonmballday.dat is damaged (its checksum does not hold); kept aside as "
                         "netmonmballday.dat.damaged-"),
            std::string::npos)
      << run.out;
  ExpectDays(History(), {Day(3, 3, 3), Day(2, 2, 2)});
  Files after = Snapshot();
  ASSERT_EQ(after.size(), 2u);
  const auto kept = std::find_if(after.begin(), after.end(), [](const auto& file) {
    return file.first.rfind("netmonmballday.dat.recovered-", 0) == 0;
  });
  ASSERT_NE(kept, after.end());
  EXPECT_EQ(kept->second, damaged);
}

TEST_F(RepairTest, AHistoryThatAMeterHoldsIsWaitedForThenRepairFailsAndMarksNothing) {
  Write("netmonmballday.dat", {Day(3, 3, 3)});
  WriteDamaged("netmonmballday.dat.damaged-20260301-101500", {Day(2, 2, 2)},
               [](std::vector<std::uint8_t>* b) { (*b)[1] ^= 1; });
  const Files before = Snapshot();
  {
    // A reader keeps the history's save from replacing it.
    testing::HeldFile reader(Path("netmonmballday.dat"), false);
    ASSERT_TRUE(reader.holding());
    HostRun held = Repair();
    EXPECT_EQ(held.status, 1);
    EXPECT_NE(held.err.find("cannot write " + Path("netmonmballday.dat") + ": a meter holds it"),
              std::string::npos)
        << held.err;
    EXPECT_EQ(Snapshot(), before) << "a repair that could not write the history changed a file";
  }
  HostRun run = Repair();
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectDays(History(), {Day(3, 3, 3), Day(2, 2, 2)});
}

TEST_F(RepairTest, SaysWhatItCouldNotReadOrFindAndFails) {
  // A directory where the history belongs: repair cannot write over it.
  auto planted = std::make_unique<testing::Planted>(Path("netmonmballday.dat"));
  ASSERT_EQ(::mkdir(Path("netmonmballday.dat").c_str(), 0755), 0);
  WriteDamaged("netmonmballday.dat.damaged-20260301-101500", {Day(2, 2, 2)},
               [](std::vector<std::uint8_t>* b) { (*b)[1] ^= 1; });
  HostRun run = Repair();
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot read " + Path("netmonmballday.dat") + ": it is a directory, not a file"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Snapshot().count("netmonmballday.dat.damaged-20260301-101500"), 1u);
  planted.reset();

  // A file kept aside that cannot be read is named; the others are merged.
  // The tray keeps files aside by renaming them, so a link there is refused
  // as it stands and the days of the file it leads to are not taken.
  ASSERT_EQ(::mkfifo(Path("netmonmbtoday.dat.damaged-20260302-101500").c_str(), 0644), 0);
  Write("elsewhere.dat", {Day(5, 5, 5)});
  ASSERT_EQ(
      ::symlink(Path("elsewhere.dat").c_str(), Path("netmonmbtoday.dat.damaged-20260303-101500").c_str()), 0);
  run = Repair();
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot read netmonmbtoday.dat.damaged-20260302-101500: it is a FIFO, not a file"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find(
                "cannot read netmonmbtoday.dat.damaged-20260303-101500: it is a symbolic link, not a file"),
            std::string::npos)
      << run.err;
  ExpectDays(History(), {Day(2, 2, 2)});
  EXPECT_EQ(Snapshot().count("netmonmballday.dat.recovered-20260301-101500"), 1u);
  ::unlink(Path("netmonmbtoday.dat.damaged-20260302-101500").c_str());
  ::unlink(Path("netmonmbtoday.dat.damaged-20260303-101500").c_str());
}

// Goal: a today file kept aside and the day that the tray counted afresh
// after it carry two tags, and the day is their sum, after midnight as
// before it; the copies of one counting carry one tag and count once.
TEST_F(RepairTest, ADayCountedApartIsAddedToTheHistorysAndCopiesOfOneCountingCountOnce) {
  struct Case {
    const char* what;
    std::uint32_t history_tag;
    std::vector<std::uint32_t> kept_tags;
    std::uint64_t received, sent;
  };
  const Case cases[] = {
      {"kept aside, then counted afresh and rolled over", 2, {1}, 541680, 441680},
      {"two copies of the record kept aside", 2, {1, 1}, 541680, 441680},
      {"two countings kept aside", 3, {1, 2}, 1041680, 841680},
      {"a copy of the history's own counting", 1, {1}, 500000, 400000},
      {"records of older files, without tags", 0, {0}, 500000, 400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    Write("netmonmballday.dat", {Tagged(Day(1, 41680, 41680), c.history_tag)});
    int n = 0;
    for (std::uint32_t tag : c.kept_tags) {
      WriteDamaged("netmonmbtoday.dat.damaged-20260701-08000" + std::to_string(n++),
                   {Tagged(Day(1, 500000, 400000), tag)}, [](std::vector<std::uint8_t>* b) { (*b)[45] ^= 1; });
    }
    HostRun run = Repair();
    EXPECT_EQ(run.status, 0) << run.err;
    ExpectDays(History(), {Day(1, c.received, c.sent)});
    if (c.history_tag != c.kept_tags.front()) {
      EXPECT_NE(run.out.find("0 added, 1 already held (1 of them counted apart from the history's and added to "
                             "it)\n"),
                std::string::npos)
          << run.out;
      // The day keeps the history's tag, which the tray's next rollover
      // compares with its today file's.
      EXPECT_EQ(std::memcmp(History().front().reserved, &c.history_tag, 4), 0);
    }
  }
}

// Goal: a today file torn by a save (its first 88 bytes of one image, the
// rest of another) fails its checksum, and its record mixes two figures
// received; repair takes only the figures that a day can hold and names the
// others. A file whose checksum holds is taken as it is.
TEST_F(RepairTest, ARecordThatFailsItsChecksumGivesOnlyPlausibleFiguresAndTheDoubtedAreNamed) {
  Write("netmonmbtoday.dat", {Day(1, 500000, 400000)});
  const std::vector<std::uint8_t> first = Contents("netmonmbtoday.dat");
  Write("netmonmbtoday.dat", {Day(1, 0x0123456789ABCDEFull, 3000000)});
  std::vector<std::uint8_t> torn = Contents("netmonmbtoday.dat");
  std::copy(first.begin(), first.begin() + 88, torn.begin());
  ::unlink(Path("netmonmbtoday.dat").c_str());
  {
    std::ofstream out(Path("netmonmbtoday.dat.damaged-20260701-080000"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(torn.data()), static_cast<std::streamsize>(torn.size()));
  }
  const std::uint64_t torn_received = (0x0123456789ABCDEFull & 0xFFFFFFFF00000000ull) | 500000;
  // A history kept aside for a record of size 41, which its checksum holds:
  // even a day larger than the bound is taken from it.
  DayUsageRecord bad_size = Day(5, 1, 1);
  bad_size.size = 41;
  Write("netmonmballday.dat.damaged-20260701-080000", {Day(3, 200000000000000ull, 5), bad_size, Day(2, 7, 7)});

  HostRun run = Repair();
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectDays(History(), {Day(3, 200000000000000ull, 5), Day(2, 7, 7), Day(1, 0, 3000000)});
  const std::string shown = host::FormatBytes(torn_received);
  EXPECT_NE(run.out.find("netmonmbtoday.dat.damaged-20260701-080000: 1 record of 1 day (" +
                         DateText(LocalDate(1)) +
                         "): 1 added, 0 already held\n"
                         "  its checksum does not hold; doubted and not taken, as more than a 10 Gbit/s link "
                         "carries in a day: " +
                         DateText(LocalDate(1)) + " received " + shown + "\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("2 added, 0 already held\n  kept as netmonmballday.dat.recovered-"), std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace wanmeter

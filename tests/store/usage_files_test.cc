/*
 * Drives the loads and saves of the today file and the history file against a simulated machine
 * with its own files, clock, memory and streams. A typical test plants bytes or records, arms a
 * fault, runs a load or save, then checks the status, the caller's record or list, and the files
 * left behind. What a load does with a damaged file turns on the store's writes_data_files flag: a
 * meter that writes moves it aside under a dated name, one that does not leaves it in place. Many
 * expected numbers follow from the fixture's fixed clock and from the file layout, a 60-byte
 * header followed by 40-byte records.
 */
#include "store/usage_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/sim/sim_machine.h"
#include "store/data_file.h"
#include "tests/helpers/test_util.h"

namespace wanmeter {
namespace {

using platform::sim::MakeTime;
using testing::BuildContainer;
using testing::MakeRecord;
using testing::RecordBytes;

// gtest builds a new fixture for each test, so files, holds and armed faults do not carry over
// between tests. Within one test they do, which is why the loops over cases release holds and
// remove files before the next round.
class UsageFilesTest : public ::testing::Test {
 protected:
  // The fixed clock decides literals further down: a fresh record is dated day 4, hour 8, and a
  // file moved aside gets the suffix 20260504-083000. Changing the time here means changing those
  // too.
  UsageFilesTest() : store_(machine_.env()) {
    store_.SetDirectory(L"/apps/suite");
    machine_.clock().SetWallClock(MakeTime(2026, 5, 4, 8, 30));
  }

  std::wstring today() const { return store_.today_file_path(); }
  std::wstring history() const { return store_.history_file_path(); }
  platform::sim::SimFileSystem& files() { return machine_.files(); }

  // Plants a well-formed container, so a load is stopped only by the records themselves or by an
  // armed fault. The extra bytes go inside the payload, not after the container: one record with
  // 39 extra gives a payload of 79 bytes, which is one record and a remainder, and the file still
  // does not count as damaged.
  void PutRecords(const std::wstring& path, const std::vector<DayUsageRecord>& records,
                  std::size_t extra_bytes = 0) {
    std::vector<std::uint8_t> payload = RecordBytes(records);
    payload.resize(payload.size() + extra_bytes, 0xEE);
    files().SetFile(path, BuildContainer(payload, {.scramble_flag = 1, .key = 0x42}));
  }

  // The records of a data file, read independently of the store.
  std::vector<DayUsageRecord> FileRecords(const std::wstring& path) {
    DataFileImage image;
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only stand in a function that
    // returns void.
    EXPECT_TRUE(ReadDataFile(machine_.env(), &image, path.c_str()).ok());
    // The division drops a partial record at the end: a payload of 79 bytes gives 1 record.
    std::vector<DayUsageRecord> records(image.payload_length() / 40);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!records.empty()) std::memcpy(records.data(), image.payload(), records.size() * 40);
    return records;
  }

  static void ExpectSame(const DayUsageRecord& a, const DayUsageRecord& b) {
    // Compares the objects byte for byte, so the size field and the reserved bytes have to match
    // as well as the date and the counts.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  }

  // Has to stay declared before store_: members are built in declaration order, and the store is
  // constructed from this machine's environment.
  platform::sim::SimMachine machine_;
  UsageStore store_;
};

// A marker for the caller's side of a load: if it comes back byte for byte, the load wrote nothing
// to it. Its date and counts differ from all that the tests store, and the reserved 9 shows what a
// fresh record leaves in place.
DayUsageRecord Untouched() {
  DayUsageRecord r = MakeRecord(1999, 1, 2, 77, 88);
  r.reserved[0] = 9;
  return r;
}

TEST_F(UsageFilesTest, PathsLieInTheModuleDirectory) {
  EXPECT_EQ(today(), L"/apps/suite/netmonmbtoday.dat");
  EXPECT_EQ(history(), L"/apps/suite/netmonmballday.dat");
}

// A missing file is a success, not an error: the record gets the current time and zero counts, and
// the load itself creates no file.
TEST_F(UsageFilesTest, LoadTodayWithoutFileGivesAFreshRecord) {
  DayUsageRecord record = Untouched();
  ASSERT_TRUE(LoadToday(&record, &store_).ok());
  EXPECT_EQ(record.size, 40u);
  EXPECT_EQ(record.date.wYear, 2026);
  EXPECT_EQ(record.date.wDay, 4);
  EXPECT_EQ(record.date.wHour, 8);
  EXPECT_EQ(record.bytes_received, 0u);
  EXPECT_EQ(record.bytes_sent, 0u);
  EXPECT_EQ(record.reserved[0], 9);  // kept as the record had it
  EXPECT_FALSE(files().HasFile(today()));
}

// The damage a data file meets in practice, each a file that the reader
// refuses: a flipped byte, a file cut short, bytes left over at its end, a
// file too short for a header, and a format this meter does not know.
std::vector<std::pair<const char*, std::vector<std::uint8_t>>> DamagedFiles() {
  // The undamaged base is 60 + 3 * 40 = 180 bytes long; the cut, flipped and trailing variants are
  // each made from their own copy of it.
  const std::vector<std::uint8_t> good = BuildContainer(
      RecordBytes({MakeRecord(2026, 5, 1, 5), MakeRecord(2026, 5, 2, 6), MakeRecord(2026, 5, 3, 7)}),
      {.scramble_flag = 1, .key = 0x42});
  std::vector<std::uint8_t> flipped = good;
  // Offset 70 lies behind the 60-byte header, at byte 10 of the first record, so the header stays
  // as it was and only the payload is wrong.
  flipped[70] ^= 1;
  // Leaves 160 bytes: the header, two whole records and half of the third. The tests expect such a
  // file to be refused as a whole, not read for its two intact records.
  std::vector<std::uint8_t> cut(good.begin(), good.end() - 20);
  std::vector<std::uint8_t> trailing = good;
  trailing.insert(trailing.end(), 7, 0x5A);
  return {
      {"a flipped byte", flipped},
      {"a cut of 20 bytes", cut},
      {"7 trailing bytes", trailing},
      {"59 bytes", std::vector<std::uint8_t>(59, 0)},
      {"format version 2", BuildContainer(RecordBytes({MakeRecord(2026, 5, 3)}), {.version = 2})},
  };
}

TEST_F(UsageFilesTest, TheWriterMovesDamagedFilesAsideAndStartsAfresh) {
  store_.set_writes_data_files(true);
  for (const auto& [what, bytes] : DamagedFiles()) {
    SCOPED_TRACE(what);
    for (const std::wstring& path : {today(), history()}) {
      files().SetFile(path, bytes);
      DayUsageRecord record = Untouched();
      HistoryList list(machine_.memory());
      // The entry put in beforehand shows that a damaged history empties the list, rather than
      // merely adding nothing to it.
      ASSERT_TRUE(list.Append(MakeRecord(2026, 1, 1)));
      if (path == today()) {
        EXPECT_TRUE(LoadToday(&record, &store_).ok());
        EXPECT_EQ(record.date.wDay, 4);
        EXPECT_EQ(record.bytes_received, 0u);
      } else {
        EXPECT_TRUE(LoadHistory(&list, &store_).ok());
        EXPECT_TRUE(list.empty());
      }
      // Renamed beside itself with the local time, never deleted.
      const std::wstring aside = path + L".damaged-20260504-083000";
      // The load does not write the fresh record back, so the path stays vacant until a save fills
      // it.
      EXPECT_FALSE(files().HasFile(path));
      EXPECT_EQ(files().Paths(), std::vector<std::wstring>{aside});
      EXPECT_EQ(files().FileBytes(aside), bytes);
      // Frees the name for the next kind of damage. The clock stands still, so a name still taken
      // would send the next file to one ending in -2 and break the checks above.
      files().RemoveFile(aside);
    }
  }
}

TEST_F(UsageFilesTest, AMeterThatDoesNotWriteLeavesDamagedFilesWhereTheyAre) {
  // Goal: the UI side's loads (and every load before Start) give what a
  // damaged file gives, but neither delete nor move it.
  ASSERT_FALSE(store_.writes_data_files());
  for (const auto& [what, bytes] : DamagedFiles()) {
    SCOPED_TRACE(what);
    files().SetFile(today(), bytes);
    files().SetFile(history(), bytes);
    DayUsageRecord record = Untouched();
    EXPECT_TRUE(LoadToday(&record, &store_).ok());
    EXPECT_EQ(record.date.wDay, 4);
    EXPECT_EQ(record.bytes_received, 0u);
    HistoryList list(machine_.memory());
    ASSERT_TRUE(list.Append(MakeRecord(2026, 1, 1)));
    EXPECT_TRUE(LoadHistory(&list, &store_).ok());
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(files().FileBytes(today()), bytes);
    EXPECT_EQ(files().FileBytes(history()), bytes);
    // The comparison depends on order: netmonmballday sorts before netmonmbtoday.
    EXPECT_EQ(files().Paths(), (std::vector<std::wstring>{history(), today()}));
  }
}

TEST_F(UsageFilesTest, AsideNamesThatAreTakenAreNeverReplaced) {
  store_.set_writes_data_files(true);
  // With the clock standing still, the move aims at exactly this name first. As it and the -2 name
  // are both taken, the damaged file has to end up at -3, with the two older files unchanged.
  const std::wstring stem = history() + L".damaged-20260504-083000";
  files().SetFile(stem, {1});
  files().SetFile(stem + L"-2", {2});
  const std::vector<std::uint8_t> damaged(59, 3);
  files().SetFile(history(), damaged);
  HistoryList list(machine_.memory());
  EXPECT_TRUE(LoadHistory(&list, &store_).ok());
  EXPECT_EQ(files().FileBytes(stem), std::vector<std::uint8_t>{1});
  EXPECT_EQ(files().FileBytes(stem + L"-2"), std::vector<std::uint8_t>{2});
  EXPECT_EQ(files().FileBytes(stem + L"-3"), damaged);
  EXPECT_FALSE(files().HasFile(history()));
}

TEST_F(UsageFilesTest, ADamagedFileTheWriterCannotMoveCountsAsUnreadableForNow) {
  // Goal: while the UI side reads the damaged file, the writer can move it
  // nowhere; the load must then keep every save away from it.
  store_.set_writes_data_files(true);
  const std::vector<std::uint8_t> damaged = DamagedFiles()[0].second;
  for (const std::wstring& path : {today(), history()}) {
    files().SetFile(path, damaged);
    // A reader's hold lets the load see the bytes and find the damage but blocks the rename. The
    // load then reports failure and changes neither the record nor the list, where a completed
    // move would give a fresh record or an empty list.
    files().HoldForReading(path);
    DayUsageRecord record = Untouched();
    HistoryList list(machine_.memory());
    ASSERT_TRUE(list.Append(MakeRecord(2026, 1, 1)));
    // The conditional runs only the load that belongs to this path; the record or list of the
    // other one is untouched in any case.
    int result = (path == today() ? LoadToday(&record, &store_) : LoadHistory(&list, &store_)).ok() ? 1 : 0;
    EXPECT_EQ(result, 0);
    ExpectSame(record, Untouched());
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(files().FileBytes(path), damaged);
    files().Unhold(path);
    // Nothing of the failure sticks: once the hold is gone, the same load moves the file aside and
    // succeeds.
    result = (path == today() ? LoadToday(&record, &store_) : LoadHistory(&list, &store_)).ok() ? 1 : 0;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(files().FileBytes(path + L".damaged-20260504-083000"), damaged);
  }
}

TEST_F(UsageFilesTest, TheWriterKeepsAHistoryAsideWhoseReadingEndsAtABadRecord) {
  DayUsageRecord bad = MakeRecord(2026, 5, 3, 3);
  bad.size = 7;
  // Reading takes records up to the first whose size is not 40. May 2 and May 1 are taken, the
  // record of size 7 ends the run, and the good April 30 record behind it is not reached. A later
  // save of the list would lose it, so the writer has to keep the whole file.
  const std::vector<DayUsageRecord> cut_short = {MakeRecord(2026, 5, 2, 2), MakeRecord(2026, 5, 1, 1), bad,
                                                 MakeRecord(2026, 4, 30, 9)};
  const std::wstring aside = history() + L".damaged-20260504-083000";
  // The leading run is read alike by a meter that writes and one that does not. Only the writer
  // must also set the file aside, and when a reader's hold prevents that, the load fails and adds
  // nothing, so listed is 0.
  struct Case {
    const char* what;
    bool writer;
    bool held;
    int result;
    std::size_t listed;  // besides the one record the list held before
    bool kept_aside;
  } cases[] = {
      {"a meter that does not write", false, false, 1, 2, false},
      {"the writer", true, false, 1, 2, true},
      {"the writer, while a reader holds the file", true, true, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_.set_writes_data_files(c.writer);
    // Planted anew for each case, because the writer's case replaces the file with its two leading
    // records.
    PutRecords(history(), cut_short);
    const std::vector<std::uint8_t> original = files().FileBytes(history());
    if (c.held) files().HoldForReading(history());
    HistoryList list(machine_.memory());
    ASSERT_TRUE(list.Append(MakeRecord(2026, 5, 9)));
    EXPECT_EQ(LoadHistory(&list, &store_).ok() ? 1 : 0, c.result);
    EXPECT_EQ(list.size(), 1 + c.listed);
    if (c.listed != 0) {
      // The list is sorted by date although the file has May 2 first; the May 9 entry from before
      // the load sorts last.
      EXPECT_EQ(list[0].date.wDay, 1);
      EXPECT_EQ(list[1].date.wDay, 2);
    }
    if (c.held) files().Unhold(history());
    if (c.kept_aside) {
      // Every byte aside for repair; in the file's place what readers took
      // from it.
      EXPECT_EQ(files().FileBytes(aside), original);
      std::vector<DayUsageRecord> left = FileRecords(history());
      ASSERT_EQ(left.size(), 2u);
      // The replacement keeps the order of the file, May 2 before May 1. Sorting takes place in
      // the list only.
      ExpectSame(left[0], cut_short[0]);
      ExpectSame(left[1], cut_short[1]);
      // The replacement holds nothing beyond its good records, so loading it must not set a second
      // file aside; the list of paths below would show one.
      HistoryList again(machine_.memory());
      EXPECT_TRUE(LoadHistory(&again, &store_).ok());
      EXPECT_EQ(again.size(), 2u);
      EXPECT_EQ(files().Paths(), (std::vector<std::wstring>{history(), aside}));
      files().RemoveFile(aside);
    } else {
      EXPECT_EQ(files().FileBytes(history()), original);
      EXPECT_EQ(files().Paths(), std::vector<std::wstring>{history()});
    }
  }
}

TEST_F(UsageFilesTest, TheWriterKeepsNothingAsideForWhatNoReaderWouldLose) {
  // Bytes at the end that make no record, and a history that ends where its
  // records end, hold nothing that a save would drop.
  store_.set_writes_data_files(true);
  DayUsageRecord bad = MakeRecord(2026, 5, 3, 3);
  bad.size = 0;
  PutRecords(history(), {MakeRecord(2026, 5, 1, 1)}, 39);
  HistoryList list(machine_.memory());
  EXPECT_TRUE(LoadHistory(&list, &store_).ok());
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(files().Paths(), std::vector<std::wstring>{history()});

  // A history whose first record is bad goes aside whole, and nothing takes
  // its place: no reader took anything from it.
  PutRecords(history(), {bad, MakeRecord(2026, 5, 1, 1)});
  const std::vector<std::uint8_t> original = files().FileBytes(history());
  // Drops the record of the load above, so that an empty list afterwards shows that this load
  // added nothing.
  list.Clear();
  EXPECT_TRUE(LoadHistory(&list, &store_).ok());
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(files().Paths(), std::vector<std::wstring>{history() + L".damaged-20260504-083000"});
  EXPECT_EQ(files().FileBytes(history() + L".damaged-20260504-083000"), original);
}

// Each of these faults must fail the load and leave the caller's record and list as they were.
// Damage is treated differently: there the load succeeds with a fresh record or an empty list.
TEST_F(UsageFilesTest, FilesThatCannotBeReadNowAreLeftAlone) {
  PutRecords(today(), {MakeRecord(2026, 5, 3, 5)});
  PutRecords(history(), {MakeRecord(2026, 5, 1, 5)});
  const auto today_bytes = files().FileBytes(today());
  const auto history_bytes = files().FileBytes(history());

  // Another process writing, a read that fails, no memory for the image,
  // and a short read: none of them is damage.
  for (int fault = 0; fault < 4; ++fault) {
    SCOPED_TRACE(fault);
    for (const std::wstring& path : {today(), history()}) {
      DayUsageRecord record = Untouched();
      HistoryList list(machine_.memory());
      ASSERT_TRUE(list.Append(MakeRecord(2020, 1, 1)));
      if (fault == 0) files().HoldForWriting(path);
      if (fault == 1) files().FailNextRead(platform::kErrorReadFault);
      // Armed only after the Append above, which needs a block of its own; armed earlier, the
      // failure would hit that call instead of the load.
      if (fault == 2) machine_.memory().FailNextAllocation();
      if (fault == 3) files().ShortenNextRead(10);
      int result = (path == today() ? LoadToday(&record, &store_) : LoadHistory(&list, &store_)).ok() ? 1 : 0;
      EXPECT_EQ(result, 0);
      ExpectSame(record, Untouched());
      EXPECT_EQ(list.size(), 1u);
      if (fault == 0) files().Unhold(path);
    }
    EXPECT_EQ(files().FileBytes(today()), today_bytes);
    EXPECT_EQ(files().FileBytes(history()), history_bytes);
  }
  // Two faults, the failed and the shortened read, each fire once per path, which makes 4. Holds
  // are not counted here, and the refused allocations, also one per path, have their own counter.
  EXPECT_EQ(files().faults_fired(), 4);
  EXPECT_EQ(machine_.memory().failed_allocations(), 2);
}

TEST_F(UsageFilesTest, ShortReadAfterAnEarlierDamagedLoadDeletesNothing) {
  // Goal: an earlier damaged load must not make a readable file look
  // damaged when a later read merely comes back short.
  files().SetFile(today(), std::vector<std::uint8_t>(10, 0));
  DayUsageRecord record = Untouched();
  // Leaves a length error behind before the loads. The short read below must report end of file,
  // so a code left over from earlier may not decide whether a file counts as damaged.
  platform::SetLastErrorCode(platform::kErrorBadLength);
  ASSERT_TRUE(LoadToday(&record, &store_).ok());  // damaged: a fresh record
  // This meter does not write, so the damaged file is still in place and is simply overwritten
  // here with a readable one.
  PutRecords(today(), {MakeRecord(2026, 5, 3, 5)});
  files().ShortenNextRead(20);
  const platform::Status load = LoadToday(&record, &store_);
  EXPECT_EQ(load.code(), platform::kErrorHandleEof);
  EXPECT_FALSE(load.IsDamaged());
  EXPECT_TRUE(files().HasFile(today()));
  // Shows that the short read really took place, so the status above comes from it and not from
  // some other failure.
  EXPECT_EQ(files().faults_fired(), 1);
}

// The today file may hold several records, and the load takes the last one before the first bad or
// partial one. When not even the first is good, the load still succeeds but leaves the caller's
// record alone, unlike a missing or damaged file, which gives a fresh record.
TEST_F(UsageFilesTest, TodayPayloadRecordsKeepTheLastGoodOfTheLeadingRun) {
  DayUsageRecord first = MakeRecord(2026, 5, 3, 1, 2);
  DayUsageRecord second = MakeRecord(2026, 5, 4, 3, 4);
  DayUsageRecord bad = MakeRecord(2026, 5, 5, 9, 9);
  bad.size = 0;
  DayUsageRecord too_big = MakeRecord(2026, 5, 5, 9, 9);
  too_big.size = 41;
  // In the second case the run is first, bad, second: it ends at the bad record, so the result is
  // first, even though a good record follows.
  struct Case {
    const char* what;
    std::vector<DayUsageRecord> records;
    std::size_t extra;
    bool expect_untouched;
    DayUsageRecord expected;
  } cases[] = {
      {"two good records", {first, second}, 0, false, second},
      {"second has size 0", {first, bad, second}, 0, false, first},
      {"partial record at the end", {first}, 39, false, first},
      {"first has size 41", {too_big, second}, 0, true, {}},
      {"empty payload", {}, 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutRecords(today(), c.records, c.extra);
    DayUsageRecord record = Untouched();
    EXPECT_TRUE(LoadToday(&record, &store_).ok());
    ExpectSame(record, c.expect_untouched ? Untouched() : c.expected);
    EXPECT_TRUE(files().HasFile(today()));
  }
  // 39 bytes alone are no record.
  files().SetFile(today(), BuildContainer(std::vector<std::uint8_t>(39, 1)));
  DayUsageRecord record = Untouched();
  EXPECT_TRUE(LoadToday(&record, &store_).ok());
  ExpectSame(record, Untouched());
}

// The two loads take the same stream faults differently. The today load succeeds with whatever
// whole records it got, possibly none; the history load fails and leaves the list as it was.
TEST_F(UsageFilesTest, StreamFaultsOnLoad) {
  PutRecords(today(), {MakeRecord(2026, 5, 3, 1), MakeRecord(2026, 5, 4, 2)});
  PutRecords(history(), {MakeRecord(2026, 5, 1, 1), MakeRecord(2026, 5, 2, 2)});
  auto& streams = machine_.streams();

  DayUsageRecord record = Untouched();
  streams.FailNextStreamCreation();
  EXPECT_TRUE(LoadToday(&record, &store_).ok());
  ExpectSame(record, Untouched());
  streams.LimitNextStream(50);  // takes the first record and a part
  EXPECT_TRUE(LoadToday(&record, &store_).ok());
  ExpectSame(record, MakeRecord(2026, 5, 3, 1));

  HistoryList list(machine_.memory());
  ASSERT_TRUE(list.Append(MakeRecord(2020, 1, 1)));
  streams.FailNextStreamCreation();
  EXPECT_FALSE(LoadHistory(&list, &store_).ok());
  EXPECT_EQ(list.size(), 1u);
  // 50 bytes hold one whole record of the two, yet the history load does not keep that part: a
  // shortened list that was saved later would drop the rest.
  streams.LimitNextStream(50);
  EXPECT_FALSE(LoadHistory(&list, &store_).ok());
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(streams.faults_fired(), 4);
}

TEST_F(UsageFilesTest, HistoryLoadsSortedAndAppended) {
  PutRecords(history(), {MakeRecord(2026, 5, 3, 3), MakeRecord(2026, 5, 1, 1), MakeRecord(2026, 5, 2, 2)},
             10);
  HistoryList list(machine_.memory());
  // Shares its date with a record in the file. Loading does not merge the two, so May 2 appears
  // twice in the sorted list of four.
  ASSERT_TRUE(list.Append(MakeRecord(2026, 5, 2, 20)));
  ASSERT_TRUE(LoadHistory(&list, &store_).ok());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].date.wDay, 1);
  EXPECT_EQ(list[1].date.wDay, 2);
  EXPECT_EQ(list[2].date.wDay, 2);
  EXPECT_EQ(list[3].date.wDay, 3);

  // With no file the list ends empty.
  files().RemoveFile(history());
  EXPECT_TRUE(LoadHistory(&list, &store_).ok());
  EXPECT_TRUE(list.empty());

  // A first record that is no good record: nothing appended, result 1.
  DayUsageRecord bad = MakeRecord(2026, 5, 9);
  bad.size = 7;
  PutRecords(history(), {bad, MakeRecord(2026, 5, 1)});
  ASSERT_TRUE(list.Append(MakeRecord(2026, 5, 8)));
  ASSERT_TRUE(list.Append(MakeRecord(2026, 5, 7)));
  EXPECT_TRUE(LoadHistory(&list, &store_).ok());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].date.wDay, 7);  // sorted all the same
}

TEST_F(UsageFilesTest, HistoryListThatCannotGrowStopsUnsorted) {
  std::vector<DayUsageRecord> records;
  // 28 records outgrow the list's first block of 16, and writing the days in descending order
  // makes it visible whether the sort ran.
  for (int day = 28; day >= 1; --day) records.push_back(MakeRecord(2026, 4, day));
  PutRecords(history(), records);
  HistoryList list(machine_.memory());
  // Image, stream block, the list's first block of 16: the next growth fails.
  machine_.memory().FailAllocationAfter(3);
  EXPECT_FALSE(LoadHistory(&list, &store_).ok());
  EXPECT_EQ(machine_.memory().failed_allocations(), 1);
  // This failure comes in the middle of appending, and what was already added stays: 16 records,
  // from day 28 down to day 28 - 15 = 13. A caller has to go by the status, not by the list being
  // non-empty.
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list[0].date.wDay, 28);  // file order, unsorted
  EXPECT_EQ(list[15].date.wDay, 13);
}

// The save stores size 40 whatever the caller's record says, and does so without changing that
// record, whose size remains 0 here.
TEST_F(UsageFilesTest, SaveTodayStoresSize40AndKeepsTheCallersRecord) {
  DayUsageRecord record = MakeRecord(2026, 5, 4, 123, 456);
  record.size = 0;
  record.reserved[2] = 0x5C;
  ASSERT_TRUE(SaveToday(&store_, record).ok());
  EXPECT_EQ(record.size, 0u);
  std::vector<DayUsageRecord> stored = FileRecords(today());
  ASSERT_EQ(stored.size(), 1u);
  DayUsageRecord expected = record;
  expected.size = 40;
  ExpectSame(stored[0], expected);
  // The file is 100 bytes, scrambled with the meter's key.
  std::vector<std::uint8_t> bytes = files().FileBytes(today());
  // The 60-byte header and one 40-byte record. The two offsets checked next, 40 and 44, therefore
  // lie in the header, not in the record.
  EXPECT_EQ(bytes.size(), 100u);
  EXPECT_EQ(bytes[40], 1);
  EXPECT_EQ(bytes[44], kScrambleKey);

  DayUsageRecord loaded = {};
  ASSERT_TRUE(LoadToday(&loaded, &store_).ok());
  ExpectSame(loaded, expected);
}

TEST_F(UsageFilesTest, SaveFailuresLeaveTheFileAsItWas) {
  PutRecords(today(), {MakeRecord(2026, 5, 3, 5)});
  PutRecords(history(), {MakeRecord(2026, 5, 1, 5)});
  const auto today_bytes = files().FileBytes(today());
  const auto history_bytes = files().FileBytes(history());
  HistoryList list(machine_.memory());
  ASSERT_TRUE(list.Append(MakeRecord(2026, 5, 2)));
  auto& streams = machine_.streams();

  // The history goes through a staging stream; the today file's one record
  // is written as it lies in memory, so only the file's faults reach it.
  struct Case {
    const char* name;
    bool history_file;
    std::function<void()> fault;
  } cases[] = {
      {"no stream for the history", true, [&] { streams.FailNextStreamCreation(); }},
      {"a stream that takes 39 bytes of the history", true, [&] { streams.LimitNextStream(39); }},
      {"a reader holds the history", true, [&] { files().HoldForReading(history()); }},
      {"a reader holds the today file", false, [&] { files().HoldForReading(today()); }},
      {"the today file's staged write fails", false,
       [&] { files().FailNextStagedWrite(platform::kErrorDiskFull); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case table holds closures, so each fault is armed only now, right before its own save,
    // and cannot hit that of another case.
    c.fault();
    const platform::Status result =
        c.history_file ? SaveHistory(list, &store_) : SaveToday(&store_, MakeRecord(2026, 5, 4, 1));
    EXPECT_FALSE(result.ok());
    // Runs for the stream and write faults as well, where nothing was held; only the two reader
    // cases depend on it.
    files().Unhold(c.history_file ? history() : today());
  }
  // The two stream cases account for 2 faults and the staged write for 1. The limit of 39 bytes is
  // one short of the list's single record; the readers' holds are not counted as faults.
  EXPECT_EQ(streams.faults_fired(), 2);
  EXPECT_EQ(files().faults_fired(), 1);
  EXPECT_EQ(files().FileBytes(today()), today_bytes);
  EXPECT_EQ(files().FileBytes(history()), history_bytes);
  // Failed saves must give back whatever they allocated on the way.
  EXPECT_EQ(machine_.memory().live_allocations(), 1u);  // the list's own block
}

// With 0, the very next allocation would fail, and the next stream creation is refused too. Both
// counters staying at 0 afterwards proves that the save never asked for either, which a successful
// result alone would not show.
TEST_F(UsageFilesTest, TheTodaySaveNeedsNeitherMemoryNorAStream) {
  // Goal: the save of each cycle with traffic touches no heap; with every
  // allocation and stream refused it still writes the same bytes as ever:
  // the container of the one record, scrambled with the meter's key.
  machine_.memory().FailAllocationAfter(0);
  machine_.streams().FailNextStreamCreation();
  DayUsageRecord record = MakeRecord(2026, 5, 4, 123, 456);
  record.reserved[1] = 0x3A;
  ASSERT_TRUE(SaveToday(&store_, record).ok());
  EXPECT_EQ(machine_.memory().failed_allocations(), 0);
  EXPECT_EQ(machine_.streams().faults_fired(), 0);
  machine_.memory().FailAllocationAfter(-1);
  EXPECT_EQ(files().FileBytes(today()),
            BuildContainer(RecordBytes({record}), {.scramble_flag = 1, .key = kScrambleKey}));
}

// An empty history is represented by having no file. A save therefore deletes an existing one,
// succeeds when there is none, and fails with the file still in place while a reader holds it.
TEST_F(UsageFilesTest, SaveHistoryOfAnEmptyListDeletesTheFile) {
  HistoryList empty(machine_.memory());
  EXPECT_TRUE(SaveHistory(empty, &store_).ok());  // no file: nothing to do
  PutRecords(history(), {MakeRecord(2026, 5, 1)});
  files().HoldForReading(history());
  EXPECT_FALSE(SaveHistory(empty, &store_).ok());  // cannot delete it now
  EXPECT_TRUE(files().HasFile(history()));
  files().Unhold(history());
  EXPECT_TRUE(SaveHistory(empty, &store_).ok());
  EXPECT_FALSE(files().HasFile(history()));
}

// Unlike SaveToday, which puts in the size itself, SaveHistory refuses a list whose last record
// has another size, and the old file keeps its bytes.
TEST_F(UsageFilesTest, SaveHistoryRefusesAListWhoseLastRecordIsNot40) {
  PutRecords(history(), {MakeRecord(2026, 5, 1)});
  const auto before = files().FileBytes(history());
  HistoryList list(machine_.memory());
  ASSERT_TRUE(list.Append(MakeRecord(2026, 5, 2)));
  DayUsageRecord last = MakeRecord(2026, 5, 3);
  last.size = 0;
  ASSERT_TRUE(list.Append(last));
  EXPECT_FALSE(SaveHistory(list, &store_).ok());
  EXPECT_EQ(files().FileBytes(history()), before);
}

TEST_F(UsageFilesTest, ThousandRecordsRoundTripInDateOrder) {
  HistoryList list(machine_.memory());
  // Written out of order: LoadHistory gives them back sorted.
  for (int i = 0; i < 1000; ++i) {
    // 389 shares no factor with 1000, so each value from 0 to 999 comes up exactly once: i = 1
    // gives 389, i = 2 gives 778, i = 3 gives 167.
    int n = (i * 389) % 1000;  // a permutation of 0..999
    // Dates rise with n and do not repeat, at 300 to a year and 28 to a month, so every day exists
    // in its month. For n = 389 the year is 2021, the rest 89 gives month 1 + 3 and day 1 + 5:
    // April 6. The received count carries n itself, for the check after loading.
    DayUsageRecord r = MakeRecord(2020 + n / 300, 1 + (n % 300) / 28, 1 + (n % 300) % 28, n, 2 * n);
    // Keeps the low byte only, so 389 becomes 133; the check after loading narrows its index the
    // same way.
    r.reserved[0] = static_cast<std::uint8_t>(n);
    ASSERT_TRUE(list.Append(r));
  }
  ASSERT_TRUE(SaveHistory(list, &store_).ok());
  EXPECT_EQ(files().FileBytes(history()).size(), 60u + 40u * 1000u);
  std::vector<DayUsageRecord> stored = FileRecords(history());
  ASSERT_EQ(stored.size(), 1000u);
  // The second record has n = 389. Had the save sorted the list, n = 1 would stand here.
  ExpectSame(stored[1], list[1]);  // saved as they stand

  HistoryList loaded(machine_.memory());
  ASSERT_TRUE(LoadHistory(&loaded, &store_).ok());
  ASSERT_EQ(loaded.size(), 1000u);
  for (std::size_t i = 0; i < 1000; ++i) {
    // After sorting by date, the index must equal the n each record was made from. This also shows
    // that counts and reserved bytes moved together with their dates.
    EXPECT_EQ(loaded[i].bytes_received, i) << i;
    EXPECT_EQ(loaded[i].reserved[0], static_cast<std::uint8_t>(i));
  }
}

TEST_F(UsageFilesTest, EveryAllocationFailureOfASaveAndLoadIsClean) {
  HistoryList list(machine_.memory());
  // 20 records do not fit the list's first block of 16, so the loads below also go through a
  // failure while the list grows.
  for (int day = 1; day <= 20; ++day) ASSERT_TRUE(list.Append(MakeRecord(2026, 3, day, day)));
  const std::size_t baseline = machine_.memory().live_allocations();
  // Round n lets n allocations succeed and fails the next. The loop has no fixed end: it stops at
  // the first round in which no failure was met, which means the save needed no more than n
  // allocations and must have succeeded.
  for (int n = 0;; ++n) {
    machine_.memory().FailAllocationAfter(n);
    int failed = machine_.memory().failed_allocations();
    int result = SaveHistory(list, &store_).ok() ? 1 : 0;
    EXPECT_EQ(machine_.memory().live_allocations(), baseline);
    if (machine_.memory().failed_allocations() == failed) {
      machine_.memory().FailAllocationAfter(-1);
      ASSERT_EQ(result, 1);
      break;
    }
    EXPECT_EQ(result, 0);
    // No round before the successful one may leave a file, not even a partial one. The round that
    // ends the loop writes the file that the loads below read.
    EXPECT_FALSE(files().HasFile(history()));
  }
  for (int n = 0;; ++n) {
    machine_.memory().FailAllocationAfter(n);
    int failed = machine_.memory().failed_allocations();
    // Built anew in each round and destroyed at its end, so a partly filled list does not reach
    // the next round. While it lives it may own blocks, which is why the count is compared with
    // the baseline only after the loop.
    HistoryList loaded(machine_.memory());
    int result = LoadHistory(&loaded, &store_).ok() ? 1 : 0;
    if (machine_.memory().failed_allocations() == failed) {
      machine_.memory().FailAllocationAfter(-1);
      EXPECT_EQ(result, 1);
      EXPECT_EQ(loaded.size(), 20u);
      break;
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(files().HasFile(history()));
  }
  EXPECT_EQ(machine_.memory().live_allocations(), baseline);
}

}  // namespace
}  // namespace wanmeter

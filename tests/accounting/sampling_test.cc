#include "accounting/sampling.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/helpers/core_fixture.h"

namespace wanmeter {
namespace {

using platform::InterfaceRow;
using testing::CoreTest;
using Samples = std::vector<IfCounterSample>;

class SamplingTest : public CoreTest {
 protected:
  void Row(std::uint32_t index, std::uint64_t in, std::uint64_t out) {
    sim_.adapters().SetInterfaceRow(InterfaceRow{index, 6, 7200000, 5, in, out});
  }

  TrafficDelta Cycle() {
    TrafficDelta delta = {0, 0};
    EXPECT_EQ(TakeDelta(&snapshot_, sim_.env(), monitored_, &delta), 1);
    return delta;
  }

  std::vector<std::uint32_t> SnapshotIndices() const {
    std::vector<std::uint32_t> indices;
    for (const IfCounterSample& s : snapshot_.samples()) {
      indices.push_back(s.interface_index);
    }
    return indices;
  }
};

struct DeltaCase {
  const char* what;
  std::uint64_t previous;
  std::uint64_t current;
  std::uint64_t expected;
};

void PrintTo(const DeltaCase& c, std::ostream* out) { *out << c.what; }

class ComputeDeltaCase : public CoreTest, public ::testing::WithParamInterface<DeltaCase> {};

// Each direction is judged on its own: the received counter takes the case,
// the sent counter grows by 10 throughout.
TEST_P(ComputeDeltaCase, CountsGrowthOrTheWholeRestartedCounter) {
  const DeltaCase& c = GetParam();
  ReplaceSnapshot(&snapshot_, {{3, c.previous, 1000}});
  TrafficDelta delta = ComputeDelta(&snapshot_, {{3, c.current, 1010}});
  EXPECT_EQ(delta.bytes_received, c.expected) << c.what;
  EXPECT_EQ(delta.bytes_sent, 10u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Counters, ComputeDeltaCase,
                         ::testing::Values(DeltaCase{"grew", 100, 150, 50},
                                           DeltaCase{"unchanged", 150, 150, 0},
                                           DeltaCase{"32-bit counter wrapped", 0xFFFFFF00u, 200, 200},
                                           DeltaCase{"interface restarted", 5000, 0, 0},
                                           DeltaCase{"64-bit sums compared unsigned", 0x100000000ull,
                                                     0xFFFFFFFFull, 0xFFFFFFFFull}));

TEST_F(SamplingTest, NewInterfaceCountsInFullAndLostOnesAddNothing) {
  ReplaceSnapshot(&snapshot_, {{3, 100, 100}, {4, 900, 900}, {3, 1, 1}});
  // Index 3 is measured against its first entry, 4 has no sample, 5 is new.
  TrafficDelta delta = ComputeDelta(&snapshot_, {{5, 70, 7}, {3, 130, 100}});
  EXPECT_EQ(delta.bytes_received, 100u);
  EXPECT_EQ(delta.bytes_sent, 7u);
}

TEST_F(SamplingTest, BaselineThenDeltasFromTheRows) {
  Row(3, 1000, 500);
  ReplaceMonitoredInterfaces(&interfaces_, {3});
  EXPECT_EQ(TakeDelta(&snapshot_, sim_.env(), monitored_, nullptr), 1);
  EXPECT_EQ(snapshot_.samples().size(), 1u);
  Row(3, 1600, 520);
  TrafficDelta delta = Cycle();
  EXPECT_EQ(delta.bytes_received, 600u);
  EXPECT_EQ(delta.bytes_sent, 20u);
  // An interface added to the list counts its whole counters once.
  Row(9, 40, 4);
  ReplaceMonitoredInterfaces(&interfaces_, {3, 9});
  delta = Cycle();
  EXPECT_EQ(delta.bytes_received, 40u);
  EXPECT_EQ(delta.bytes_sent, 4u);
}

TEST_F(SamplingTest, NothingReadableChangesNothing) {
  ReplaceSnapshot(&snapshot_, {{3, 10, 10}});
  Samples samples;
  EXPECT_EQ(SampleCounters(sim_.env(), monitored_, &samples), 0);  // empty list
  EXPECT_TRUE(samples.empty());
  ReplaceMonitoredInterfaces(&interfaces_, {3});
  Row(3, 99, 99);
  sim_.adapters().FailInterfaceRow(3);
  TrafficDelta delta = Cycle();
  EXPECT_EQ(sim_.adapters().faults_fired(), 1);
  EXPECT_EQ(delta.bytes_received, 0u);
  EXPECT_EQ(delta.bytes_sent, 0u);
  EXPECT_EQ(snapshot_.samples().size(), 1u);
  EXPECT_EQ(snapshot_.samples()[0].bytes_received, 10u);
}

// Goal: an interface that fails to be read while others are read drops out
// of the snapshot, and when it comes back only its growth counts.
TEST_F(SamplingTest, UnreadableInterfaceLeavesTheSnapshot) {
  Row(1, 100, 0);
  Row(2, 200, 0);
  Row(3, 300, 0);
  ReplaceMonitoredInterfaces(&interfaces_, {1, 2, 3});
  TakeDelta(&snapshot_, sim_.env(), monitored_, nullptr);
  sim_.adapters().FailInterfaceRow(2);
  Row(1, 110, 0);
  EXPECT_EQ(Cycle().bytes_received, 10u);
  EXPECT_EQ(sim_.adapters().faults_fired(), 1);
  EXPECT_EQ(SnapshotIndices(), (std::vector<std::uint32_t>{1, 3}));
  sim_.adapters().FailInterfaceRow(2, false);
  Row(2, 250, 0);
  EXPECT_EQ(Cycle().bytes_received, 50u);
  EXPECT_EQ(SnapshotIndices(), (std::vector<std::uint32_t>{1, 2, 3}));
}

struct ReturnCase {
  const char* what;
  bool classified_out;  // else unreadable
  std::uint64_t received_on_return;
  std::uint64_t expected;
};

void PrintTo(const ReturnCase& c, std::ostream* out) { *out << c.what; }

class ReturningInterface : public SamplingTest, public ::testing::WithParamInterface<ReturnCase> {};

// Goal: two veths, 20,840 and 10,420 bytes received; the first leaves the
// sampled list for two cycles while the second is read, and comes back.
TEST_P(ReturningInterface, CountsOnlyWhatPassedSinceItWasLastSeen) {
  const ReturnCase& c = GetParam();
  Row(4, 20840, 0);
  Row(5, 10420, 0);
  ReplaceMonitoredInterfaces(&interfaces_, {4, 5});
  TakeDelta(&snapshot_, sim_.env(), monitored_, nullptr);
  if (c.classified_out) {
    ReplaceMonitoredInterfaces(&interfaces_, {5});
  } else {
    sim_.adapters().FailInterfaceRow(4);
  }
  EXPECT_EQ(Cycle().bytes_received, 0u);
  EXPECT_EQ(Cycle().bytes_received, 0u);
  ASSERT_EQ(SnapshotIndices(), std::vector<std::uint32_t>{5}) << c.what;
  EXPECT_EQ(sim_.adapters().faults_fired(), c.classified_out ? 0 : 2);

  ReplaceMonitoredInterfaces(&interfaces_, {4, 5});
  sim_.adapters().FailInterfaceRow(4, false);
  Row(4, c.received_on_return, 0);
  EXPECT_EQ(Cycle().bytes_received, c.expected) << c.what;
  // And once back, it is measured from its new reading.
  Row(4, c.received_on_return + 7, 0);
  EXPECT_EQ(Cycle().bytes_received, 7u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Ways, ReturningInterface,
                         ::testing::Values(ReturnCase{"unreadable, no traffic meanwhile", false, 20840, 0},
                                           ReturnCase{"unreadable, traffic meanwhile", false, 21000, 160},
                                           ReturnCase{"classified out, no traffic meanwhile", true, 20840, 0},
                                           ReturnCase{"classified out, traffic meanwhile", true, 25000, 4160},
                                           ReturnCase{"restarted meanwhile", false, 300, 300}));

// Goal: interfaces that come and go keep at most kMaxDepartedInterfaces
// counters; the oldest departed one is forgotten and counts whole again.
TEST_F(SamplingTest, DepartedCountersAreBoundedOldestFirst) {
  constexpr std::uint32_t kStays = 100;
  const auto departing = static_cast<std::uint32_t>(kMaxDepartedInterfaces + 1);
  Row(kStays, 5, 5);
  for (std::uint32_t i = 1; i <= departing; ++i) {
    Row(i, 1000 * i, 0);
    // One interface more each cycle, and the one before it leaves.
    ReplaceMonitoredInterfaces(&interfaces_, {kStays, i});
    TakeDelta(&snapshot_, sim_.env(), monitored_, nullptr);
  }
  ReplaceMonitoredInterfaces(&interfaces_, {kStays});
  TakeDelta(&snapshot_, sim_.env(), monitored_, nullptr);
  EXPECT_EQ(snapshot_.departed_count(), kMaxDepartedInterfaces);

  // The first to leave is forgotten: its whole counter counts.
  ReplaceMonitoredInterfaces(&interfaces_, {kStays, 1});
  EXPECT_EQ(Cycle().bytes_received, 1000u);
  // The second is still known, and so is the last.
  ReplaceMonitoredInterfaces(&interfaces_, {kStays, 2, departing});
  EXPECT_EQ(Cycle().bytes_received, 0u);
}

// An idle interface's counters, as the classification reports them: one the
// snapshot knows nothing of starts from them; one it knows keeps the older
// counters it has, whose traffic is not counted yet.
struct IdleCase {
  const char* what;
  bool known;  // read by a cycle before it went idle
  std::uint64_t idle_counter;
  std::uint64_t expected;  // counted once it is read at 20,000
};

void PrintTo(const IdleCase& c, std::ostream* out) { *out << c.what; }

class IdleCounters : public SamplingTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(IdleCounters, BaselineOnlyWhatTheSnapshotDoesNotKnow) {
  const IdleCase& c = GetParam();
  constexpr std::uint32_t kStays = 100;
  Row(kStays, 5, 5);
  Row(3, 12000, 0);
  ReplaceMonitoredInterfaces(&interfaces_, c.known ? std::vector<std::uint32_t>{kStays, 3} : std::vector<std::uint32_t>{kStays});
  TakeDelta(&snapshot_, sim_.env(), monitored_, nullptr);
  ReplaceMonitoredInterfaces(&interfaces_, {kStays});
  TakeDelta(&snapshot_, sim_.env(), monitored_, nullptr);
  const IfCounterSample idle[] = {{3, c.idle_counter, 0}, {0, 999, 999}};
  NoteIdleCounters(&snapshot_, idle, 2);
  EXPECT_EQ(snapshot_.departed_count(), 1u);  // never the dial-up sum
  Row(3, 20000, 0);
  ReplaceMonitoredInterfaces(&interfaces_, {kStays, 3});
  EXPECT_EQ(Cycle().bytes_received, c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, IdleCounters,
                         ::testing::Values(IdleCase{"unknown until idle", false, 15000, 5000},
                                           IdleCase{"known, traffic before it went idle", true, 15000, 8000}));

// Goal: the traffic of one cycle stops at the largest figure instead of
// wrapping past 2^64 to almost nothing.
TEST_F(SamplingTest, CycleSumStopsAtTheLargestFigure) {
  TrafficDelta delta = ComputeDelta(&snapshot_, {{3, UINT64_MAX - 10, 5}, {4, 100, UINT64_MAX}, {5, 1, 1}});
  EXPECT_EQ(delta.bytes_received, UINT64_MAX);
  EXPECT_EQ(delta.bytes_sent, UINT64_MAX);
}

TEST_F(SamplingTest, DialUpSumsModemConnectionsAcrossAnEnd) {
  sim_.dialup().AddConnection(11, L"modem", 300, 30);
  sim_.dialup().AddConnection(12, L"modem", 500, 50);
  ReplaceMonitoredInterfaces(&interfaces_, {0});
  TakeDelta(&snapshot_, sim_.env(), monitored_, nullptr);
  ASSERT_EQ(snapshot_.samples().size(), 1u);
  EXPECT_EQ(snapshot_.samples()[0].bytes_received, 800u);
  // The first ends and the second goes on: the remaining sum counts whole.
  sim_.dialup().EndConnection(11);
  sim_.dialup().SetConnectionCounters(12, 650, 60);
  TrafficDelta delta = Cycle();
  EXPECT_EQ(delta.bytes_received, 650u);
  EXPECT_EQ(delta.bytes_sent, 60u);
}

TEST_F(SamplingTest, NewConnectionAboveTheLastSumCountsTheDifference) {
  sim_.dialup().AddConnection(11, L"modem", 300, 30);
  ReplaceMonitoredInterfaces(&interfaces_, {0});
  TakeDelta(&snapshot_, sim_.env(), monitored_, nullptr);
  // No connection for some cycles: nothing is read and the snapshot stays.
  sim_.dialup().EndConnection(11);
  EXPECT_EQ(Cycle().bytes_received, 0u);
  sim_.dialup().AddConnection(12, L"modem", 420, 40);
  TrafficDelta delta = Cycle();
  EXPECT_EQ(delta.bytes_received, 120u);
  EXPECT_EQ(delta.bytes_sent, 10u);
}

struct DeviceTypeCase {
  const wchar_t* type;
  bool counted;
};

void PrintTo(const DeviceTypeCase& c, std::ostream* out) { *out << (c.counted ? "counted" : "not counted"); }

class DialUpDeviceType : public CoreTest, public ::testing::WithParamInterface<DeviceTypeCase> {};

TEST_P(DialUpDeviceType, CountsModemsInAnyCaseOnly) {
  sim_.dialup().AddConnection(11, GetParam().type, 70, 7);
  IfCounterSample sample = {0, 0, 0};
  EXPECT_EQ(SampleDialUpCounters(sim_.env(), &sample), GetParam().counted ? 1 : 0);
  EXPECT_EQ(sample.bytes_received, GetParam().counted ? 70u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Types, DialUpDeviceType,
                         ::testing::Values(DeviceTypeCase{L"modem", true}, DeviceTypeCase{L"MODEM", true},
                                           DeviceTypeCase{L"Null-Modem", true},
                                           DeviceTypeCase{L"isdn", false}, DeviceTypeCase{L"vpn", false},
                                           DeviceTypeCase{L"mode", false}));

TEST_F(SamplingTest, DialUpNeedsTheHeapOnlyForMoreThanOneConnection) {
  IfCounterSample sample = {0, 0, 0};
  EXPECT_EQ(SampleDialUpCounters(sim_.env(), nullptr), 0);
  EXPECT_EQ(SampleDialUpCounters(sim_.env(), &sample), 0);  // none
  sim_.dialup().AddConnection(11, L"modem", 5, 5);
  int attempts = sim_.memory().attempts();
  EXPECT_EQ(SampleDialUpCounters(sim_.env(), &sample), 1);
  EXPECT_EQ(sim_.memory().attempts(), attempts);
  EXPECT_EQ(sim_.dialup().enumerations(), 2);

  sim_.dialup().AddConnection(12, L"vpn", 9, 9);
  sim_.dialup().AddConnection(13, L"modem", 6, 6);
  sample = {0, 0, 0};
  EXPECT_EQ(SampleDialUpCounters(sim_.env(), &sample), 1);
  EXPECT_EQ(sim_.memory().attempts(), attempts + 1);
  EXPECT_EQ(sample.bytes_received, 11u);
}

struct DialUpFault {
  const char* what;
  int fail_enumeration_after;  // -1: none
  bool fail_buffer;
  bool fail_statistics_of_first;
  int expected;
  std::uint64_t received;
};

void PrintTo(const DialUpFault& c, std::ostream* out) { *out << c.what; }

class DialUpFaults : public CoreTest, public ::testing::WithParamInterface<DialUpFault> {};

TEST_P(DialUpFaults, GiveNoSampleOrSkipTheConnection) {
  const DialUpFault& c = GetParam();
  sim_.dialup().AddConnection(11, L"modem", 100, 1);
  sim_.dialup().AddConnection(12, L"modem", 20, 2);
  if (c.fail_enumeration_after >= 0) {
    sim_.dialup().FailEnumerationAfter(c.fail_enumeration_after, platform::kErrorGenFailure);
  }
  if (c.fail_buffer) sim_.memory().FailNextAllocation();
  if (c.fail_statistics_of_first) sim_.dialup().FailStatistics(11);
  IfCounterSample sample = {0, 0, 0};
  EXPECT_EQ(SampleDialUpCounters(sim_.env(), &sample), c.expected) << c.what;
  EXPECT_EQ(sample.bytes_received, c.received) << c.what;
  EXPECT_EQ(sim_.dialup().faults_fired() + sim_.memory().failed_allocations(), 1) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Faults, DialUpFaults,
                         ::testing::Values(DialUpFault{"first enumeration fails", 0, false, false, 0, 0},
                                           DialUpFault{"second enumeration fails", 1, false, false, 0, 0},
                                           DialUpFault{"no entry buffer", -1, true, false, 0, 0},
                                           DialUpFault{"one connection's statistics fail", -1, false, true, 1,
                                                       20}));

// Goal: when the pass's buffers cannot be had the pass reads nothing; when
// the dial-up buffer cannot be had only index 0 drops out. The buffers are
// taken when the list first needs them and kept for the cycles after.
TEST_F(SamplingTest, AllocationFailuresOfAPass) {
  Row(3, 1000, 100);
  sim_.dialup().AddConnection(11, L"modem", 300, 30);
  sim_.dialup().AddConnection(12, L"modem", 500, 50);
  ReplaceMonitoredInterfaces(&interfaces_, {3, 0});
  ReplaceSnapshot(&snapshot_, {{3, 0, 0}, {0, 0, 0}});

  sim_.memory().FailNextAllocation();  // the pass's buffers
  int enumerations = sim_.dialup().enumerations();
  EXPECT_EQ(Cycle().bytes_received, 0u);
  EXPECT_EQ(sim_.memory().failed_allocations(), 1);
  EXPECT_EQ(sim_.dialup().enumerations(), enumerations);
  EXPECT_EQ(SnapshotIndices(), (std::vector<std::uint32_t>{3, 0}));
  TakeDelta(&snapshot_, sim_.env(), monitored_, nullptr);

  Row(3, 2000, 200);
  sim_.memory().FailNextAllocation();  // the dial-up entries
  EXPECT_EQ(Cycle().bytes_received, 1000u);
  EXPECT_EQ(sim_.memory().failed_allocations(), 2);
  EXPECT_EQ(SnapshotIndices(), std::vector<std::uint32_t>{3});
}

// Goal: a meter that runs with an unchanged list allocates nothing in its
// cycles, from the platform's memory or the C++ heap: the rows, the samples
// and the snapshot reuse what the first cycle took.
TEST_F(SamplingTest, CyclesOverAnUnchangedListAllocateNothing) {
  for (std::uint32_t index : {2u, 3u, 5u, 8u}) Row(index, 10, 10);
  sim_.dialup().AddConnection(11, L"modem", 300, 30);
  ReplaceMonitoredInterfaces(&interfaces_, {2, 3, 0, 5, 8});
  TakeDelta(&snapshot_, sim_.env(), monitored_, nullptr);
  Cycle();
  const int attempts = sim_.memory().attempts();
  const std::size_t heap = testing::HeapAllocations();
  std::uint64_t counted = 0;
  for (std::uint64_t step = 1; step <= 5; ++step) {
    for (std::uint32_t index : {2u, 3u, 5u, 8u}) {
      sim_.adapters().SetCounters(index, 10 + step * 100, 10 + step);
    }
    counted += Cycle().bytes_received;
  }
  EXPECT_EQ(testing::HeapAllocations(), heap);
  EXPECT_EQ(sim_.memory().attempts(), attempts);
  EXPECT_EQ(counted, 5u * 4 * 100);
  EXPECT_EQ(SnapshotIndices(), (std::vector<std::uint32_t>{2, 3, 0, 5, 8}));

  // A longer list takes larger buffers once.
  Row(9, 10, 10);
  ReplaceMonitoredInterfaces(&interfaces_, {2, 3, 0, 5, 8, 9});
  Cycle();
  EXPECT_GT(sim_.memory().attempts(), attempts);
}

}  // namespace
}  // namespace wanmeter

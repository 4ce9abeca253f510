/*
 * Checks which interfaces classification chooses to monitor from the devices and adapters of the
 * simulated machine. A test puts devices and adapters into sim_, runs ClassifyInterfaces directly
 * or through RescanInterfaces, and compares the resulting list, the state kept in interfaces_ and
 * the events in sink_. Three tables feed the parameterised tests: decisions on a single adapter,
 * the rule and step recorded for it, and the search for a modem device. The remaining tests follow
 * several scans on one machine, where the last reported state and the monitored list carry over,
 * or make a device, row, list or allocation fail. Faults have to be armed before the scan that is
 * to meet them.
 */
#include "discovery/classify.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

#include "tests/helpers/core_fixture.h"

namespace wanmeter {
namespace {

using platform::InterfaceRow;
using platform::sim::SimAdapter;
using testing::CoreTest;
using List = std::vector<std::uint32_t>;

// Decimal, so 100 * kMbit is 100000000 and lies above the limit of 30000000, while 1 * kMbit lies
// below it and cannot itself be why an adapter is refused.
constexpr std::uint32_t kMbit = 1000000;

// One adapter as the machine shows it: its list entry, its row and its media.
struct Adapter {
  std::string description;
  // These defaults pass the type, speed, status and media checks together, so an adapter left as
  // it is gets monitored without a keyword. A case changes just the field it is about; changing a
  // default here shifts the meaning of many rows below.
  std::uint32_t type = 6;
  std::uint32_t speed = 7200000;
  // The cases treat 4 and 5 as up, and 2 and 3 as not up.
  std::int32_t oper_status = 5;
  std::uint32_t medium = 0;
  std::uint32_t physical_medium = 8;
  // When false, only the physical-medium query fails; the medium itself can still be read and
  // recorded.
  bool physical_answers = true;
  // When false, neither medium can be asked for, which matters only to adapters that have to be
  // judged by their media.
  bool device_opens = true;
  // Add appends the index, so adapters sharing this default still get different names.
  std::string name = "{5C3B0A1E-0000-4000-8000-00000000000A}";
};

class ClassifyTest : public CoreTest {
 protected:
  // Without a modem device a classification fails before it reads the adapter list, so tests about
  // adapters call this first. A second call on the same machine does no harm.
  void AddModem() { sim_.devices().AddDevice(kModemClassGuid); }

  // The list entry and the interface row are separate sources on the simulated machine; both get
  // the same index and type so that they agree. The name grows by the digits of the index: 250
  // characters with index 7 become 251.
  void Add(std::uint32_t index, const Adapter& a) {
    SimAdapter entry;
    entry.name = a.name + std::to_string(index);
    entry.description = a.description;
    entry.index = index;
    entry.type = a.type;
    entry.medium = a.medium;
    entry.physical_medium = a.physical_medium;
    entry.physical_medium_answers = a.physical_answers;
    entry.device_opens = a.device_opens;
    sim_.adapters().AddAdapter(entry);
    sim_.adapters().SetInterfaceRow(InterfaceRow{index, a.type, a.speed, a.oper_status, 0, 0});
  }

  // Returns the list that one classification fills, and hands out its status only when asked. The
  // call still reports to sink_ and updates interfaces_, so a second call in the same test starts
  // from the state the first one left.
  List Classify(platform::Status* result = nullptr) {
    List list;
    platform::Status r = ClassifyInterfaces(&interfaces_, sim_.env(), &sink_, &list);
    if (result != nullptr) *result = r;
    return list;
  }
};

// The adapter is added with index 7, so expected is {7} when it is monitored itself, {0} when it
// stands for dial-up, and {} when it is refused.
struct AdapterCase {
  const char* what;
  Adapter adapter;
  List expected;
};

// googletest finds this overload by the argument's type and prints the description with a failure;
// otherwise it would dump the bytes of the struct.
void PrintTo(const AdapterCase& c, std::ostream* out) { *out << c.what; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one the fixture already has.
class ClassifyOneAdapter : public ClassifyTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(ClassifyOneAdapter, MonitorsWhatTheSignsAdmit) {
  const AdapterCase& c = GetParam();
  AddModem();
  Add(7, c.adapter);
  // Starts as an error, so the ok() check below passes only if Classify has really written a
  // status.
  platform::Status result(platform::kErrorGenFailure);
  EXPECT_EQ(Classify(&result), c.expected) << c.what;
  EXPECT_TRUE(result.ok());
  // Refusing the adapter is not a failure: the status is ok and the modem counts as present even
  // when the list is empty.
  EXPECT_EQ(interfaces_.modem_present(), 1u);
  // The first classification after Init always reports its state.
  std::uint32_t state = c.expected.empty() ? ConnectionDown : ConnectionUp;
  // Comparing the whole vector also proves that the state was reported exactly once.
  EXPECT_EQ(sink_.states, std::vector<std::uint32_t>{state}) << c.what;
  EXPECT_EQ(interfaces_.last_connection_state(), state);
}

// The description matches neither keyword list, so the outcome rests on type, status, media and
// speed: 7200000 is monitored, while 0 and 30000000 are not.
Adapter Ethernet(std::uint32_t speed) {
  Adapter a;
  a.description = "Generic USB Ethernet";
  a.speed = speed;
  return a;
}

AdapterCase Case(const char* what, Adapter a, List expected) {
  return {what, std::move(a), std::move(expected)};
}

// Takes the adapter by value, so a row changes only its own copy. The plain function pointer
// accepts only lambdas that capture nothing.
Adapter With(Adapter a, void (*change)(Adapter&)) {
  change(a);
  return a;
}

// Both ClassifyOneAdapter tests run on each row. No name generator is given, so googletest names
// the tests by position, and a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Signs, ClassifyOneAdapter,
    ::testing::Values(
        Case("keyword admits whatever speed and media",
             With(Ethernet(100 * kMbit),
                  [](Adapter& a) {
                    // The blanks on both sides of 3G are part of the keyword " 3G ". Speed and
                    // medium would each refuse this adapter without it.
                    a.description = "HSPA 3G Modem";
                    a.medium = 1;
                  }),
             {7}),
        Case("keyword compared without case",
             With(Ethernet(100 * kMbit), [](Adapter& a) { a.description = "hspa 3g modem"; }), {7}),
        Case("keyword admits any type",
             With(Ethernet(0),
                  [](Adapter& a) {
                    a.description = "Mobile CDMA2000 Card";
                    // Type 71 is refused in a later row that has good media and speed; here the
                    // keyword makes the type irrelevant.
                    a.type = 71;
                  }),
             {7}),
        Case("marked but not up",
             With(Ethernet(7200000),
                  [](Adapter& a) {
                    a.description = "HSPA 3G Modem";
                    // The keyword waives type, speed and media, but not the need to be up.
                    a.oper_status = 3;
                  }),
             {}),
        Case("connected status counts as up", With(Ethernet(7200000), [](Adapter& a) { a.oper_status = 4; }),
             {7}),
        Case("excluded keyword",
             With(Ethernet(1 * kMbit), [](Adapter& a) { a.description = "USB WiFi Adapter"; }), {}),
        Case("3G at the start is no keyword, WiFi excludes",
             With(Ethernet(1 * kMbit), [](Adapter& a) { a.description = "3G WiFi Router"; }), {}),
        Case("mobile keyword wins over an excluded one",
             With(Ethernet(1 * kMbit), [](Adapter& a) { a.description = "Bluetooth 3G Modem"; }), {7}),
        Case("3G inside a word is no keyword",
             With(Ethernet(100 * kMbit), [](Adapter& a) { a.description = "LTE 3GPP Modem"; }), {}),
        Case("unmarked Ethernet at 7.2 Mbit/s", Ethernet(7200000), {7}),
        Case("just below the threshold", Ethernet(29999999), {7}),
        Case("at the threshold", Ethernet(30000000), {}), Case("at 100 Mbit/s", Ethernet(100 * kMbit), {}),
        Case("speed unknown", Ethernet(0), {}),
        Case("Ethernet medium not accepted", With(Ethernet(7200000), [](Adapter& a) { a.medium = 1; }), {}),
        Case("physical medium not accepted",
             With(Ethernet(7200000), [](Adapter& a) { a.physical_medium = 9; }), {}),
        Case("physical-medium query fails",
             With(Ethernet(7200000), [](Adapter& a) { a.physical_answers = false; }), {}),
        Case("device cannot be opened", With(Ethernet(7200000), [](Adapter& a) { a.device_opens = false; }),
             {}),
        Case("mobile broadband on wireless WAN and WiMax",
             With(Ethernet(7200000),
                  [](Adapter& a) {
                    // Type 243 is judged by media and speed like type 6, whereas type 71 is
                    // refused whatever its media.
                    a.type = 243;
                    a.medium = 9;
                    a.physical_medium = 12;
                  }),
             {7}),
        Case("WAN medium, unspecified physical medium",
             With(Ethernet(7200000),
                  [](Adapter& a) {
                    a.medium = 3;
                    // An unspecified physical medium is accepted here, unlike the value 9 or a
                    // query that fails.
                    a.physical_medium = 0;
                  }),
             {7}),
        Case("other type with good media", With(Ethernet(7200000), [](Adapter& a) { a.type = 71; }), {}),
        Case("PPP link adds the dial-up index even when down",
             With(Ethernet(115200),
                  [](Adapter& a) {
                    a.description = "WAN Miniport (PPP)";
                    // The type makes it a PPP link; the description holds no keyword. The result
                    // is index 0 in place of the adapter's own 7.
                    a.type = 23;
                    a.oper_status = 2;
                    a.device_opens = false;  // PPP needs no NDIS query
                  }),
             {0}),
        Case("PPP link too fast",
             With(Ethernet(100 * kMbit),
                  [](Adapter& a) {
                    a.description = "WAN Miniport (PPP)";
                    // Being PPP does not lift the speed limit: the same link at 100000000 adds no
                    // dial-up index.
                    a.type = 23;
                  }),
             {}),
        Case("marked PPP link is monitored by its own index",
             With(Ethernet(115200),
                  [](Adapter& a) {
                    a.description = "Modem UNICOM Dial";
                    // The keyword " UNICOM " is decided before the type, so the result is the
                    // adapter's own 7 and not the dial-up 0.
                    a.type = 23;
                  }),
             {7}),
        Case("longest name that fits the device path",
             With(Ethernet(7200000), [](Adapter& a) { a.name = std::string(250, 'n'); }), {7}),
        Case("name too long for the device path",
             With(Ethernet(7200000), [](Adapter& a) { a.name = std::string(251, 'n'); }), {})));

// Goal: the record that `wanmeter interfaces` shows is kept by the same
// walk that decides, and keeping it changes no decision.
TEST_P(ClassifyOneAdapter, RecordAgreesWithTheDecision) {
  const AdapterCase& c = GetParam();
  AddModem();
  Add(7, c.adapter);
  ClassificationRecord record;
  // Starts from the same machine as the test above and differs only in passing a record, so equal
  // lists show that recording has no influence.
  List list;
  EXPECT_TRUE(ClassifyInterfaces(&interfaces_, sim_.env(), &sink_, &list, &record).ok());
  EXPECT_EQ(list, c.expected) << c.what;
  EXPECT_EQ(record.monitored, c.expected) << c.what;
  EXPECT_TRUE(record.modem_found && record.device_list_read && record.adapters_read);
  // Stops the test here if the count is wrong, because the next line takes a reference to the
  // first element.
  ASSERT_EQ(record.adapters.size(), 1u);
  const AdapterRecord& a = record.adapters[0];
  EXPECT_EQ(a.entry.index, 7u);
  EXPECT_EQ(a.entry.description, c.adapter.description);
  const bool listed = !c.expected.empty();
  // A dial-up link counts as listed although its own index 7 is absent, since 0 stands in the list
  // for it.
  EXPECT_EQ(listed, a.step == CandidateStep::kMonitored || a.step == CandidateStep::kDialUp) << c.what;
  // The rule is settled first and admits an adapter to the walk; the step tells how far the walk
  // then got. A candidate can still drop out there, for example at 30000000 with kSpeedHigh, but
  // an adapter that is no candidate stays at kNotWalked.
  const bool candidate = a.rule == AdapterRule::kMarkedByKeyword ||
                         a.rule == AdapterRule::kCandidateByMedia || a.rule == AdapterRule::kCandidatePpp;
  EXPECT_EQ(candidate, a.step != CandidateStep::kNotWalked) << c.what;
}

// Expects both halves of a decision: the rule that sorted the adapter and the step at which the
// walk ended.
struct RecordCase {
  const char* what;
  Adapter adapter;
  AdapterRule rule;
  CandidateStep step;
  // The entry as it stands in the keyword list, blanks included, not the piece of the description
  // that matched it.
  const char* keyword;
};

void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.what; }

class RecordOneAdapter : public ClassifyTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordOneAdapter, NamesTheRuleThatDecided) {
  const RecordCase& c = GetParam();
  AddModem();
  Add(7, c.adapter);
  ClassificationRecord record;
  List list;
  ClassifyInterfaces(&interfaces_, sim_.env(), &sink_, &list, &record);
  ASSERT_EQ(record.adapters.size(), 1u);
  const AdapterRecord& a = record.adapters[0];
  EXPECT_EQ(a.rule, c.rule) << c.what;
  EXPECT_EQ(a.step, c.step) << c.what;
  EXPECT_EQ(a.keyword, c.keyword) << c.what;
  // The row is checked only for adapters that were walked and whose row could be read; in the
  // other two steps there are no row values to compare.
  if (a.step != CandidateStep::kNotWalked && a.step != CandidateStep::kNoRow) {
    EXPECT_TRUE(a.row_read);
    EXPECT_EQ(a.row.speed, c.adapter.speed);
    EXPECT_EQ(a.row.oper_status, c.adapter.oper_status);
  }
  // A keyword, the PPP type, another type or an unopened device settles the rule without any media
  // query, so the media fields are compared only for the two rules that depend on them.
  const bool asked = c.rule == AdapterRule::kCandidateByMedia || c.rule == AdapterRule::kMediaRejected;
  EXPECT_EQ(a.media_queried, asked) << c.what;
  if (asked) {
    EXPECT_EQ(a.medium, c.adapter.medium);
    // A failed physical-medium query is recorded as kNdisQueryFailed, which keeps it apart from a
    // medium that was read and refused.
    EXPECT_EQ(a.physical_medium, c.adapter.physical_answers ? c.adapter.physical_medium : kNdisQueryFailed);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RecordOneAdapter,
    ::testing::Values(
        RecordCase{"marked and up",
                   With(Ethernet(100 * kMbit), [](Adapter& a) { a.description = "HSPA 3G Modem"; }),
                   AdapterRule::kMarkedByKeyword, CandidateStep::kMonitored, " 3G "},
        RecordCase{"marked but not up",
                   With(Ethernet(0),
                        [](Adapter& a) {
                          a.description = "HSPA 3G Modem";
                          // The speed is 0 as well, yet the step is kNotUp: a marked adapter is
                          // not turned away for its speed.
                          a.oper_status = 2;
                        }),
                   AdapterRule::kMarkedByKeyword, CandidateStep::kNotUp, " 3G "},
        RecordCase{"excluded",
                   With(Ethernet(1 * kMbit), [](Adapter& a) { a.description = "USB WiFi Adapter"; }),
                   AdapterRule::kExcludedByKeyword, CandidateStep::kNotWalked, "WiFi"},
        RecordCase{"other type", With(Ethernet(7200000), [](Adapter& a) { a.type = 71; }),
                   AdapterRule::kOtherType, CandidateStep::kNotWalked, ""},
        RecordCase{"no device", With(Ethernet(7200000), [](Adapter& a) { a.device_opens = false; }),
                   AdapterRule::kDeviceNotOpened, CandidateStep::kNotWalked, ""},
        RecordCase{"physical query fails",
                   With(Ethernet(7200000), [](Adapter& a) { a.physical_answers = false; }),
                   AdapterRule::kMediaRejected, CandidateStep::kNotWalked, ""},
        RecordCase{"media and speed", Ethernet(7200000), AdapterRule::kCandidateByMedia,
                   CandidateStep::kMonitored, ""},
        RecordCase{"speed unknown", Ethernet(0), AdapterRule::kCandidateByMedia, CandidateStep::kSpeedZero,
                   ""},
        RecordCase{"at the threshold", Ethernet(30000000), AdapterRule::kCandidateByMedia,
                   CandidateStep::kSpeedHigh, ""},
        RecordCase{"candidate not up", With(Ethernet(7200000), [](Adapter& a) { a.oper_status = 3; }),
                   AdapterRule::kCandidateByMedia, CandidateStep::kNotUp, ""},
        RecordCase{"PPP through dial-up",
                   With(Ethernet(115200),
                        [](Adapter& a) {
                          a.type = 23;
                          // Not up, and still kDialUp: the status of a PPP link does not count.
                          a.oper_status = 2;
                        }),
                   AdapterRule::kCandidatePpp, CandidateStep::kDialUp, ""}),
    [](const ::testing::TestParamInfo<RecordCase>& info) {
      // googletest allows only letters, digits and underscores in test names, so the rest is
      // dropped: "PPP through dial-up" becomes PPPthroughdialup. Two descriptions that differ only
      // in dropped characters would give the same name, which googletest rejects.
      std::string name;
      for (const char* c = info.param.what; *c != 0; ++c) {
        // isalnum is undefined for negative values other than EOF, which a plain char can hold;
        // hence the cast.
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

TEST_F(ClassifyTest, RecordWithoutAModemShowsTheRulesButMonitorsNothing) {
  // No modem device: the meter monitors nothing and looks at no adapter; the
  // record still walks them, with a list of its own.
  Add(7, Ethernet(7200000));
  Add(9, With(Ethernet(0), [](Adapter& a) { a.description = "USB WiFi Adapter"; }));
  ClassificationRecord record;
  List list;
  EXPECT_FALSE(ClassifyInterfaces(&interfaces_, sim_.env(), &sink_, &list, &record).ok());
  EXPECT_EQ(list, List{});
  EXPECT_EQ(record.monitored, List{});
  EXPECT_FALSE(record.modem_found);
  // Together with modem_found this tells "the devices were read and none is a modem" from "the
  // device list could not be read".
  EXPECT_TRUE(record.device_list_read);
  EXPECT_EQ(record.state, ConnectionDown);
  EXPECT_EQ(sink_.states, std::vector<std::uint32_t>{ConnectionDown});
  EXPECT_EQ(interfaces_.modem_present(), 0u);
  ASSERT_EQ(record.adapters.size(), 2u);
  // The step shows what the rules make of the adapter, so it says kMonitored although both lists
  // above stay empty for want of a modem.
  EXPECT_EQ(record.adapters[0].step, CandidateStep::kMonitored);
  EXPECT_EQ(record.adapters[1].rule, AdapterRule::kExcludedByKeyword);
}

// The fixture appends the index to the name: 251 characters fit "\\.\" and
// the terminating zero in 256 bytes, 252 do not.
TEST_F(ClassifyTest, NameTooLongForThePathOpensNoDevice) {
  AddModem();
  Adapter a = Ethernet(7200000);
  a.name = std::string(251, 'n');
  Add(7, a);
  EXPECT_EQ(Classify(), List{});
  // The name with its index has 252 characters. The count of zero shows that no open was tried,
  // not even with a shortened path.
  EXPECT_EQ(sim_.adapters().device_opens(), 0);
}

// The adapters are added as 12, 5, 30 and 3 to show that the result does not follow that order.
// Keyword and media candidates sort together as 5, 12; the two PPP links, 30 and 3, add a single 0
// at the end.
TEST_F(ClassifyTest, ListsIndicesInAscendingOrderThenDialUpOnce) {
  AddModem();
  Add(12, Ethernet(7200000));
  Add(5, With(Ethernet(100 * kMbit), [](Adapter& a) { a.description = "UMTS WCDMA Card"; }));
  Adapter ppp = Ethernet(115200);
  ppp.type = 23;
  Add(30, ppp);
  Add(3, ppp);
  EXPECT_EQ(Classify(), (List{5, 12, 0}));
  EXPECT_EQ(sink_.states, std::vector<std::uint32_t>{ConnectionUp});
}

TEST_F(ClassifyTest, ReportsOnlyChangesOfState) {
  AddModem();
  Adapter a = Ethernet(7200000);
  a.oper_status = 2;
  Add(7, a);
  // The first scan reports the connection down even though it was never up; the second finds the
  // same state and stays silent.
  RescanInterfaces(&interfaces_, sim_.env(), &sink_);
  RescanInterfaces(&interfaces_, sim_.env(), &sink_);
  EXPECT_EQ(sink_.states, std::vector<std::uint32_t>{ConnectionDown});
  // Replaces the row of interface 7 with the same values except the status, now 5, so the next
  // scan finds it up.
  sim_.adapters().SetInterfaceRow(InterfaceRow{7, 6, 7200000, 5, 0, 0});
  RescanInterfaces(&interfaces_, sim_.env(), &sink_);
  RescanInterfaces(&interfaces_, sim_.env(), &sink_);
  EXPECT_EQ(sink_.states, (std::vector<std::uint32_t>{ConnectionDown, ConnectionUp}));
  EXPECT_EQ(sink_.codes, (std::vector<int>{MeterEventConnection, MeterEventConnection}));
  EXPECT_EQ(interfaces_.monitored_interfaces(), List{7});
}

// The device added here has a class other than the modem's. Two scans must leave {9, 0} untouched,
// report down once, and never ask for the adapter list, although a suitable adapter is there.
TEST_F(ClassifyTest, WithoutModemKeepsTheMonitoredList) {
  sim_.devices().AddDevice(L"{4d36e972-e325-11ce-bfc1-08002be10318}");
  Add(7, Ethernet(7200000));
  ReplaceMonitoredInterfaces(&interfaces_, {9, 0});
  RescanInterfaces(&interfaces_, sim_.env(), &sink_);
  RescanInterfaces(&interfaces_, sim_.env(), &sink_);
  EXPECT_EQ(interfaces_.modem_present(), 0u);
  EXPECT_EQ(interfaces_.monitored_interfaces(), (List{9, 0}));
  EXPECT_EQ(sink_.states, std::vector<std::uint32_t>{ConnectionDown});
  EXPECT_EQ(sim_.adapters().list_calls(), 0);
}

// Goal: a classification that monitors nothing says why: no modem device,
// or the adapter list's own reason.
TEST_F(ClassifyTest, AFailedClassificationSaysWhy) {
  List list;
  EXPECT_EQ(ClassifyInterfaces(&interfaces_, sim_.env(), &sink_, &list).code(),
            platform::kErrorDeviceNotConnected);
  AddModem();
  EXPECT_EQ(ClassifyInterfaces(&interfaces_, sim_.env(), &sink_, &list).code(),
            platform::kErrorNoData);  // no adapter at all
  EXPECT_TRUE(list.empty());
}

TEST_F(ClassifyTest, UnreadableAdapterListKeepsTheMonitoredList) {
  AddModem();
  ReplaceMonitoredInterfaces(&interfaces_, {9});
  platform::Status result;
  EXPECT_EQ(Classify(&result), List{});  // no adapter at all
  EXPECT_FALSE(result.ok());
  RescanInterfaces(&interfaces_, sim_.env(), &sink_);
  // An adapter list that cannot be had clears modem_present too, so 0 does not prove that the
  // machine has no modem.
  EXPECT_EQ(interfaces_.modem_present(), 0u);
  EXPECT_EQ(interfaces_.monitored_interfaces(), List{9});
  // Classify already reported the state, so the scan after it adds no second event.
  EXPECT_EQ(sink_.states, std::vector<std::uint32_t>{ConnectionDown});
}

// Goal: the second adapter-list call fails when an adapter appears after the
// first; there is no third try.
TEST_F(ClassifyTest, AdapterSetChangingBetweenTheCallsFailsTheScan) {
  // The passes share one machine, so the second also finds what the first added. Index 1 is added
  // in both, yet the final list holds it once.
  for (std::uint32_t adapters : {1u, 2u}) {
    SCOPED_TRACE(adapters);
    AddModem();
    for (std::uint32_t i = 1; i <= adapters; ++i) Add(i, Ethernet(7200000));
    ReplaceMonitoredInterfaces(&interfaces_, {9});
    // The counters run on over both passes, so the checks compare with the values taken just
    // before the scan.
    int fired = sim_.adapters().faults_fired();
    int calls = sim_.adapters().list_calls();
    sim_.adapters().ChangeAdaptersBetweenCalls();
    RescanInterfaces(&interfaces_, sim_.env(), &sink_);
    EXPECT_EQ(sim_.adapters().faults_fired(), fired + 1);
    // Two calls and no more: one for the size and one for the data.
    EXPECT_EQ(sim_.adapters().list_calls(), calls + 2);
    EXPECT_EQ(interfaces_.modem_present(), 0u);
    EXPECT_EQ(interfaces_.monitored_interfaces(), List{9});
  }
  // Once the set holds still, the same machine classifies.
  RescanInterfaces(&interfaces_, sim_.env(), &sink_);
  EXPECT_EQ(interfaces_.monitored_interfaces(), (List{1, 2}));
}

TEST_F(ClassifyTest, InterfaceWhoseRowFailsIsLeftOut) {
  AddModem();
  Add(4, Ethernet(7200000));
  Add(8, Ethernet(7200000));
  sim_.adapters().FailInterfaceRow(4);
  EXPECT_EQ(Classify(), List{8});
  sim_.adapters().FailInterfaceRow(8);
  // Drops the connection-up event of the first classification, leaving only what the second one
  // reports.
  sink_.states.clear();
  int fired = sim_.adapters().faults_fired();
  EXPECT_EQ(Classify(), List{});
  // The failure set for interface 4 still holds, so this pass meets two failing rows. With no row
  // left the list is empty and the state changes to down.
  EXPECT_EQ(sim_.adapters().faults_fired(), fired + 2);
  EXPECT_EQ(sink_.states, std::vector<std::uint32_t>{ConnectionDown});
}

TEST_F(ClassifyTest, NoWorkRowReturnsZeroWithoutReport) {
  AddModem();
  Add(7, Ethernet(7200000));
  ReplaceMonitoredInterfaces(&interfaces_, {9});
  // The modem walk's property buffer and the adapter buffer come first.
  sim_.memory().FailAllocationAfter(2);
  // The counter shows below that the armed failure was really met; otherwise the test could pass
  // without testing anything.
  int failed = sim_.memory().failed_allocations();
  RescanInterfaces(&interfaces_, sim_.env(), &sink_);
  EXPECT_EQ(sim_.memory().failed_allocations(), failed + 1);
  // Unlike an unreadable adapter list, which clears modem_present and reports the connection down,
  // this failure leaves 1 in place and reports nothing.
  EXPECT_EQ(interfaces_.modem_present(), 1u);
  EXPECT_EQ(interfaces_.monitored_interfaces(), List{9});
  EXPECT_TRUE(sink_.states.empty());
}

// Goal: whichever allocation of a classification fails, the monitored list
// stays whole, nothing leaks, and the result is one that the contract names.
TEST_F(ClassifyTest, EveryAllocationFailureLeavesTheListAlone) {
  AddModem();
  Add(7, Ethernet(7200000));
  Add(8, Ethernet(7200000));
  // Holds the attempts made so far until the trial run is over, then the number that the run
  // itself needed.
  int needed = sim_.memory().attempts();
  List probe;
  ASSERT_TRUE(ClassifyInterfaces(&interfaces_, sim_.env(), &sink_, &probe).ok());
  needed = sim_.memory().attempts() - needed;
  // Guards the loop below, which would check nothing if the count came out as zero.
  ASSERT_GE(needed, 4);  // property buffer, two adapter buffers, the row

  // Failing after k allocations hits each one in turn: k = 0 the first, k = needed - 1 the last.
  for (int k = 0; k < needed; ++k) {
    SCOPED_TRACE(k);
    ReplaceMonitoredInterfaces(&interfaces_, {9});
    // Set back to up in each pass, because only changes are reported; after one pass had reported
    // down, later ones would stay silent and the check below would see nothing.
    interfaces_.set_last_connection_state(ConnectionUp);
    sink_.states.clear();
    int failed = sim_.memory().failed_allocations();
    sim_.memory().FailAllocationAfter(k);
    RescanInterfaces(&interfaces_, sim_.env(), &sink_);
    EXPECT_EQ(sim_.memory().failed_allocations(), failed + 1);
    EXPECT_EQ(interfaces_.monitored_interfaces(), List{9});
    EXPECT_EQ(sim_.memory().live_allocations(), 0u);
    // Either the classification gave up before the report, or it reports
    // the connection down because it found no modem or adapter list.
    if (!sink_.states.empty()) {
      EXPECT_EQ(sink_.states, std::vector<std::uint32_t>{ConnectionDown});
      EXPECT_EQ(interfaces_.modem_present(), 0u);
    }
  }
  // With no failure armed the same machine classifies normally, so the failed passes left nothing
  // behind that blocks a scan.
  RescanInterfaces(&interfaces_, sim_.env(), &sink_);
  EXPECT_EQ(interfaces_.monitored_interfaces(), (List{7, 8}));
}

struct DeviceCase {
  const char* what;
  std::vector<std::wstring> devices;
  int unreadable;  // member index whose class cannot be read, or -1
  // A device list that cannot be read counts as a modem being present, the opposite of a single
  // device whose class cannot be read, which is passed over.
  bool list_fails;
  int expected;
};

void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.what; }

class ModemPresence : public CoreTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(ModemPresence, FindsTheModemClass) {
  const DeviceCase& c = GetParam();
  for (const std::wstring& guid : c.devices) sim_.devices().AddDevice(guid);
  if (c.unreadable >= 0) {
    // The cast is reached only for a real index; -1 would turn into a very large one.
    sim_.devices().FailClassGuidRead(static_cast<std::uint32_t>(c.unreadable));
  }
  sim_.devices().FailDeviceList(c.list_fails);
  EXPECT_EQ(ModemDevicePresent(sim_.env()), c.expected) << c.what;
  // Each row arms at most one fault, and exactly one must fire; otherwise the result would not
  // show how the fault is handled.
  EXPECT_EQ(sim_.devices().faults_fired(), (c.unreadable >= 0 || c.list_fails) ? 1 : 0);
}

// Differs from the modem class only in the last digit of the first group, 8 against d, so a
// comparison that stops too early would take it for a modem.
const wchar_t kDisplay[] = L"{4d36e968-e325-11ce-bfc1-08002be10318}";

INSTANTIATE_TEST_SUITE_P(
    Devices, ModemPresence,
    ::testing::Values(
        DeviceCase{"no device", {}, -1, false, 0},
        DeviceCase{"other classes only", {kDisplay, kDisplay}, -1, false, 0},
        DeviceCase{"modem behind others", {kDisplay, kModemClassGuid}, -1, false, 1},
        DeviceCase{"class in upper case", {L"{4D36E96D-E325-11CE-BFC1-08002BE10318}"}, -1, false, 1},
        DeviceCase{"modem prefix only", {L"{4d36e96d-e325-11ce-bfc1-08002be1031}"}, -1, false, 0},
        DeviceCase{"modem whose class cannot be read", {kModemClassGuid}, 0, false, 0},
        DeviceCase{"unreadable device passed over", {kDisplay, kModemClassGuid}, 0, false, 1},
        DeviceCase{"device list not to be had", {}, -1, true, 1}));

// The blanks around the mobile keywords belong to them: this is why "3G WiFi Router" and "LTE 3GPP
// Modem" hold no " 3G ". The excluded keywords carry none and so match without blanks around them.
TEST_F(ClassifyTest, KeywordListsHoldTheTenEntriesInOrder) {
  EXPECT_EQ(interfaces_.mobile_keywords(),
            (std::vector<std::string>{" 3G ", " WCDMA ", " CDMA2000 ", " CMCC ", " UNICOM "}));
  EXPECT_EQ(interfaces_.excluded_keywords(),
            (std::vector<std::string>{"WiFi", "Bluetooth", "1394", "Gigabit", "VMware"}));
  // Adding an entry that is already there still returns 1 and makes the list longer, from 5 to 6.
  EXPECT_EQ(AddMobileKeyword(&interfaces_, " 3G "), 1);
  EXPECT_EQ(interfaces_.mobile_keywords().size(), 6u);  // duplicates stay
}

}  // namespace
}  // namespace wanmeter

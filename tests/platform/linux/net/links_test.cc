// The backend's reading of the kernel's link answers, on messages built the
// way rtnetlink lays them out, sound and damaged.
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/links.h"

namespace wanmeter::platform::linux_backend {
namespace {

// An RTM_NEWLINK message for interface 7 with the attributes a test adds,
// or with Stats() an RTM_NEWSTATS one.
class LinkMessage {
 public:
  // Starts as a complete message without attributes: 16 bytes of netlink header and 16 of
  // ifinfomsg, 32 in all.
  LinkMessage() {
    bytes_.resize(NLMSG_LENGTH(sizeof(ifinfomsg)));
    ifinfomsg info = {};
    info.ifi_family = AF_UNSPEC;
    info.ifi_type = ARPHRD_ETHER;
    info.ifi_index = 7;
    info.ifi_flags = IFF_UP | IFF_RUNNING;
    std::memcpy(bytes_.data() + NLMSG_HDRLEN, &info, sizeof info);
    Finish();
  }
  // Begins as a link message and replaces its type and body. The type is set before Finish(),
  // which copies it into the header, and before Counters(), which picks its attribute by it.
  static LinkMessage Stats(std::uint32_t index = 7) {
    LinkMessage m;
    m.type_ = RTM_NEWSTATS;
    m.bytes_.assign(NLMSG_LENGTH(sizeof(if_stats_msg)), 0);
    if_stats_msg info = {};
    info.ifindex = index;
    info.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    std::memcpy(m.bytes_.data() + NLMSG_HDRLEN, &info, sizeof info);
    m.Finish();
    return m;
  }
  // Appends one attribute. Its length field leaves out the padding, while the space it takes is
  // rounded up to 4 bytes so that the next one starts aligned: "wwan0" with its terminator is 6
  // bytes, giving a length of 10 in a space of 12.
  LinkMessage& Add(unsigned short type, const void* data, std::size_t size) {
    rtattr attribute = {static_cast<unsigned short>(RTA_LENGTH(size)), type};
    std::size_t at = bytes_.size();
    bytes_.resize(at + RTA_SPACE(size), 0);
    std::memcpy(bytes_.data() + at, &attribute, sizeof attribute);
    std::memcpy(bytes_.data() + at + RTA_LENGTH(0), data, size);
    Finish();
    return *this;
  }
  LinkMessage& Name(const std::string& name) { return Add(IFLA_IFNAME, name.c_str(), name.size() + 1); }
  // Fills the packet counts with values of their own, so that a reader taking packets for bytes
  // would be noticed. Both kinds of message carry the same structure, under different attribute
  // numbers.
  LinkMessage& Counters(std::uint64_t rx, std::uint64_t tx) {
    rtnl_link_stats64 stats = {};
    stats.rx_packets = 1;
    stats.tx_packets = 2;
    stats.rx_bytes = rx;
    stats.tx_bytes = tx;
    const unsigned short block = type_ == RTM_NEWLINK ? unsigned{IFLA_STATS64} : unsigned{IFLA_STATS_LINK_64};
    return Add(block, &stats, sizeof stats);
  }
  LinkMessage& Operstate(std::uint8_t state) { return Add(IFLA_OPERSTATE, &state, 1); }
  // Sets a header field after the fact, to damage the message.
  LinkMessage& Type(std::uint16_t type) {
    header()->nlmsg_type = type;
    return *this;
  }
  LinkMessage& Length(std::uint32_t length) {
    header()->nlmsg_len = length;
    return *this;
  }
  // Makes the last attribute claim `extra` bytes more than it has.
  LinkMessage& OverrunLastAttribute(std::size_t at, unsigned short extra) {
    // `at` is the attribute's offset, taken from size() just before it was added. The message
    // length in the header stays right; only the attribute's own length is wrong.
    auto* attribute = reinterpret_cast<rtattr*>(bytes_.data() + at);
    attribute->rta_len = static_cast<unsigned short>(attribute->rta_len + extra);
    return *this;
  }
  std::size_t size() const { return bytes_.size(); }
  const void* data() const { return bytes_.data(); }

 private:
  nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(bytes_.data()); }
  // Rewrites length and type from the real contents. Add() ends with this, so Type() and Length()
  // must come after the last attribute or their damage is undone.
  void Finish() {
    nlmsghdr* h = header();
    h->nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
    h->nlmsg_type = type_;
  }
  std::uint16_t type_ = RTM_NEWLINK;
  std::vector<unsigned char> bytes_;
};

TEST(LinkMessageTest, ReadsNameStateFlagsAndThe64BitCounters) {
  LinkMessage m;
  // Both values need more than 32 bits: 6442450944123 is 1500 * 2^32 + 123 and 4294967396 is 2^32
  // + 100, so a cut to 32 bits would leave 123 and 100.
  m.Name("wwan0").Operstate(IF_OPER_DORMANT).Counters(6442450944123u, 4294967396u);
  LinkState state;
  ASSERT_TRUE(ParseLinkMessage(m.data(), m.size(), &state));
  EXPECT_EQ(state.index, 7u);
  EXPECT_EQ(state.link_type, static_cast<std::uint32_t>(ARPHRD_ETHER));
  EXPECT_EQ(state.flags, static_cast<std::uint32_t>(IFF_UP | IFF_RUNNING));
  EXPECT_EQ(state.operstate, IF_OPER_DORMANT);
  EXPECT_STREQ(state.name, "wwan0");
  EXPECT_EQ(state.rx_bytes, 6442450944123u);
  EXPECT_EQ(state.tx_bytes, 4294967396u);
}

TEST(LinkMessageTest, NameIsCutToTheRoomAndOperstateDefaultsToUnknown) {
  LinkMessage m;
  // Passes 20 letters without a terminator. The name must come out as the first 15 with a
  // terminator added.
  m.Add(IFLA_IFNAME, "abcdefghijklmnopqrst", 20).Counters(1, 2);
  LinkState state;
  ASSERT_TRUE(ParseLinkMessage(m.data(), m.size(), &state));
  EXPECT_STREQ(state.name, "abcdefghijklmno");
  EXPECT_EQ(state.operstate, IF_OPER_UNKNOWN);
}

TEST(LinkMessageTest, AStatisticsAnswerGivesTheIndexAndThe64BitCountersAlone) {
  // Index 12 differs from the builder's usual 7, so the value read must come from this message.
  LinkMessage m = LinkMessage::Stats(12);
  std::uint64_t padding = 0;
  // The kernel pads before the 64-bit block; an attribute it may add later
  // is passed over.
  m.Add(IFLA_STATS_UNSPEC, &padding, 4).Counters(6442450944123u, 4294967396u).Add(IFLA_STATS_LINK_XSTATS, &padding, 8);
  LinkState state;
  // Set beforehand because a statistics answer carries neither name nor state; the reader must
  // leave both as they were.
  std::strcpy(state.name, "kept");
  state.operstate = IF_OPER_DORMANT;
  ASSERT_TRUE(ParseStatsMessage(m.data(), m.size(), &state));
  EXPECT_EQ(state.index, 12u);
  EXPECT_EQ(state.rx_bytes, 6442450944123u);
  EXPECT_EQ(state.tx_bytes, 4294967396u);
  EXPECT_STREQ(state.name, "kept");
  EXPECT_EQ(state.operstate, IF_OPER_DORMANT);
  // Each reader takes only its own kind of answer.
  EXPECT_FALSE(ParseLinkMessage(m.data(), m.size(), &state));
  LinkMessage link;
  link.Counters(1, 2);
  EXPECT_FALSE(ParseStatsMessage(link.data(), link.size(), &state));
}

// A size other than 0 hands the reader fewer bytes than the message has, while the header still
// states the full length.
struct DamagedCase {
  const char* what;
  LinkMessage message;
  std::size_t size;  // 0: the message's own size
  bool stats = false;  // read as a statistics answer
};

// GoogleTest finds this by argument lookup and shows the description when a case fails, in place
// of the raw bytes.
void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.what; }

std::vector<DamagedCase> DamagedCases() {
  std::vector<DamagedCase> cases;
  {
    LinkMessage m;
    m.Name("eth0").Operstate(IF_OPER_UP);
    cases.push_back({"no 64-bit counters", m, 0});
  }
  {
    LinkMessage m;
    // 24 bytes hold the two packet counts and rx_bytes but end just before tx_bytes, so a reader
    // that skipped the size check would read past the block.
    std::uint64_t short_stats[3] = {1, 2, 3};
    m.Name("eth0").Add(IFLA_STATS64, short_stats, sizeof short_stats);
    cases.push_back({"counters block too short", m, 0});
  }
  {
    LinkMessage m;
    m.Name("eth0").Counters(1, 2).Type(NLMSG_ERROR);
    cases.push_back({"an error answer", m, 0});
  }
  {
    LinkMessage m;
    m.Name("eth0").Counters(1, 2);
    cases.push_back({"cut short of its length", m, m.size() - 8});
  }
  {
    LinkMessage m;
    m.Name("eth0").Counters(1, 2);
    // The reverse of the case above: every byte is there, but the header claims 64 more than the
    // buffer holds.
    m.Length(static_cast<std::uint32_t>(m.size() + 64));
    cases.push_back({"length beyond the datagram", m, 0});
  }
  {
    LinkMessage m;
    // Offset of the attribute about to be added, 32 here. Taken after Counters() it would point
    // past the end.
    std::size_t last = m.size();
    m.Counters(1, 2);
    m.OverrunLastAttribute(last, 16);
    cases.push_back({"attribute beyond the message", m, 0});
  }
  {
    LinkMessage m;
    m.Counters(1, 2);
    // 20 bytes: the whole netlink header but only 4 of the 16 bytes of ifinfomsg.
    cases.push_back({"too short for a link header", m, NLMSG_HDRLEN + 4});
  }
  {
    LinkMessage m = LinkMessage::Stats();
    // A well-formed attribute of another type, so its presence must not be taken for the counters.
    std::uint64_t other[8] = {};
    m.Add(IFLA_STATS_LINK_XSTATS, other, sizeof other);
    cases.push_back({"statistics without the 64-bit block", m, 0, true});
  }
  {
    LinkMessage m = LinkMessage::Stats();
    std::uint64_t short_stats[3] = {1, 2, 3};
    m.Add(IFLA_STATS_LINK_64, short_stats, sizeof short_stats);
    cases.push_back({"statistics block too short", m, 0, true});
  }
  {
    // Kernel interface indexes start at 1, so 0 names no link even though the counters are
    // complete.
    LinkMessage m = LinkMessage::Stats(0);
    m.Counters(1, 2);
    cases.push_back({"statistics of no interface", m, 0, true});
  }
  {
    LinkMessage m = LinkMessage::Stats();
    m.Counters(1, 2);
    cases.push_back({"statistics cut short of their length", m, m.size() - 8, true});
  }
  {
    LinkMessage m = LinkMessage::Stats();
    std::size_t last = m.size();
    m.Counters(1, 2);
    m.OverrunLastAttribute(last, 16);
    cases.push_back({"statistics attribute beyond the message", m, 0, true});
  }
  return cases;
}

class DamagedLinkMessage : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedLinkMessage, IsRefusedAndLeavesTheStateAlone) {
  const DamagedCase& c = GetParam();
  LinkState state;
  // A marker that no message here carries. If a reader stored the index before finding the damage,
  // the 99 would be gone.
  state.index = 99;
  const std::size_t size = c.size == 0 ? c.message.size() : c.size;
  EXPECT_FALSE(c.stats ? ParseStatsMessage(c.message.data(), size, &state)
                       : ParseLinkMessage(c.message.data(), size, &state));
  EXPECT_EQ(state.index, 99u);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedLinkMessage, ::testing::ValuesIn(DamagedCases()));

}  // namespace
}  // namespace wanmeter::platform::linux_backend

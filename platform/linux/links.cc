#include "platform/linux/links.h"

#include <linux/if.h>
#include <linux/magic.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace wanmeter::platform::linux_backend {
namespace {

// Room for one answer. A link's answer, with its statistics, address-family
// blocks and the rest, is one to three kilobytes; one that does not fit
// doubles the room for every answer after it.
constexpr std::size_t kFirstAnswerRoom = 8192;
constexpr std::size_t kMaxAnswerRoom = 1 << 20;
// The most requests in one message: their answers must all fit the
// socket's receive queue, whose default holds a few hundred kilobytes.
constexpr std::size_t kMaxBatch = 32;
// Receive calls after the first, for answers that a stale one pushed back.
constexpr int kExtraReceives = 4;

// The room of one request: a header and the larger of the two bodies.
constexpr std::size_t kRequestRoom = NLMSG_ALIGN(NLMSG_LENGTH(sizeof(ifinfomsg)));
static_assert(NLMSG_ALIGN(NLMSG_LENGTH(sizeof(if_stats_msg))) <= kRequestRoom);

std::uint8_t OperStateOf(const std::string& text) {
  static const std::map<std::string, std::uint8_t> kStates = {
      {"unknown", IF_OPER_UNKNOWN},
      {"notpresent", IF_OPER_NOTPRESENT},
      {"down", IF_OPER_DOWN},
      {"lowerlayerdown", IF_OPER_LOWERLAYERDOWN},
      {"testing", IF_OPER_TESTING},
      {"dormant", IF_OPER_DORMANT},
      {"up", IF_OPER_UP}};
  auto it = kStates.find(text);
  return it == kStates.end() ? std::uint8_t{IF_OPER_UNKNOWN} : it->second;
}

}  // namespace

std::unique_ptr<LinkTable> MakeLinkTable(const SystemRoots& roots) {
  struct statfs fs;
  if (::statfs(roots.sys.c_str(), &fs) == 0 && fs.f_type != SYSFS_MAGIC) {
    return std::make_unique<TreeLinkTable>(roots);
  }
  return std::make_unique<NetlinkLinkTable>();
}

int TreeLinkTable::Read(const std::uint32_t* indices, std::size_t count,
                        LinkState* states, bool* found) {
  std::fill(found, found + count, false);
  std::vector<std::string> names;
  const std::string net = roots_.sys + "/class/net";
  int error = ListDirectory(net, &names);
  if (error != 0) return error;
  for (const std::string& name : names) {
    const std::string dir = net + "/" + name;
    std::uint64_t index = 0, type = 0, flags = 0, rx = 0, tx = 0;
    if (!IsPlainName(name) || name.size() >= kLinkNameRoom ||
        ReadNumber(dir + "/ifindex", &index) != 0 ||
        ReadNumber(dir + "/type", &type) != 0 ||
        ReadNumber(dir + "/statistics/rx_bytes", &rx) != 0 ||
        ReadNumber(dir + "/statistics/tx_bytes", &tx) != 0) {
      continue;
    }
    ReadNumber(dir + "/flags", &flags);
    std::string operstate;
    ReadAttribute(dir + "/operstate", &operstate);
    for (std::size_t i = 0; i < count; ++i) {
      if (indices[i] != index) continue;
      LinkState& s = states[i];
      s = LinkState{};
      s.index = static_cast<std::uint32_t>(index);
      s.link_type = static_cast<std::uint32_t>(type);
      s.flags = static_cast<std::uint32_t>(flags);
      s.operstate = OperStateOf(operstate);
      std::memcpy(s.name, name.c_str(), name.size() + 1);
      s.rx_bytes = rx;
      s.tx_bytes = tx;
      found[i] = true;
    }
  }
  return 0;
}

namespace {

// Calls visit(type, payload, length) for each attribute from `at` to `end`
// of the message at `bytes`; false when one claims more than the message
// holds.
template <typename Visit>
bool VisitAttributes(const unsigned char* bytes, std::size_t at,
                     std::size_t end, Visit visit) {
  while (at + sizeof(rtattr) <= end) {
    rtattr attribute;
    std::memcpy(&attribute, bytes + at, sizeof attribute);
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > end - at) {
      return false;
    }
    visit(attribute.rta_type, bytes + at + RTA_LENGTH(0),
          attribute.rta_len - RTA_LENGTH(0));
    at += RTA_ALIGN(attribute.rta_len);
  }
  return true;
}

// The header of a message of `type` with a body of `body` bytes, from the
// `size` bytes at `message`; false when it is another message or does not
// fit.
bool ReadHeader(const void* message, std::size_t size, std::uint16_t type,
                std::size_t body, nlmsghdr* header) {
  if (message == nullptr || size < NLMSG_LENGTH(body)) return false;
  std::memcpy(header, message, sizeof *header);
  return header->nlmsg_type == type && header->nlmsg_len >= NLMSG_LENGTH(body) &&
         header->nlmsg_len <= size;
}

// rx_packets, tx_packets, rx_bytes, tx_bytes lead rtnl_link_stats64.
bool ReadByteCounters(const unsigned char* stats64, std::size_t length,
                      LinkState* link) {
  if (length < 4 * sizeof(std::uint64_t)) return false;
  std::memcpy(&link->rx_bytes, stats64 + 2 * sizeof(std::uint64_t),
              sizeof link->rx_bytes);
  std::memcpy(&link->tx_bytes, stats64 + 3 * sizeof(std::uint64_t),
              sizeof link->tx_bytes);
  return true;
}

// Whether the message at `at` is the kernel's error answer for a request
// it has no handler for (a kernel older than the request).
bool IsUnknownRequest(const unsigned char* at, const nlmsghdr& header) {
  if (header.nlmsg_type != NLMSG_ERROR ||
      header.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
    return false;
  }
  nlmsgerr error;
  std::memcpy(&error, at + NLMSG_HDRLEN, sizeof error);
  return error.error == -EOPNOTSUPP;
}

}  // namespace

bool ParseLinkMessage(const void* message, std::size_t size, LinkState* state) {
  nlmsghdr header;
  if (state == nullptr ||
      !ReadHeader(message, size, RTM_NEWLINK, sizeof(ifinfomsg), &header)) {
    return false;
  }
  const auto* bytes = static_cast<const unsigned char*>(message);
  ifinfomsg info;
  std::memcpy(&info, bytes + NLMSG_HDRLEN, sizeof info);
  if (info.ifi_index <= 0) return false;

  LinkState link;
  link.index = static_cast<std::uint32_t>(info.ifi_index);
  link.link_type = info.ifi_type;
  link.flags = info.ifi_flags;
  link.operstate = IF_OPER_UNKNOWN;
  bool counters = false;
  const bool whole = VisitAttributes(
      bytes, NLMSG_LENGTH(NLMSG_ALIGN(sizeof(ifinfomsg))), header.nlmsg_len,
      [&](unsigned short type, const unsigned char* payload,
          std::size_t length) {
        switch (type) {
          case IFLA_IFNAME: {
            std::size_t n = std::min(length, sizeof link.name - 1);
            n = strnlen(reinterpret_cast<const char*>(payload), n);
            std::memcpy(link.name, payload, n);
            link.name[n] = '\0';
            break;
          }
          case IFLA_OPERSTATE:
            if (length >= 1) link.operstate = payload[0];
            break;
          case IFLA_STATS64:
            if (ReadByteCounters(payload, length, &link)) counters = true;
            break;
          default: break;
        }
      });
  if (!whole || !counters) return false;
  *state = link;
  return true;
}

bool ParseStatsMessage(const void* message, std::size_t size, LinkState* state) {
  nlmsghdr header;
  if (state == nullptr ||
      !ReadHeader(message, size, RTM_NEWSTATS, sizeof(if_stats_msg), &header)) {
    return false;
  }
  const auto* bytes = static_cast<const unsigned char*>(message);
  if_stats_msg info;
  std::memcpy(&info, bytes + NLMSG_HDRLEN, sizeof info);
  if (info.ifindex == 0) return false;

  LinkState link;
  bool counters = false;
  const bool whole = VisitAttributes(
      bytes, NLMSG_LENGTH(NLMSG_ALIGN(sizeof(if_stats_msg))), header.nlmsg_len,
      [&](unsigned short type, const unsigned char* payload,
          std::size_t length) {
        if (type == IFLA_STATS_LINK_64 &&
            ReadByteCounters(payload, length, &link)) {
          counters = true;
        }
      });
  if (!whole || !counters) return false;
  state->index = info.ifindex;
  state->rx_bytes = link.rx_bytes;
  state->tx_bytes = link.tx_bytes;
  return true;
}

NetlinkLinkTable::~NetlinkLinkTable() { Close(); }

void NetlinkLinkTable::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void NetlinkLinkTable::Reserve(std::size_t count, std::size_t answer_room) {
  if (requests_.size() < count * kRequestRoom) {
    requests_.resize(count * kRequestRoom);
  }
  if (answers_.size() < count * answer_room) {
    answers_.resize(count * answer_room);
  }
  const std::size_t headers = count * (sizeof(mmsghdr) + sizeof(iovec));
  if (headers_.size() < headers) headers_.resize(headers);
  answer_room_ = answer_room;
}

int NetlinkLinkTable::Read(const std::uint32_t* indices, std::size_t count,
                           LinkState* states, bool* found) {
  return Query(Ask::kLinks, indices, count, states, found);
}

int NetlinkLinkTable::ReadCounters(const std::uint32_t* indices,
                                   std::size_t count, LinkState* states,
                                   bool* found) {
  if (!counters_unknown_) {
    int error = Query(Ask::kCounters, indices, count, states, found);
    if (!counters_unknown_) return error;
  }
  return Query(Ask::kLinks, indices, count, states, found);
}

int NetlinkLinkTable::Query(Ask ask, const std::uint32_t* indices,
                            std::size_t count, LinkState* states,
                            bool* found) {
  std::fill(found, found + count, false);
  if (count == 0) return 0;
  if (fd_ < 0) {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) return errno;
  }
  for (std::size_t first = 0; first < count; first += kMaxBatch) {
    const std::size_t n = std::min(kMaxBatch, count - first);
    Reserve(n, std::max(answer_room_, kFirstAnswerRoom));
    for (;;) {
      bool truncated = false;
      bool unknown = false;
      int error = Exchange(ask, indices + first, n, states + first,
                           found + first, &truncated, &unknown);
      if (error != 0) {
        // A socket that failed is opened afresh by the next read.
        Close();
        std::fill(found, found + count, false);
        return error;
      }
      if (unknown) {
        // A kernel without RTM_GETSTATS; the caller asks for whole links.
        counters_unknown_ = true;
        std::fill(found, found + count, false);
        return 0;
      }
      if (!truncated || answer_room_ >= kMaxAnswerRoom) break;
      Reserve(n, answer_room_ * 2);
    }
  }
  return 0;
}

int NetlinkLinkTable::Exchange(Ask ask, const std::uint32_t* indices,
                               std::size_t count, LinkState* states,
                               bool* found, bool* truncated, bool* unknown) {
  const std::uint32_t base = sequence_ + 1;
  sequence_ += static_cast<std::uint32_t>(count);
  // Both requests fit the room of a link request; the statistics request is
  // a little shorter.
  const std::size_t body =
      ask == Ask::kLinks ? sizeof(ifinfomsg) : sizeof(if_stats_msg);
  const std::size_t step = NLMSG_ALIGN(NLMSG_LENGTH(body));
  unsigned char* requests = requests_.data();
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char* at = requests + i * step;
    std::memset(at, 0, step);
    nlmsghdr header = {};
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body));
    header.nlmsg_type = ask == Ask::kLinks ? RTM_GETLINK : RTM_GETSTATS;
    header.nlmsg_flags = NLM_F_REQUEST;
    header.nlmsg_seq = base + static_cast<std::uint32_t>(i);
    std::memcpy(at, &header, sizeof header);
    if (ask == Ask::kLinks) {
      ifinfomsg info = {};
      info.ifi_family = AF_UNSPEC;
      info.ifi_index = static_cast<int>(indices[i]);
      std::memcpy(at + NLMSG_HDRLEN, &info, sizeof info);
    } else {
      if_stats_msg info = {};
      info.family = AF_UNSPEC;
      info.ifindex = indices[i];
      info.filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
      std::memcpy(at + NLMSG_HDRLEN, &info, sizeof info);
    }
  }
  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  const std::size_t bytes = count * step;
  ssize_t sent;
  do {
    sent = ::sendto(fd_, requests, bytes, 0,
                    reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return errno;
  if (static_cast<std::size_t>(sent) != bytes) return EIO;

  // The kernel answers a request while it takes it, so every answer is
  // queued by the time the send returns and none of the receives waits.
  auto* messages = reinterpret_cast<mmsghdr*>(headers_.data());
  auto* vectors =
      reinterpret_cast<iovec*>(headers_.data() + count * sizeof(mmsghdr));
  std::size_t answered = 0;
  for (int round = 0; round <= kExtraReceives && answered < count; ++round) {
    const std::size_t want = count - answered;
    for (std::size_t j = 0; j < want; ++j) {
      vectors[j] = {answers_.data() + j * answer_room_, answer_room_};
      std::memset(&messages[j], 0, sizeof messages[j]);
      messages[j].msg_hdr.msg_iov = &vectors[j];
      messages[j].msg_hdr.msg_iovlen = 1;
    }
    int got;
    do {
      got = ::recvmmsg(fd_, messages, static_cast<unsigned>(want), MSG_DONTWAIT,
                       nullptr);
    } while (got < 0 && errno == EINTR);
    // Nothing more queued: the missing answers were lost (a full queue) and
    // their links count as unread this time.
    if (got <= 0) break;
    for (int j = 0; j < got; ++j) {
      if ((messages[j].msg_hdr.msg_flags & MSG_TRUNC) != 0) *truncated = true;
      const unsigned char* at = answers_.data() + j * answer_room_;
      std::size_t left =
          std::min<std::size_t>(messages[j].msg_len, answer_room_);
      while (left >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, at, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > left) {
          break;
        }
        // Answers to an earlier read that gave up on them carry older
        // numbers and are passed over.
        const std::uint32_t slot = header.nlmsg_seq - base;
        if (slot < count) {
          ++answered;
          const bool parsed =
              ask == Ask::kLinks
                  ? ParseLinkMessage(at, header.nlmsg_len, &states[slot])
                  : ParseStatsMessage(at, header.nlmsg_len, &states[slot]);
          if (parsed && states[slot].index == indices[slot]) {
            found[slot] = true;
          } else if (ask == Ask::kCounters && IsUnknownRequest(at, header)) {
            *unknown = true;
          }
        }
        const std::size_t next = NLMSG_ALIGN(header.nlmsg_len);
        if (next >= left) break;
        at += next;
        left -= next;
      }
    }
  }
  return 0;
}

}  // namespace wanmeter::platform::linux_backend

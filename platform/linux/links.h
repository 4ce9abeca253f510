// The kernel's table of links as rtnetlink tells it: each link's name, link
// type, flags, operational state and 64-bit byte counters.
//
// The meter's cycle reads every monitored link through one request to the
// kernel, on a socket that stays open, instead of a handful of sysfs files
// per link: sysfs is read only for what rtnetlink does not carry (the link
// speed and what the classification looks at), and only when an interface
// is classified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/sysfs.h"

namespace wanmeter::platform::linux_backend {

// Room for an interface name and its terminator, as the kernel's IFNAMSIZ.
inline constexpr std::size_t kLinkNameRoom = 16;

// One link as the kernel reports it.
struct LinkState {
  std::uint32_t index = 0;
  std::uint32_t link_type = 0;  // ARPHRD_*
  std::uint32_t flags = 0;      // IFF_*
  std::uint8_t operstate = 0;   // IF_OPER_* (RFC 2863)
  char name[kLinkNameRoom] = {};
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
};

// Where the network services learn the links' state. Not thread-safe: its
// owner's mutex guards it.
class LinkTable {
 public:
  virtual ~LinkTable() = default;
  // Reads the links of the `count` indices at `indices`: for each i,
  // found[i] says whether a link has that index and the kernel gave its
  // counters, and states[i] then holds it. Returns 0, or the errno when the
  // kernel could not be asked at all (found[] is then all false).
  virtual int Read(const std::uint32_t* indices, std::size_t count,
                   LinkState* states, bool* found) = 0;
  // As Read, for the byte counters alone: a found state holds the index and
  // both counters, and its other fields may be left as they were. A table
  // whose kernel has a cheaper answer for the counters uses it; this one
  // reads the whole links.
  virtual int ReadCounters(const std::uint32_t* indices, std::size_t count,
                           LinkState* states, bool* found) {
    return Read(indices, count, states, found);
  }
};

// The kernel's own table through an rtnetlink socket, opened at the first
// read and kept open. One read sends one request per index in a single
// message and takes all the answers with one more call, so a cycle costs
// two system calls however many links it reads. Read asks RTM_GETLINK,
// whose answer carries the whole link (one to three kilobytes, with the
// address families' settings and statistics); ReadCounters asks
// RTM_GETSTATS for the 64-bit link statistics alone (about 200 bytes), which
// the kernel fills at a fraction of the cost, and goes back to RTM_GETLINK
// for good on a kernel that does not know that request. The buffers grow
// with the largest count read and are kept, so a read of no more links than
// before allocates nothing.
class NetlinkLinkTable : public LinkTable {
 public:
  NetlinkLinkTable() = default;
  ~NetlinkLinkTable() override;
  NetlinkLinkTable(const NetlinkLinkTable&) = delete;
  NetlinkLinkTable& operator=(const NetlinkLinkTable&) = delete;

  int Read(const std::uint32_t* indices, std::size_t count, LinkState* states,
           bool* found) override;
  int ReadCounters(const std::uint32_t* indices, std::size_t count,
                   LinkState* states, bool* found) override;

 private:
  enum class Ask { kLinks, kCounters };
  // Reads through requests of the kind `ask`, in batches.
  int Query(Ask ask, const std::uint32_t* indices, std::size_t count,
            LinkState* states, bool* found);
  // Sizes the buffers for `count` answers of `answer_room` bytes each.
  void Reserve(std::size_t count, std::size_t answer_room);
  // Sends the requests and collects the answers; sets *truncated when an
  // answer did not fit its room, *unknown when the kernel did not know the
  // request.
  int Exchange(Ask ask, const std::uint32_t* indices, std::size_t count,
               LinkState* states, bool* found, bool* truncated, bool* unknown);
  void Close();

  int fd_ = -1;
  bool counters_unknown_ = false;  // the kernel refused RTM_GETSTATS
  std::uint32_t sequence_ = 0;
  std::size_t answer_room_ = 0;
  std::vector<unsigned char> requests_;
  std::vector<unsigned char> answers_;
  std::vector<unsigned char> headers_;  // the mmsghdr and iovec arrays
};

// The link table of a machine tree of plain files laid out like sysfs (the
// native tests' machines), as that machine's kernel would answer it: each
// link's name, ifindex, type, flags, operstate and byte counters from its
// files under class/net, read afresh on every read. A link without both
// counter files is not found.
class TreeLinkTable : public LinkTable {
 public:
  explicit TreeLinkTable(SystemRoots roots) : roots_(std::move(roots)) {}
  int Read(const std::uint32_t* indices, std::size_t count, LinkState* states,
           bool* found) override;

 private:
  const SystemRoots roots_;
};

// The link table for the machine under `roots`: the kernel's, through
// rtnetlink, when roots.sys is a mounted sysfs (the kernel's view of the
// namespace this process runs in); the tree's own files when it is a tree
// of plain files.
std::unique_ptr<LinkTable> MakeLinkTable(const SystemRoots& roots);

// Reads one rtnetlink message of `size` bytes at `message`: true when it is
// an RTM_NEWLINK answer that holds the link's 64-bit counters, with the link
// in *state; false for any other message, a truncated one, or one whose
// attributes overrun it.
bool ParseLinkMessage(const void* message, std::size_t size, LinkState* state);

// Reads one rtnetlink message of `size` bytes at `message`: true when it is
// an RTM_NEWSTATS answer that holds the link's 64-bit statistics, with its
// index and byte counters in *state (the other fields untouched); false for
// any other message, a truncated one, or one whose attributes overrun it.
bool ParseStatsMessage(const void* message, std::size_t size, LinkState* state);

}  // namespace wanmeter::platform::linux_backend

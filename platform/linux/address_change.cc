#include "platform/linux/address_change.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "platform/linux/files.h"

namespace wanmeter::platform::linux_backend {

namespace {

class NetlinkRequest : public AddressChangeRequest {
 public:
  NetlinkRequest(int socket, int cancel, Event& event)
      : socket_(socket), cancel_(cancel), event_(event) {}

  ~NetlinkRequest() override {
    if (watcher_.joinable()) {
      std::uint64_t one = 1;
      while (::write(cancel_, &one, sizeof one) < 0 && errno == EINTR) {
      }
      watcher_.join();
    }
    ::close(socket_);
    ::close(cancel_);
  }

  // False when no thread can be had.
  bool StartWatching() {
    try {
      watcher_ = std::thread([this] { Watch(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

 private:
  void Watch() {
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
      pollfd fds[2] = {{socket_, POLLIN, 0}, {cancel_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;  // cannot watch any more: report it as a change
      }
      if (fds[1].revents != 0) return;
      ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;  // ENOBUFS: messages were lost, so something changed
      }
      if (HoldsChange(buffer, static_cast<std::size_t>(n))) break;
    }
    event_.Set();
  }

  // Whether a link message tells of the link itself: gone, new, up or down
  // (its flags or its carrier). Wireless extension events and the kernel's
  // notes of other link events (bonding, features, peer notices) come as
  // link messages too, often and for no change of any address or state, so
  // they do not count.
  static bool IsLinkChange(const nlmsghdr* header) {
    if (header->nlmsg_type == RTM_DELLINK) return true;
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return false;
    auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(header));
    int left = static_cast<int>(IFLA_PAYLOAD(header));
    for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
      if (attribute->rta_type == IFLA_WIRELESS) return false;
      if (attribute->rta_type == IFLA_EVENT &&
          RTA_PAYLOAD(attribute) >= sizeof(std::uint32_t)) {
        std::uint32_t event;
        std::memcpy(&event, RTA_DATA(attribute), sizeof event);
        if (event != IFLA_EVENT_NONE) return false;
      }
    }
    return true;
  }

  static bool HoldsChange(const char* data, std::size_t length) {
    std::size_t offset = 0;
    while (length - offset >= sizeof(nlmsghdr)) {
      auto* header = reinterpret_cast<const nlmsghdr*>(data + offset);
      if (header->nlmsg_len < sizeof(nlmsghdr) ||
          header->nlmsg_len > length - offset) {
        return false;  // a torn message ends the datagram
      }
      switch (header->nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_DELADDR: return true;
        case RTM_NEWLINK:
        case RTM_DELLINK:
          if (IsLinkChange(header)) return true;
          break;
        default: break;
      }
      std::size_t step = NLMSG_ALIGN(header->nlmsg_len);
      if (step >= length - offset) break;
      offset += step;
    }
    return false;
  }

  int socket_;
  int cancel_;
  Event& event_;
  std::thread watcher_;
};

}  // namespace

Status LinuxAddressChanges::RequestNotification(
    Event& event, std::unique_ptr<AddressChangeRequest>* request) {
  int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (sock < 0) return ErrnoStatus(errno);
  sockaddr_nl address = {};
  address.nl_family = AF_NETLINK;
  // IPv4 and IPv6 addresses (a bearer that is IPv6 only is common on mobile
  // networks) and links, one socket for the three.
  address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_LINK;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
      0) {
    Status code = ErrnoStatus(errno);
    ::close(sock);
    return code;
  }
  int cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancel < 0) {
    Status code = ErrnoStatus(errno);
    ::close(sock);
    return code;
  }
  std::unique_ptr<NetlinkRequest> made(new (std::nothrow)
                                           NetlinkRequest(sock, cancel, event));
  if (made == nullptr) {
    ::close(sock);
    ::close(cancel);
    return Status(kErrorNotEnoughMemory);
  }
  if (!made->StartWatching()) return Status(kErrorNotEnoughMemory);
  *request = std::move(made);
  return Status(kErrorIoPending);
}

}  // namespace wanmeter::platform::linux_backend

// The bounded stream's socket calls on Linux. Reads and writes never block:
// a socket that is ready may still hold nothing (a spurious wake, a check
// sum that failed), and a blocking call would then outlast the deadline.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/ui/ui_socket.h"

namespace wanmeter::host {

bool WaitForSocket(socket_t sock, bool write, std::chrono::milliseconds timeout) {
  // poll, not select: a descriptor past FD_SETSIZE is waited on like any
  // other.
  pollfd waited = {sock, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  const int result = ::poll(&waited, 1, static_cast<int>(timeout.count()));
  // An interrupted wait counts as ready: the read or write that follows
  // finds nothing, and the caller waits again for what is left of its time.
  if (result < 0 && errno == EINTR) return true;
  return result == 1 && (waited.revents & (write ? POLLOUT : POLLIN | POLLHUP)) != 0;
}

void RefuseSharedPort(socket_t sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

namespace {

ssize_t Outcome(ssize_t result) {
  if (result >= 0) return result;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kSocketNotReady : -1;
}

}  // namespace

ssize_t ReceiveSome(socket_t sock, char* data, std::size_t size) {
  return Outcome(::recv(sock, data, size, MSG_DONTWAIT));
}

ssize_t SendSome(socket_t sock, const char* data, std::size_t size) {
  return Outcome(::send(sock, data, size, MSG_DONTWAIT | MSG_NOSIGNAL));
}

void ShutdownAndClose(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

bool MakeNonBlocking(socket_t sock) {
  const int flags = ::fcntl(sock, F_GETFL);
  return flags >= 0 && ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) == 0;
}

Accepted AcceptOne(socket_t listener, socket_t* sock) {
  *sock = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (*sock >= 0) return Accepted::kOne;
  switch (errno) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return Accepted::kNoDescriptors;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EFAULT:
      return Accepted::kFailed;
    default:
      // None waiting, or one that went away before it was taken (the
      // system's advice for the network errors accept passes on is to try
      // again): the next wake looks again.
      return Accepted::kNone;
  }
}

int PollSockets(pollfd* sockets, std::size_t count, std::chrono::milliseconds timeout) {
  const int result = ::poll(sockets, static_cast<nfds_t>(count), static_cast<int>(timeout.count()));
  if (result < 0 && errno == EINTR) {
    for (std::size_t i = 0; i < count; ++i) sockets[i].revents = 0;
    return 0;
  }
  return result;
}

std::size_t ConnectionRoom(std::size_t wanted, std::size_t reserve) {
  rlimit limit = {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
  const rlim_t needed = static_cast<rlim_t>(wanted + reserve);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? needed : std::min(needed, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  const rlim_t left = limit.rlim_cur > reserve ? limit.rlim_cur - reserve : 0;
  return static_cast<std::size_t>(std::min<rlim_t>(left, wanted));
}

void CloseListener(socket_t sock) { ::close(sock); }

}  // namespace wanmeter::host

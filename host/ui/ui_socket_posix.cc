// The bounded stream's socket calls on Linux. Reads and writes never block:
// a socket that is ready may still hold nothing (a spurious wake, a check
// sum that failed), and a blocking call would then outlast the deadline.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace wanmeter::host

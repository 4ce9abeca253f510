// The bounded stream's socket calls on Windows. select takes any socket
// there (its sets hold handles, not bit positions); a read after select
// said readable does not block, and a write is cut to a piece the socket
// can take at once so that it does not wait past the answer's deadline
// (the send timeout set on every accepted socket bounds it if it does).
#include "host/ui/ui_socket.h"

namespace wanmeter::host {

namespace {

constexpr std::size_t kSendPiece = 16 * 1024;

}  // namespace

bool WaitForSocket(socket_t sock, bool write, std::chrono::milliseconds timeout) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock, &set);
  timeval wait = {static_cast<long>(timeout.count() / 1000),
                  static_cast<long>(timeout.count() % 1000 * 1000)};
  return ::select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait) == 1;
}

ssize_t ReceiveSome(socket_t sock, char* data, std::size_t size) {
  const int result = ::recv(sock, data, static_cast<int>(size), 0);
  if (result >= 0) return result;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? kSocketNotReady : -1;
}

ssize_t SendSome(socket_t sock, const char* data, std::size_t size) {
  const int result = ::send(sock, data, static_cast<int>(size < kSendPiece ? size : kSendPiece), 0);
  if (result >= 0) return result;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? kSocketNotReady : -1;
}

void ShutdownAndClose(socket_t sock) {
  ::shutdown(sock, SD_BOTH);
  ::closesocket(sock);
}

}  // namespace wanmeter::host

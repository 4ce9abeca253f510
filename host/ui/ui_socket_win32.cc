// The UI server's socket calls on Windows. select takes any socket there
// (its sets hold handles, not bit positions), and WSAPoll waits on the
// loop's many. Accepted sockets are non-blocking as their listening socket
// is, so no read or write waits; a write is cut to a piece the socket can
// take at once besides.
#include "host/ui/ui_socket.h"

namespace wanmeter::host {

namespace {

constexpr std::size_t kSendPiece = 16 * 1024;

}  // namespace

void RefuseSharedPort(socket_t sock) {
  // Windows lets SO_REUSEADDR bind over a port in use; an exclusive port
  // is what refuses a second host there.
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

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

bool MakeNonBlocking(socket_t sock) {
  u_long yes = 1;
  return ::ioctlsocket(sock, FIONBIO, &yes) == 0;
}

Accepted AcceptOne(socket_t listener, socket_t* sock) {
  *sock = ::accept(listener, nullptr, nullptr);
  if (*sock != INVALID_SOCKET) {
    // It inherits the listening socket's mode; said again, as the stream
    // relies on it.
    if (MakeNonBlocking(*sock)) return Accepted::kOne;
    ShutdownAndClose(*sock);
    return Accepted::kNone;
  }
  switch (::WSAGetLastError()) {
    case WSAEMFILE:
    case WSAENOBUFS:
      return Accepted::kNoDescriptors;
    case WSAENOTSOCK:
    case WSAEINVAL:
    case WSAEFAULT:
    case WSANOTINITIALISED:
      return Accepted::kFailed;
    default:
      // None waiting (WSAEWOULDBLOCK), or one reset before it was taken.
      return Accepted::kNone;
  }
}

int PollSockets(pollfd* sockets, std::size_t count, std::chrono::milliseconds timeout) {
  if (count == 0) {
    // WSAPoll refuses an empty set.
    ::Sleep(static_cast<DWORD>(timeout.count()));
    return 0;
  }
  const int result = ::WSAPoll(sockets, static_cast<ULONG>(count), static_cast<INT>(timeout.count()));
  return result == SOCKET_ERROR ? -1 : result;
}

std::size_t ConnectionRoom(std::size_t wanted, std::size_t) { return wanted; }

void CloseListener(socket_t sock) { ::closesocket(sock); }

}  // namespace wanmeter::host

// The few calls on a client's socket that the UI server's bounded stream
// (host/ui/ui_bounds.h) makes, one file per system: ui_socket_posix.cc and
// ui_socket_win32.cc. None of them waits longer than it is told: the
// stream keeps the connection's deadlines and hands each call what is left.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <httplib.h>

namespace wanmeter::host {

// Waits up to `timeout` for `sock` to have something to read (an end of the
// connection counts) or, when `write`, room to write. True when it has,
// and when a signal cut the wait short (the call that follows then finds
// the socket not ready); false when the time ran out or the socket failed.
bool WaitForSocket(socket_t sock, bool write, std::chrono::milliseconds timeout);

// What ReceiveSome and SendSome return when the socket has nothing to read
// or no room after all; the caller waits again.
inline constexpr ssize_t kSocketNotReady = -2;

// Reads what `sock` holds, up to `size` bytes, without waiting: the count
// read, 0 when the client ended the connection, kSocketNotReady, or -1 when
// the connection failed.
ssize_t ReceiveSome(socket_t sock, char* data, std::size_t size);

// Writes up to `size` bytes of `data` without waiting for more room than
// the socket has: the count written, kSocketNotReady, or -1 when the
// connection failed (a client gone away raises no signal).
ssize_t SendSome(socket_t sock, const char* data, std::size_t size);

// Ends the connection both ways and closes `sock`, as the library does.
void ShutdownAndClose(socket_t sock);

}  // namespace wanmeter::host

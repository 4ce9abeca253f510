// The few calls on sockets that the UI server's loop and its bounded stream
// (host/ui/ui_bounds.h) make, one file per system: ui_socket_posix.cc and
// ui_socket_win32.cc. None of them waits longer than it is told: the loop
// and the stream keep the connections' deadlines and hand each call what
// is left.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#ifndef _WIN32
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <httplib.h>

namespace wanmeter::host {

// Waits up to `timeout` for `sock` to have something to read (an end of the
// connection counts) or, when `write`, room to write. True when it has,
// and when a signal cut the wait short (the call that follows then finds
// the socket not ready); false when the time ran out or the socket failed.
bool WaitForSocket(socket_t sock, bool write, std::chrono::milliseconds timeout);

// Sets the listening socket `sock` so that a second host cannot bind its
// port while it listens, yet a restarted host binds it at once: the
// library would also set SO_REUSEPORT, with which any process of the user
// binds the same port and takes a share of its connections.
void RefuseSharedPort(socket_t sock);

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

// Makes reads, writes and accepts on `sock` return at once; false when the
// system refuses.
bool MakeNonBlocking(socket_t sock);

// What AcceptOne found on the listening socket.
enum class Accepted {
  kOne,            // a connection, non-blocking, in `*sock`
  kNone,           // none waiting
  kNoDescriptors,  // one waits, but the process may open no more files
  kFailed,         // the listening socket failed
};
// Takes the next connection waiting on the non-blocking `listener`.
Accepted AcceptOne(socket_t listener, socket_t* sock);

// Waits up to `timeout` for any of `sockets` to become ready as their
// `events` ask, and fills in their `revents`: the count ready, 0 when the
// time ran out or a signal cut the wait short, -1 when the call failed.
int PollSockets(pollfd* sockets, std::size_t count, std::chrono::milliseconds timeout);

// How many connections the process can hold open, up to `wanted`, beside
// `reserve` files of its own. Where the soft limit on open files is below
// `wanted + reserve`, it is first raised toward the hard limit (to no more
// than that sum). Windows sockets have no such limit: `wanted`.
std::size_t ConnectionRoom(std::size_t wanted, std::size_t reserve);

// Closes the listening socket.
void CloseListener(socket_t sock);

}  // namespace wanmeter::host

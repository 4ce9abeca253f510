// The UI server's loop (BoundedServer::Serve): one thread accepts every
// connection and reads the requests of all of them at once, none of them
// blocking the others, until each has its whole head, has used its budget
// of bytes, or has reached its deadline. Only then does a request take up a
// thread of the queue. The loop looks at each connection only when its
// socket has something, so what a connection that is being read costs is
// its socket, its bytes so far and a place in the poll set.
#include <algorithm>
#include <string>
#include <vector>

#include "host/ui/ui_bounds.h"
#include "host/ui/ui_socket.h"

namespace wanmeter::host {

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors the process keeps beside its connections: the module's
// files, the data files, the standard streams and the library's.
constexpr std::size_t kOwnDescriptors = 64;
// Connections accepted at one wake, so that a flood of new ones does not
// keep the loop from reading those it holds.
constexpr int kAcceptsAtOnce = 64;
constexpr std::size_t kPiece = 4096;

constexpr char kNoRoomText[] = "too many connections at once; try again\n";

}  // namespace

struct BoundedServer::Reading {
  socket_t sock;
  Clock::time_point accepted;
  // The last time the client sent something (or was accepted).
  Clock::time_point last;
  std::string bytes;
  // Where the search for the head's end goes on.
  std::size_t searched = 0;
};

namespace {

enum class Progress { kReading, kWhole, kGone };

// Whether `reading` holds the head of a request: up to the blank line at
// which the library stops reading headers (CR LF alone on a line), or an
// empty request line, which the library refuses at once. A head that the
// library takes to end later reads on from the socket within the same
// deadline and budget.
bool HeadEnds(BoundedServer::Reading* reading) {
  const std::string& bytes = reading->bytes;
  if (bytes.size() >= 2 && bytes.compare(0, 2, "\r\n") == 0) return true;
  const std::size_t from = reading->searched;
  const bool found = bytes.find("\n\r\n", from) != std::string::npos;
  reading->searched = bytes.size() >= 2 ? bytes.size() - 2 : 0;
  return found;
}

// Reads what the client's socket holds, up to the budget.
Progress ReadSome(BoundedServer::Reading* reading, std::size_t budget, Clock::time_point now) {
  for (;;) {
    const std::size_t held = reading->bytes.size();
    if (held >= budget) return Progress::kWhole;  // the library answers 431 if it needs more
    const std::size_t want = std::min(kPiece, budget - held);
    reading->bytes.resize(held + want);
    const ssize_t got = ReceiveSome(reading->sock, reading->bytes.data() + held, want);
    reading->bytes.resize(held + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == kSocketNotReady) return Progress::kReading;
    if (got < 0) return Progress::kGone;
    // A client that ends the connection after part of a request has the
    // library's answer to what it sent; one that sent nothing, none.
    if (got == 0) return held > 0 ? Progress::kWhole : Progress::kGone;
    reading->last = now;
    if (HeadEnds(reading)) return Progress::kWhole;
  }
}

// Closes a connection whose request will not be answered: with `status` to
// a client that has sent part of one, without a word to one that has not.
void GiveUp(const BoundedServer::Reading& reading, int status, const char* reason, const char* text) {
  if (!reading.bytes.empty()) SendRefusal(reading.sock, status, reason, text);
  ShutdownAndClose(reading.sock);
}

}  // namespace

void BoundedServer::HandOver(Reading&& request, httplib::TaskQueue* queue) {
  ++answering_;
  const socket_t sock = request.sock;
  const Clock::time_point accepted = request.accepted;
  queue->enqueue([this, sock, accepted, head = std::move(request.bytes)]() mutable {
    Answer(sock, accepted, std::move(head));
  });
}

bool BoundedServer::AcceptWaiting(std::vector<Reading>* reading, std::size_t room, Clock::time_point now,
                                  bool* no_descriptors) {
  // The connection that makes room: the one being read whose client has
  // sent nothing for longest.
  auto close_idlest = [reading] {
    const auto idlest = std::min_element(reading->begin(), reading->end(),
                                         [](const Reading& a, const Reading& b) { return a.last < b.last; });
    GiveUp(*idlest, 503, "Service Unavailable", kNoRoomText);
    reading->erase(idlest);
  };
  for (int taken = 0; taken < kAcceptsAtOnce; ++taken) {
    socket_t sock = INVALID_SOCKET;
    const Accepted accepted = AcceptOne(svr_sock_, &sock);
    if (accepted == Accepted::kFailed) return false;
    if (accepted == Accepted::kNoDescriptors) {
      // Out of files below the bound (another part of the process holds
      // more than its share): the longest idle makes room, as at the bound.
      if (reading->empty()) {
        *no_descriptors = true;
        return true;
      }
      close_idlest();
      continue;
    }
    if (accepted == Accepted::kNone) return true;
    if (reading->size() + answering_ >= room) {
      if (reading->empty() || answering_ >= room) {
        // Every place is taken by a request read whole: the new one is
        // told so rather than left to wait for a place.
        SendRefusal(sock, 503, "Service Unavailable", kNoRoomText);
        ShutdownAndClose(sock);
        continue;
      }
      close_idlest();
    }
    reading->push_back(Reading{sock, now, now, {}, 0});
  }
  return true;
}

bool BoundedServer::Serve() {
  const socket_t listener = svr_sock_;
  bool served = true;
  if (listener == INVALID_SOCKET || !MakeNonBlocking(listener)) return false;
  const std::size_t room = std::max<std::size_t>(ConnectionRoom(bounds_.max_connections, kOwnDescriptors), 1);
  ConnectionQueue queue(bounds_.max_threads, bounds_.idle_thread_end);
  std::vector<Reading> reading;
  std::vector<pollfd> polled;
  // After the process ran out of files with no connection to close, the
  // listening socket rests for one look, so that the loop does not spin on
  // a connection that it cannot take.
  bool rest_listener = false;
  serving_ = true;
  while (!stop_) {
    Clock::time_point now = Clock::now();
    Clock::time_point wake = now + kStopLook;
    for (const Reading& r : reading) wake = std::min(wake, r.accepted + bounds_.request_time);
    polled.clear();
    const bool listening = !rest_listener;
    if (listening) polled.push_back(pollfd{listener, POLLIN, 0});
    for (const Reading& r : reading) polled.push_back(pollfd{r.sock, POLLIN, 0});
    rest_listener = false;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
    if (PollSockets(polled.data(), polled.size(), std::max(wait, std::chrono::milliseconds(0))) < 0) {
      served = false;
      break;
    }
    now = Clock::now();
    // Each connection read, handed over, given up or kept, in order.
    const std::size_t first = listening ? 1 : 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < reading.size(); ++i) {
      Reading& r = reading[i];
      Progress progress = Progress::kReading;
      if (polled[first + i].revents != 0) progress = ReadSome(&r, bounds_.request_bytes, now);
      if (progress == Progress::kWhole) {
        HandOver(std::move(r), &queue);
      } else if (progress == Progress::kGone) {
        ShutdownAndClose(r.sock);
      } else if (now >= r.accepted + bounds_.request_time) {
        GiveUp(r, 408, "Request Timeout", "the request did not arrive in time\n");
      } else {
        if (kept != i) reading[kept] = std::move(r);
        ++kept;
      }
    }
    reading.resize(kept);
    if (listening && polled[0].revents != 0 && !AcceptWaiting(&reading, room, now, &rest_listener)) {
      served = false;
      break;
    }
  }
  for (const Reading& r : reading) ShutdownAndClose(r.sock);
  // The requests waiting for a thread are closed unanswered (Answer sees
  // the stop), those being answered finish.
  stop_ = true;
  queue.shutdown();
  const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET) CloseListener(sock);
  serving_ = false;
  return served;
}

}  // namespace wanmeter::host

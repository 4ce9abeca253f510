#include "host/ui/ui_bounds.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "host/ui/ui_socket.h"

namespace wanmeter::host {

namespace {

using Clock = std::chrono::steady_clock;

// One request's connection, read and written against its deadlines and its
// byte budget. The library reads the request line and the headers a byte at
// a time; the stream gives it first what the server's loop has read (`head`)
// and then, should the library want more, reads the socket in pieces of
// kPiece into its buffer, never past the budget and never past the
// deadline that runs from the connection's acceptance. So what the
// connection holds in memory is the buffer and what the library has parsed
// of at most `request_bytes`.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(socket_t sock, const ConnectionBounds& bounds, Clock::time_point accepted, std::string head)
      : sock_(sock),
        bounds_(bounds),
        request_end_(accepted + bounds.request_time),
        buffer_(std::move(head)),
        end_(buffer_.size()),
        received_(buffer_.size()) {}

  bool is_readable() const override { return begin_ < end_ || (!over_ && Ready(false, request_end_)); }

  bool is_writable() const override { return !over_ && Ready(true, AnswerEnd()); }

  ssize_t read(char* data, size_t size) override {
    if (over_) return -1;
    if (begin_ == end_) {
      if (received_ >= bounds_.request_bytes) {
        Refuse(431, "Request Header Fields Too Large", bounds_.too_large_text);
        return -1;
      }
      const ssize_t got = Fill();
      if (got <= 0) return got;
    }
    const std::size_t count = std::min(size, end_ - begin_);
    std::memcpy(data, buffer_.data() + begin_, count);
    begin_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* data, size_t size) override {
    if (over_) return -1;
    const Clock::time_point end = AnswerEnd();
    for (;;) {
      if (!Ready(true, end)) {
        over_ = true;
        return -1;
      }
      const ssize_t sent = SendSome(sock_, data, size);
      if (sent == kSocketNotReady) continue;
      if (sent < 0) over_ = true;
      return sent;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(false, &ip, &port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(true, &ip, &port); }
  socket_t socket() const override { return sock_; }

 private:
  static constexpr std::size_t kPiece = 4096;

  // Whether the socket is ready before `end`.
  bool Ready(bool write, Clock::time_point end) const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 && WaitForSocket(sock_, write, left);
  }

  // The answer's deadline runs from its first byte.
  Clock::time_point AnswerEnd() const {
    if (!answer_end_) answer_end_ = Clock::now() + bounds_.answer_time;
    return *answer_end_;
  }

  // Reads the next piece of the request into the empty buffer: its size, 0
  // when the client ended the connection, -1 when the time is up or the
  // connection failed.
  ssize_t Fill() {
    const std::size_t want = std::min(kPiece, bounds_.request_bytes - received_);
    for (;;) {
      if (!Ready(false, request_end_)) {
        if (Clock::now() >= request_end_ && received_ > 0) {
          Refuse(408, "Request Timeout", "the request did not arrive in time\n");
        }
        over_ = true;
        return -1;
      }
      buffer_.resize(kPiece);
      const ssize_t got = ReceiveSome(sock_, buffer_.data(), want);
      if (got == kSocketNotReady) continue;
      if (got < 0) over_ = true;
      if (got <= 0) return got;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
      received_ += end_;
      return got;
    }
  }

  // Answers `status` with `text` and closes the exchange: the library's own
  // answer (a 400 for the request it could not finish) is not written.
  void Refuse(int status, const char* reason, const char* text) {
    over_ = true;
    SendRefusal(sock_, status, reason, text);
  }

  void Address(bool local, std::string* ip, int* port) const {
    ip->clear();
    *port = 0;
    sockaddr_storage address = {};
    socklen_t length = sizeof address;
    sockaddr* named = reinterpret_cast<sockaddr*>(&address);
    if ((local ? ::getsockname(sock_, named, &length) : ::getpeername(sock_, named, &length)) != 0) return;
    char host[NI_MAXHOST], service[NI_MAXSERV];
    if (::getnameinfo(named, length, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
      *ip = host;
      *port = std::atoi(service);
    }
  }

  const socket_t sock_;
  const ConnectionBounds bounds_;
  const Clock::time_point request_end_;
  mutable std::optional<Clock::time_point> answer_end_;
  std::string buffer_;
  std::size_t begin_ = 0, end_;
  std::size_t received_;
  // Answered by the stream itself, given up, or failed: nothing more is
  // read or written.
  bool over_ = false;
};

}  // namespace

void SendRefusal(socket_t sock, int status, const char* reason, const char* text) {
  const std::string answer =
      "HTTP/1.1 " + std::to_string(status) + " " + reason +
      "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(std::strlen(text)) +
      "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff"
      "\r\nConnection: close\r\n\r\n" +
      text;
  // Nothing else has been written, so the socket takes this at once; a
  // client that has no room for it is not waited for.
  SendSome(sock, answer.data(), answer.size());
}

bool BoundedServer::WidenBacklog(int backlog) {
  const socket_t sock = svr_sock_;
  return sock != INVALID_SOCKET && ::listen(sock, backlog) == 0;
}

BoundedServer::~BoundedServer() {
  // Bound but never served: the library's destructor leaves the socket open.
  const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
  if (sock != INVALID_SOCKET) CloseListener(sock);
}

void BoundedServer::Answer(socket_t sock, Clock::time_point accepted, std::string head) {
  if (!stop_) {
    BoundedStream stream(sock, bounds_, accepted, std::move(head));
    bool closed = false;
    process_request(stream, /*close_connection=*/true, closed, nullptr);
  }
  // The room is free once the answer is out; the descriptor follows at once.
  --answering_;
  ShutdownAndClose(sock);
}

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer: the library is Debian's, built without it, so the
// sanitizer sees the memcpy and memcmp the library calls but not the
// synchronisation around them (the guard of a static it builds on first
// use, its lock-free reads), and takes two connections' threads reading
// what one built for a race. Our own code stays checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

ConnectionQueue::ConnectionQueue(std::size_t max_threads, std::chrono::milliseconds idle_end)
    : max_threads_(max_threads), idle_end_(idle_end) {}

ConnectionQueue::~ConnectionQueue() { shutdown(); }

void ConnectionQueue::enqueue(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(mutex_);
  JoinEnded();
  tasks_.push_back(std::move(task));
  // Each idle thread takes one waiting task; a task beyond them gets a
  // thread of its own while there is room for one.
  if (tasks_.size() > idle_ && threads_.size() < max_threads_) {
    std::thread thread([this] { Work(); });
    const std::thread::id id = thread.get_id();
    threads_.emplace(id, std::move(thread));
    most_ = std::max(most_, threads_.size());
  } else {
    wake_.notify_one();
  }
}

void ConnectionQueue::shutdown() {
  std::unique_lock<std::mutex> hold(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(hold, [this] { return threads_.empty(); });
  JoinEnded();
}

std::size_t ConnectionQueue::threads() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return threads_.size();
}

std::size_t ConnectionQueue::most_threads() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return most_;
}

void ConnectionQueue::Work() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) break;
      ++idle_;
      const bool woken = wake_.wait_for(hold, idle_end_, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (!woken) break;
      continue;
    }
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    hold.unlock();
    task();
    task = nullptr;
    hold.lock();
  }
  // The thread cannot join itself: it leaves its handle to the next caller
  // that joins, which waits only for it to return from here.
  JoinEnded();
  const auto self = threads_.find(std::this_thread::get_id());
  left_.push_back(std::move(self->second));
  threads_.erase(self);
  ended_.notify_all();
}

void ConnectionQueue::JoinEnded() {
  for (std::thread& thread : left_) thread.join();
  left_.clear();
}

}  // namespace wanmeter::host

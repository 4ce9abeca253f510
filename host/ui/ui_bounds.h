// What one client of `wanmeter ui` may cost the host, whatever it sends or
// does not send: the library does all the HTTP, over a stream of our own
// that bounds each connection's time and the bytes read from it, and on a
// queue that gives every connection a thread of its own up to a cap, so
// that a silent or slow client holds its own thread and never another
// client's answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace wanmeter::host {

struct ConnectionBounds {
  // From the moment a thread takes the connection up to the end of the
  // request's head: a client that has sent part of a request by then is
  // answered 408, one that has sent nothing is closed without a word.
  std::chrono::milliseconds request_time;
  // From the first byte of the answer to its last; a client that does not
  // read it in that time is closed.
  std::chrono::milliseconds answer_time;
  // The bytes read from the client in all. A request that needs more is
  // answered 431 with `too_large_text` and nothing more is read from it.
  std::size_t request_bytes;
  const char* too_large_text;
};

// An httplib::Server whose every connection carries one request, read and
// answered through a stream that keeps `bounds`, in place of the library's
// stream whose timeout is for each read and whose reads have no end. Once
// the server stops, connections still waiting for a thread are closed
// unanswered.
class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(ConnectionBounds bounds) : bounds_(bounds) {}

  // Lets `backlog` connections wait for the accept loop on the socket bound
  // by bind_to_port. The library listens with a backlog of five, which a
  // burst of connections overflows, and the kernel then drops the next
  // client's handshake: it tries again only after a second. False when the
  // system refuses; the server then goes on with the library's backlog.
  // (Windows keeps the first backlog of a socket and says yes.)
  bool WidenBacklog(int backlog);

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionBounds bounds_;
};

// The server's task queue: each task (a connection) runs at once on an idle
// thread or a new one while fewer than `max_threads` run; beyond that tasks
// wait in order for a thread to come free. A thread that has had no task
// for `idle_end` ends. Every call may come from any thread; shutdown runs
// the tasks still waiting, then joins every thread.
class ConnectionQueue final : public httplib::TaskQueue {
 public:
  ConnectionQueue(std::size_t max_threads, std::chrono::milliseconds idle_end);
  ~ConnectionQueue() override;
  ConnectionQueue(const ConnectionQueue&) = delete;
  ConnectionQueue& operator=(const ConnectionQueue&) = delete;

  void enqueue(std::function<void()> task) override;
  void shutdown() override;

  // The threads that have not yet ended, and the most that ran at once.
  std::size_t threads() const;
  std::size_t most_threads() const;

 private:
  void Work();
  // Joins the threads that have left Work; called with `mutex_` held.
  void JoinEnded();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_end_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;   // a task came, or shutdown
  std::condition_variable ended_;  // a thread left Work
  std::deque<std::function<void()>> tasks_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> left_;  // threads out of Work, not yet joined
  std::size_t idle_ = 0;
  std::size_t most_ = 0;
  bool stopping_ = false;
};

}  // namespace wanmeter::host

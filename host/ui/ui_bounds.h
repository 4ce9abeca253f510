// What one client of `wanmeter ui` may cost the host, whatever it sends or
// does not send. One thread reads every connection's request, all at once
// and without blocking on any, against a deadline for the whole request
// and a budget of bytes; only a request read whole (or one that has used
// its budget) goes on to a thread of the queue, where the library parses
// and answers it over a stream of our own that keeps the same bounds. So a
// silent or trickling client holds a socket and a buffer, never a thread,
// and never another client's answer; and the connections open at once are
// bounded, the longest idle of those still being read closed first to make
// room for a new one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace wanmeter::host {

struct ConnectionBounds {
  // From the moment the connection is accepted up to the end of the
  // request's head, however the bytes come: a client that has sent part of
  // a request by then is answered 408, one that has sent nothing is closed
  // without a word.
  std::chrono::milliseconds request_time;
  // From the first byte of the answer to its last; a client that does not
  // read it in that time is closed.
  std::chrono::milliseconds answer_time;
  // The bytes read from the client in all. A request that needs more is
  // answered 431 with `too_large_text` and nothing more is read from it.
  std::size_t request_bytes;
  const char* too_large_text;
  // The connections open at once, being read, waiting for a thread or
  // being answered. A new one beyond them closes the one being read that
  // has been idle longest (answered 503 if it has sent part of a request,
  // closed without a word if nothing); when none is being read, the new
  // one is answered 503. Fewer where the system's limit on open files
  // leaves less room (the server raises its soft limit toward the hard one
  // first).
  std::size_t max_connections;
  // The threads that answer requests read whole, and how long one with
  // nothing to do stays (ConnectionQueue).
  std::size_t max_threads;
  std::chrono::milliseconds idle_thread_end;
};

// An httplib::Server whose every connection carries one request, read by
// the server's own loop and answered through a stream that keeps `bounds`,
// in place of the library's accept loop, which hands every connection to a
// thread before a byte of it has come, and its stream, whose timeout is for
// each read and whose reads have no end. Routes are set as on any
// httplib::Server; bind_to_port or bind_to_any_port binds, Serve serves.
class BoundedServer : public httplib::Server {
 public:
  explicit BoundedServer(ConnectionBounds bounds) : bounds_(bounds) {}
  ~BoundedServer() override;

  // Lets `backlog` connections wait for the accept loop on the socket bound
  // by bind_to_port. The library listens with a backlog of five, which a
  // burst of connections overflows, and the kernel then drops the next
  // client's handshake: it tries again only after a second. False when the
  // system refuses; the server then goes on with the library's backlog.
  // (Windows keeps the first backlog of a socket and says yes.)
  bool WidenBacklog(int backlog);

  // Serves on the bound socket until Stop, then closes it: connections
  // still being read or waiting for a thread are closed unanswered, and
  // the requests being answered finish. False when nothing is bound, the
  // socket cannot be made non-blocking, or it failed while serving.
  bool Serve();
  // Makes Serve return; it sees the stop within kStopLook. Any thread.
  void Stop() { stop_ = true; }
  // Whether Serve has begun and not yet ended.
  bool serving() const { return serving_; }

  static constexpr std::chrono::milliseconds kStopLook{100};

  // A connection whose request the loop is reading (ui_reader.cc).
  struct Reading;

 private:
  // Answers the request whose first bytes the loop has read, then closes
  // the connection; on a thread of the queue.
  void Answer(socket_t sock, std::chrono::steady_clock::time_point accepted, std::string head);
  // Takes up the connections waiting on the listening socket, within
  // `room` connections at once. False when the listening socket failed;
  // `no_descriptors` when one waits that the process has no file for.
  bool AcceptWaiting(std::vector<Reading>* reading, std::size_t room,
                     std::chrono::steady_clock::time_point now, bool* no_descriptors);
  // Hands a request read whole to `queue`.
  void HandOver(Reading&& request, httplib::TaskQueue* queue);

  ConnectionBounds bounds_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> serving_{false};
  // Connections handed to the queue and not yet closed.
  std::atomic<std::size_t> answering_{0};
};

// Writes a whole answer of `status` with `text` to `sock` as far as the
// socket takes it at once, for a connection that is closed right after.
void SendRefusal(socket_t sock, int status, const char* reason, const char* text);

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

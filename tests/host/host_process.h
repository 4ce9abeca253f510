// The command-line host as a user starts it: the built program in a process
// of its own, with its output collected as it comes, signals sent to it and
// a time limit on every wait, so that a host that hangs fails its test
// instead of stopping the suite.
//
// A host that loads the module can be started in a machine of its own: a
// mount namespace made for it alone, with a fresh /dev/shm (so the flush
// handshake's semaphores are private to the test and the user's own are
// never touched) and, when the test gives a machine tree, that tree's sys
// and run folders in place of /sys and /run, so the meter meters the tree's
// interfaces and the test moves their counters. The namespace ends with the
// process, also when the test fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wanmeter::testing {

struct HostOptions {
  // The program that `arguments` are given to; by default the built host.
  std::string program;
  // Extra environment entries, "NAME=value".
  std::vector<std::string> environment;
  // Run in a mount namespace of its own with a private /dev/shm.
  bool private_machine = false;
  // With private_machine: the folder whose sys and run replace /sys and /run.
  std::string machine_root;
  // The host's standard output is a pipe whose reading end is already
  // closed, as when the program that read it went away.
  bool closed_stdout = false;
};

class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& arguments, const HostOptions& options = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // False when the process could not be started; `setup_error` says why
  // (for a private machine: the namespace could not be made here).
  bool started() const { return started_; }
  const std::string& setup_error() const { return setup_error_; }
  pid_t pid() const { return pid_; }

  // Waits until standard output (or error) holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
  bool WaitForError(const std::string& text, std::chrono::milliseconds limit);
  // How often standard output holds `text`, and a wait until it holds it
  // `count` times.
  int OutputCount(const std::string& text);
  bool WaitForOutputCount(const std::string& text, int count, std::chrono::milliseconds limit);
  void Signal(int signal_number);
  // Waits for the process to end; kills it when it outlives `limit`. True
  // when it ended by itself.
  bool Wait(std::chrono::milliseconds limit);

  // Whether the process still runs; one that ended is reaped.
  bool Running();
  // After Wait, or once Running says no: how it ended.
  bool exited() const;
  int exit_status() const;
  bool killed_by_signal() const;
  int signal_number() const;
  long max_rss_kib() const { return max_rss_kib_; }

  std::string out();
  std::string err();

 private:
  bool WaitFor(const std::string& text, bool error, std::chrono::milliseconds limit);

  bool started_ = false;
  std::string setup_error_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  long max_rss_kib_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::thread out_reader_, err_reader_;
};

// Runs the host to its end with `arguments`; a host that outlives `limit`
// is killed and reported as such by its status.
struct HostRun {
  bool ended = false;  // by itself, within the limit
  int status = -1;     // the exit status, or -1 when it did not exit
  int signal_number = 0;
  std::string out, err;
  std::string setup_error;
  long max_rss_kib = 0;
};
HostRun RunHost(const std::vector<std::string>& arguments, const HostOptions& options = {},
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Removes what a test planted at `path`, a directory included, when it
// goes, also when the test fails half-way.
class Planted {
 public:
  explicit Planted(std::string path) : path_(std::move(path)) {}
  ~Planted();
  Planted(const Planted&) = delete;
  Planted& operator=(const Planted&) = delete;

 private:
  std::string path_;
};

// Whether this machine lets a test make the host a private machine.
bool PrivateMachinesAvailable(std::string* why);

}  // namespace wanmeter::testing

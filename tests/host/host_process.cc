/*
 * Starts a program in a forked child, optionally inside its own mount namespace, and gathers its
 * output while the caller waits, signals or reaps. The constructor prepares the child's texts,
 * forks, and learns from a status pipe whether the setup reached execve. Two threads then append
 * standard output and error to strings that share one mutex and condition variable, on which the
 * text waits sleep. Wait and Running reap the process and record how it ended; the exit and signal
 * queries mean something only after that. RunHost strings these steps together for a host that
 * runs to its end.
 */
#include "tests/host/host_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace wanmeter::testing {

namespace {

// In the forked child, where only plain system calls are safe: says which
// step failed on the status pipe and ends the child.
[[noreturn]] void FailSetup(int status_fd, const char* step) {
  char text[160];
  int n = std::snprintf(text, sizeof text, "%s: errno %d", step, errno);
  // errno is read as an argument, before snprintf itself could change it. The parent takes any
  // text on this pipe as a failed setup.
  if (n > 0) {
    ssize_t ignored = ::write(status_fd, text, static_cast<std::size_t>(n));
    (void)ignored;
  }
  ::_exit(126);
}

// The text goes out in one write, since the kernel takes an id map whole or not at all; a short
// write counts as failure. Without O_CREAT a missing file is an error and is not made.
bool WriteWhole(const char* path, const char* text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::size_t length = std::strlen(text);
  bool ok = ::write(fd, text, length) == static_cast<ssize_t>(length);
  ::close(fd);
  return ok;
}

// Makes the calling (child) process a machine of its own; the prepared
// texts are made before the fork.
void EnterPrivateMachine(int status_fd, const char* uid_map, const char* gid_map, const std::string& sys,
                         const std::string& run) {
  // Root may make a mount namespace directly. Another user needs a user namespace along with it,
  // which grants the right to mount inside.
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) FailSetup(status_fd, "unshare");
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) FailSetup(status_fd, "unshare");
    // The order matters: an unprivileged process may write gid_map only after setgroups has been
    // denied.
    if (!WriteWhole("/proc/self/setgroups", "deny") || !WriteWhole("/proc/self/uid_map", uid_map) ||
        !WriteWhole("/proc/self/gid_map", gid_map)) {
      FailSetup(status_fd, "mapping the user");
    }
  }
  // Comes before the other mounts: where / is shared, they could otherwise spread to the namespace
  // the tests run in.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    FailSetup(status_fd, "private mounts");
  if (::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777") != 0) FailSetup(status_fd, "mounting /dev/shm");
  if (!sys.empty() && ::mount(sys.c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    FailSetup(status_fd, "binding /sys");
  }
  if (!run.empty() && ::mount(run.c_str(), "/run", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    FailSetup(status_fd, "binding /run");
  }
}

// Runs on a reader thread until end of file, which comes once no process holds the pipe's writing
// end. The lock is taken only around the append, so a blocked read never keeps out() or a waiter
// from the text.
void ReadAll(int fd, std::mutex* mutex, std::condition_variable* changed, std::string* into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> hold(*mutex);
    into->append(buf, static_cast<std::size_t>(n));
    changed->notify_all();
  }
  ::close(fd);
}

}  // namespace

HostProcess::HostProcess(const std::vector<std::string>& arguments, const HostOptions& options) {
  // Everything the child needs is made here: after the fork it only calls
  // the system.
  std::vector<std::string> argument_texts = {options.program.empty() ? WANMETER_HOST_FILE : options.program};
  argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers are taken once argument_texts is complete, because a later insert could move the
  // strings they point into. The environment below follows the same order.
  for (std::string& a : argument_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_texts;
  for (char** e = environ; *e != nullptr; ++e) environment_texts.push_back(*e);
  environment_texts.insert(environment_texts.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (std::string& e : environment_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Inside id, outside id and count: user 1000 gets "1000 1000 1" and keeps its own number. It is
  // made before the fork because getuid gives the overflow id in a new user namespace that has no
  // map yet.
  const std::string uid_map = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
  const std::string gid_map = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1";
  const std::string sys = options.machine_root.empty() ? "" : options.machine_root + "/sys";
  const std::string run = options.machine_root.empty() ? "" : options.machine_root + "/run";

  int out[2], err[2], status[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) return;
  // Closed before the fork, so the child holds no copy of the reading end either and the host's
  // writes find no reader.
  if (options.closed_stdout) {
    ::close(out[0]);
    out[0] = -1;
  }
  pid_ = ::fork();
  if (pid_ < 0) return;
  if (pid_ == 0) {
    ::setpgid(0, 0);  // a signal to the test's group does not reach the host
    if (options.private_machine) EnterPrivateMachine(status[1], uid_map.c_str(), gid_map.c_str(), sys, run);
    // The copies made by dup2 lack the close-on-exec flag, so 1 and 2 outlive execve while the
    // pipe's original descriptors close.
    if (::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0) FailSetup(status[1], "dup2");
    // The host gets no descriptor of the test's beyond its three: one left
    // open (a holder's input, another host's pipe) would keep that other
    // process waiting for as long as this host lives.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // Where close_range is refused, the flag is set one descriptor at a time. Marking instead of
      // closing keeps the status pipe usable until execve succeeds.
      for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(argv[0], argv.data(), envp.data());
    FailSetup(status[1], "execve");
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(status[1]);
  // The read blocks until the child's setup is decided. A successful execve closes the last
  // writing end and gives 0 bytes; a failed step gives its text, such as "execve: errno 2".
  char text[256] = {};
  ssize_t n;
  do {
    n = ::read(status[0], text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(status[0]);
  // The readers start before the outcome is looked at, so that Wait closes down a failed start in
  // the same way as a normal end.
  if (out[0] >= 0) out_reader_ = std::thread(ReadAll, out[0], &mutex_, &changed_, &out_);
  err_reader_ = std::thread(ReadAll, err[0], &mutex_, &changed_, &err_);
  if (n > 0) {
    setup_error_ = text;
    Wait(std::chrono::seconds(10));
    return;
  }
  started_ = true;
}

HostProcess::~HostProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  // Still needed after Running has reaped the process, which leaves the readers unjoined;
  // destroying a joinable thread would end the test program.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

bool HostProcess::WaitFor(const std::string& text, bool error, std::chrono::milliseconds limit) {
  // The search covers all output so far, so text that came before the call succeeds at once. The
  // end of the process does not wake the wait, which then lasts until `limit`.
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, limit,
                           [&] { return (error ? err_ : out_).find(text) != std::string::npos; });
}

bool HostProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
  return WaitFor(text, false, limit);
}

bool HostProcess::WaitForError(const std::string& text, std::chrono::milliseconds limit) {
  return WaitFor(text, true, limit);
}

namespace {
// Counts without overlap: "aa" is found twice in "aaaa", at 0 and 2. `text` must not be empty,
// since the search moves on by its length.
int Occurrences(const std::string& in, const std::string& text) {
  int n = 0;
  for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++n;
  return n;
}
}  // namespace

int HostProcess::OutputCount(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  return Occurrences(out_, text);
}

bool HostProcess::WaitForOutputCount(const std::string& text, int count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, limit, [&] { return Occurrences(out_, text) >= count; });
}

void HostProcess::Signal(int signal_number) {
  // Once reaped, the number may belong to another process, so nothing is sent.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal_number);
}

bool HostProcess::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  rusage usage{};
  bool by_itself = true;
  for (;;) {
    // Polled every 5 ms, as wait4 has no time limit of its own; it is used for the resource usage
    // it returns with the status. The look comes before the deadline check, so even a zero limit
    // notices a process that has already ended.
    pid_t got = ::wait4(pid_, &status_, WNOHANG, &usage);
    if (got == pid_) break;
    if (got < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      by_itself = false;
      ::kill(pid_, SIGKILL);
      // Blocks until the killed process is reaped; a signal to the test only repeats the call.
      while (::wait4(pid_, &status_, 0, &usage) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reaped_ = true;
  max_rss_kib_ = usage.ru_maxrss;
  // Joining the readers lets them drain the pipes first, so out() and err() are complete when Wait
  // returns.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  return by_itself;
}

bool HostProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  rusage usage{};
  pid_t got;
  do {
    got = ::wait4(pid_, &status_, WNOHANG, &usage);
  } while (got < 0 && errno == EINTR);
  // 0 means the child exists and has not ended; an error counts as not running.
  if (got != pid_) return got == 0;
  reaped_ = true;
  max_rss_kib_ = usage.ru_maxrss;
  return false;
}

bool HostProcess::exited() const { return reaped_ && WIFEXITED(status_); }
// An exit with 3 gives status 3 and signal 0; a kill by SIGKILL gives -1 and 9. Before the process
// is reaped the answers are -1 and 0.
int HostProcess::exit_status() const { return exited() ? WEXITSTATUS(status_) : -1; }
bool HostProcess::killed_by_signal() const { return reaped_ && WIFSIGNALED(status_); }
int HostProcess::signal_number() const { return killed_by_signal() ? WTERMSIG(status_) : 0; }

std::string HostProcess::out() {
  std::lock_guard<std::mutex> hold(mutex_);
  return out_;
}

std::string HostProcess::err() {
  std::lock_guard<std::mutex> hold(mutex_);
  return err_;
}

HostRun RunHost(const std::vector<std::string>& arguments, const HostOptions& options,
                std::chrono::milliseconds limit) {
  HostProcess host(arguments, options);
  HostRun run;
  run.setup_error = host.setup_error();
  // A failed start leaves the other fields at their defaults, with only setup_error filled.
  if (!host.started()) return run;
  run.ended = host.Wait(limit);
  run.status = host.exit_status();
  run.signal_number = host.signal_number();
  run.max_rss_kib = host.max_rss_kib();
  run.out = host.out();
  run.err = host.err();
  return run;
}

Planted::~Planted() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool PrivateMachinesAvailable(std::string* why) {
  // Tried once per test program and remembered. The attempt runs in a child, because entering the
  // namespace would change the test's own view of the mounts; the empty folders skip the /sys and
  // /run binds.
  static const std::string answer = [] {
    int status_pipe[2];
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) return std::string("pipe");
    const std::string uid_map = std::to_string(::getuid()) + " " + std::to_string(::getuid()) + " 1";
    const std::string gid_map = std::to_string(::getgid()) + " " + std::to_string(::getgid()) + " 1";
    pid_t child = ::fork();
    if (child == 0) {
      EnterPrivateMachine(status_pipe[1], uid_map.c_str(), gid_map.c_str(), "", "");
      ::_exit(0);
    }
    ::close(status_pipe[1]);
    char text[256] = {};
    ssize_t n = ::read(status_pipe[0], text, sizeof text - 1);
    ::close(status_pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // No text means that each step worked; otherwise the answer is the step that failed, which the
    // caller gets in `why`.
    return n > 0 ? std::string(text) : std::string();
  }();
  *why = answer;
  return answer.empty();
}

}  // namespace wanmeter::testing

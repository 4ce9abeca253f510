/*
 * Starts the helper with a pipe to its standard input and one from its standard output, and
 * exchanges lines of text with it. Output gathers in a buffer from which ReadLine cuts lines.
 * Closing the input comes before each wait for the child's end, since a helper that reads to the
 * end of its input would otherwise never exit.
 */
#include "tests/notify/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace wanmeter::testing {

namespace {

std::uint64_t NowMs() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps the original pipe ends out of every program started later; the copies dup2
  // makes on 0 and 1 lack the flag and survive execv. A failure here leaves all members at -1, so
  // started() is false.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(WANMETER_NOTIFY_HELPER));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::execv(WANMETER_NOTIFY_HELPER, argv.data());
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  to_child_ = to_child[1];
  from_child_ = from_child[0];
  if (pid_ < 0) {
    CloseInput();
    ::close(from_child_);
    from_child_ = -1;
  }
}

ChildProcess::~ChildProcess() {
  CloseInput();
  if (pid_ > 0) {
    int status;
    // Zero means the child still runs; only then is it killed, and the second waitpid reaps it.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (from_child_ >= 0) ::close(from_child_);
}

std::optional<std::string> ChildProcess::ReadLine(std::uint32_t real_cap_ms) {
  std::uint64_t give_up = NowMs() + real_cap_ms;
  for (;;) {
    // The buffer comes before the deadline, so a line already read is returned even with a cap of
    // 0. From "ab\ncd" this returns "ab" and keeps "cd".
    std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    std::uint64_t now = NowMs();
    if (from_child_ < 0 || now >= give_up) return std::nullopt;
    pollfd p = {from_child_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(give_up - now));
    if (ready < 0) return std::nullopt;
    if (ready == 0) continue;
    char chunk[512];
    ssize_t n = ::read(from_child_, chunk, sizeof chunk);
    // At the end of output, an unfinished last line stays in the buffer and is not returned.
    if (n <= 0) return std::nullopt;
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

void ChildProcess::WriteLine(const std::string& line) {
  std::string text = line + "\n";
  if (to_child_ >= 0) {
    ssize_t ignored = ::write(to_child_, text.data(), text.size());
    (void)ignored;
  }
}

void ChildProcess::CloseInput() {
  if (to_child_ >= 0) ::close(to_child_);
  to_child_ = -1;
}

int ChildProcess::Wait() {
  CloseInput();
  if (pid_ <= 0) return -1;
  int status = 0;
  int waited = ::waitpid(pid_, &status, 0);
  // The process is reaped, so the destructor must not wait for or kill this id; a second Wait
  // returns -1.
  pid_ = -1;
  return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunHelper(const std::vector<std::string>& arguments) {
  ChildProcess child(arguments);
  return child.Wait();
}

}  // namespace wanmeter::testing

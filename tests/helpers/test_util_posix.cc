// TempDir and HeldFile on POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "tests/helpers/test_util.h"

namespace wanmeter::testing {

int CurrentProcessId() { return static_cast<int>(::getpid()); }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/wanmeter-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // Folders too: a meter without a runtime directory keeps its named
  // objects in one beside its data files.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::wstring TempDir::wpath() const { return std::wstring(path_.begin(), path_.end()); }

std::wstring TempDir::File(const char* name) const {
  std::string full = path_ + "/" + name;
  return std::wstring(full.begin(), full.end());
}

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path_.c_str());
  if (dir == nullptr) return names;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.push_back(e->d_name);
    }
  }
  ::closedir(dir);
  return names;
}

HeldFile::HeldFile(const std::string& path, bool exclusive) : HeldFile(path, exclusive ? "write" : "read") {}

HeldFile::HeldFile(const std::string& path, const char* mode) {
  int to_child[2];
  int from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::execl(WANMETER_HOLDER, WANMETER_HOLDER, mode, path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  to_child_ = to_child[1];
  char answer[8] = {};
  ssize_t n = ::read(from_child[0], answer, sizeof answer - 1);
  ::close(from_child[0]);
  holding_ = n >= 4 && std::strncmp(answer, "held", 4) == 0;
}

void HeldFile::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int HeldFile::Finish() {
  if (to_child_ >= 0) ::close(to_child_);  // the holder lets go at end of input
  to_child_ = -1;
  if (pid_ <= 0) return -1;
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HeldFile::~HeldFile() { Finish(); }


namespace {

// Runs a program to its end with its output thrown away; its exit status.
int RunQuietly(const std::vector<std::string>& arguments) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child that fork made: becomes the user, or ends.
void BecomeUser(int uid, int gid) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(gid)) != 0 ||
      ::setuid(static_cast<uid_t>(uid)) != 0) {
    ::_exit(126);
  }
}

}  // namespace

OtherUser::OtherUser() {
  static std::atomic<int> serial{0};
  name_ = "wmt" + std::to_string(::getpid()) + "x" + std::to_string(serial++);
  if (::geteuid() != 0) {
    why_ = "only root can add a user";
    return;
  }
  // -M: no home; the user's own group comes with it and goes with userdel.
  if (RunQuietly({"useradd", "-M", "-s", "/usr/sbin/nologin", name_}) != 0) {
    why_ = "useradd " + name_ + " failed";
    return;
  }
  struct passwd* entry = ::getpwnam(name_.c_str());
  if (entry == nullptr) {
    why_ = "no passwd entry for " + name_;
    RunQuietly({"userdel", name_});
    return;
  }
  uid_ = static_cast<int>(entry->pw_uid);
  gid_ = static_cast<int>(entry->pw_gid);
}

OtherUser::~OtherUser() {
  if (uid_ >= 0) RunQuietly({"userdel", name_});
}

int OtherUser::Run(const std::function<int()>& body) const {
  if (uid_ < 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    BecomeUser(uid_, gid_);
    ::_exit(body() & 0x7f);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) && WEXITSTATUS(status) != 126 ? WEXITSTATUS(status) : -1;
}

OtherUser::Holder::Holder(const OtherUser& user, const std::string& path, bool exclusive) {
  int answer[2];
  if (user.uid_ < 0 || ::pipe(answer) != 0) {
    outcome_ = "not started";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(answer[0]);
    BecomeUser(user.uid_, user.gid_);
    auto say = [&](const char* what, int error) {
      std::string text = std::string(what) + (error != 0 ? std::string(": ") + std::strerror(error) : "");
      (void)!::write(answer[1], text.data(), text.size());
      ::close(answer[1]);
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      say("open", errno);
      ::_exit(0);
    }
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      say("lock", errno);
      ::_exit(0);
    }
    say("held", 0);
    for (;;) ::pause();
  }
  ::close(answer[1]);
  char text[128] = {};
  ssize_t n = pid_ > 0 ? ::read(answer[0], text, sizeof text - 1) : -1;
  ::close(answer[0]);
  outcome_ = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : "no answer";
}

OtherUser::Holder::~Holder() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace wanmeter::testing

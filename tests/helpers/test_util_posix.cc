// TempDir and HeldFile on POSIX systems.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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
  for (const std::string& name : List()) ::unlink((path_ + "/" + name).c_str());
  ::rmdir(path_.c_str());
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

}  // namespace wanmeter::testing

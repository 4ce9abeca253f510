// TempDir and HeldFile on Windows, through the C and C++ run-time libraries.
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include "tests/helpers/test_util.h"
#include "tests/win32/peer.h"

namespace wanmeter::testing {

namespace fs = std::filesystem;

int CurrentProcessId() { return _getpid(); }

TempDir::TempDir() {
  const fs::path base = fs::temp_directory_path();
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir =
        base / ("wanmeter-test-" + std::to_string(_getpid()) + "-" + std::to_string(seed() % 1000000));
    std::error_code error;
    if (fs::create_directory(dir, error)) {
      path_ = dir.string();
      return;
    }
  }
  throw std::runtime_error("no temporary directory");
}

TempDir::~TempDir() {
  std::error_code error;
  fs::remove_all(path_, error);
}

std::wstring TempDir::wpath() const { return fs::path(path_).wstring(); }

std::wstring TempDir::File(const char* name) const { return (fs::path(path_) / name).wstring(); }

std::vector<std::string> TempDir::List() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(path_, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The holder lies beside the running test program.
std::string HolderPath() { return (fs::path(_pgmptr).parent_path() / WANMETER_HOLDER).string(); }

namespace {

// The run-time library joins the arguments of a new process with spaces; a
// path with spaces must come quoted.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

int RunPeer(const std::vector<std::string>& arguments) {
  const std::string holder = HolderPath();
  std::vector<std::string> quoted = {Quoted(holder)};
  for (const std::string& argument : arguments) quoted.push_back(Quoted(argument));
  std::vector<const char*> argv;
  for (const std::string& argument : quoted) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  std::fflush(stdout);
  return static_cast<int>(_spawnv(_P_WAIT, holder.c_str(), argv.data()));
}

HeldFile::HeldFile(const std::string& path, bool exclusive) {
  // Pipes whose ends no child inherits; the child gets copies of the two far
  // ends as its standard input and output, and no copy of our ends, so that
  // closing ours ends its input.
  int to_child[2];
  int from_child[2];
  if (_pipe(to_child, 256, _O_BINARY | _O_NOINHERIT) != 0) return;
  if (_pipe(from_child, 256, _O_BINARY | _O_NOINHERIT) != 0) {
    _close(to_child[0]);
    _close(to_child[1]);
    return;
  }
  std::fflush(stdout);
  const int saved_in = _dup(0);
  const int saved_out = _dup(1);
  _dup2(to_child[0], 0);
  _dup2(from_child[1], 1);
  const std::string holder = HolderPath();
  const std::string quoted_holder = Quoted(holder);
  const std::string quoted_path = Quoted(path);
  intptr_t child = _spawnl(_P_NOWAIT, holder.c_str(), quoted_holder.c_str(), exclusive ? "write" : "read",
                           quoted_path.c_str(), static_cast<char*>(nullptr));
  if (saved_in >= 0) {
    _dup2(saved_in, 0);
    _close(saved_in);
  } else {
    _close(0);
  }
  if (saved_out >= 0) {
    _dup2(saved_out, 1);
    _close(saved_out);
  } else {
    _close(1);
  }
  _close(to_child[0]);
  _close(from_child[1]);
  if (child == -1) {
    _close(to_child[1]);
    _close(from_child[0]);
    return;
  }
  // A process handle is significant in its low 32 bits, also on 64-bit
  // Windows, so it fits the int that the shared declaration keeps.
  pid_ = static_cast<int>(child);
  to_child_ = to_child[1];
  char answer[8] = {};
  int n = _read(from_child[0], answer, sizeof answer - 1);
  _close(from_child[0]);
  holding_ = n >= 4 && std::strncmp(answer, "held", 4) == 0;
}

HeldFile::~HeldFile() {
  if (to_child_ >= 0) _close(to_child_);  // the holder lets go at end of input
  if (pid_ > 0) {
    int status = 0;
    _cwait(&status, static_cast<intptr_t>(pid_), 0);  // also closes the handle
  }
}

}  // namespace wanmeter::testing

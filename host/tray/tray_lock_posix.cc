// The tray's lock on Linux, and the data files made the owner's alone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/common/data_files.h"
#include "host/common/format.h"
#include "host/common/native.h"
#include "host/tray/tray_lock.h"

namespace wanmeter::host {

namespace {

std::string Errno(int error) { return std::strerror(error); }

// The process id written in the lock file open at `fd`, or empty when it
// holds none (a tray that was killed between its lock and its write).
std::string HolderOf(int fd) {
  char text[32] = {};
  ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  std::string pid;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
  return pid;
}

}  // namespace

TrayLock::~TrayLock() {
  if (lock_ != kNoLock) ::close(static_cast<int>(lock_));
}

Result<> TrayLock::Take(const std::string& directory) {
  const std::string path = directory + "/" + kTrayLockFileName;
  const std::string shown = EscapeForDisplay(path);
  // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO planted at the name is
  // refused below instead of followed or waited on.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Error{"cannot open the tray's lock file " + shown + ": " + Errno(errno)};
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{"the tray's lock file " + shown + " is not a regular file"};
  }
  int status;
  while ((status = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (status != 0) {
    const int error = errno;
    std::string problem;
    if (error == EWOULDBLOCK) {
      const std::string pid = HolderOf(fd);
      problem = "a tray already meters the files in " + EscapeForDisplay(directory) +
                (pid.empty() ? std::string(" (it is starting)") : " (process " + pid + ")") +
                "; stop it first, or give this one another module with --module";
    } else {
      problem = "cannot lock the tray's lock file " + shown + ": " + Errno(error);
    }
    ::close(fd);
    return Error{problem};
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    const int error = errno;
    ::close(fd);
    return Error{"cannot write the tray's lock file " + shown + ": " + Errno(error)};
  }
  if (lock_ != kNoLock) ::close(static_cast<int>(lock_));
  lock_ = fd;
  return {};
}

std::string TrayHolder(const std::string& directory) {
  return FileLockHolder(directory + "/" + kTrayLockFileName);
}


namespace {

// Replaces the file at `path` by a copy of mode 0600 through a staged save;
// the reason when it cannot.
std::string ReplaceWithPrivateCopy(const std::string& path) {
  NativeFileSystem files;
  const std::wstring wide = FromUtf8(path);
  std::unique_ptr<platform::ReadableFile> file;
  std::uint64_t size = 0;
  platform::Status status = files.OpenForReading(wide.c_str(), &file);
  if (status.ok()) status = file->GetSize(&size);
  if (!status.ok()) return "it cannot be read";
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    std::uint32_t got = 0;
    const std::size_t want = std::min<std::size_t>(bytes.size() - have, 1u << 20);
    if (!file->Read(bytes.data() + have, static_cast<std::uint32_t>(want), &got).ok() || got == 0) {
      return "it cannot be read whole";
    }
    have += got;
  }
  file.reset();
  std::unique_ptr<platform::StagedFile> staged;
  status = files.StageFile(wide.c_str(), &staged);
  if (status.ok() && !bytes.empty()) status = staged->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if (status.ok()) status = staged->Commit();
  if (status.IsBusy()) return "another of your processes holds it";
  if (!status.ok()) return status.native() != 0 ? Errno(status.native()) : "its copy could not be saved";
  return {};
}

}  // namespace

std::vector<std::string> MakeDataFilesPrivate(const std::string& directory) {
  std::vector<std::string> lines;
  for (const char* name : {kTodayFileName, kHistoryFileName}) {
    const std::string path = directory + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) == 0) {
      continue;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string why = ReplaceWithPrivateCopy(path);
    lines.push_back(why.empty() ? "made " + EscapeForDisplay(path) + " readable and writable by you alone (it was mode " +
                                      mode + ")"
                                : "cannot make " + EscapeForDisplay(path) + " (mode " + mode +
                                      ") yours alone for now: " + why);
  }
  return lines;
}

}  // namespace wanmeter::host

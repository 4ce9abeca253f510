#include "host/data_files.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>

#include "host/format.h"
#include "store/data_file.h"

namespace wanmeter::host {

namespace {

using platform::ErrorCode;

#ifndef _WIN32
using platform::linux_backend::TranslateErrno;

std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Opening, locking and the obstacles of a save are this system's own; on
// Windows they are in data_files_win32.cc.
class HostReadableFile : public platform::ReadableFile {
 public:
  explicit HostReadableFile(int fd) : fd_(fd) {}
  ~HostReadableFile() override { ::close(fd_); }

  ErrorCode GetSize(std::uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return TranslateErrno(errno);
    *size = static_cast<std::uint64_t>(st.st_size);
    return platform::kErrorSuccess;
  }
  ErrorCode SeekToStart() override {
    if (::lseek(fd_, 0, SEEK_SET) != 0) return TranslateErrno(errno);
    return platform::kErrorSuccess;
  }
  ErrorCode Read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
    ssize_t n;
    do {
      n = ::read(fd_, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return TranslateErrno(errno);
    *got = static_cast<std::uint32_t>(n);
    return platform::kErrorSuccess;
  }

 private:
  int fd_;
};

#endif  // !_WIN32

// A staged file of the system's backend that tells its owner how its save
// ended, since the container writer reports only that it failed.
class ReportingStagedFile : public platform::StagedFile {
 public:
  ReportingStagedFile(std::unique_ptr<platform::StagedFile> inner, HostFiles* owner)
      : inner_(std::move(inner)), owner_(owner) {}
  ErrorCode Write(const void* data, std::uint32_t count) override {
    ErrorCode code = inner_->Write(data, count);
    owner_->set_last_save_error(code);
    return code;
  }
  ErrorCode Commit() override {
    ErrorCode code = inner_->Commit();
    owner_->set_last_save_error(code);
    return code;
  }

 private:
  std::unique_ptr<platform::StagedFile> inner_;
  HostFiles* owner_;
};

std::string Errno(int error) { return std::strerror(error); }

#ifndef _WIN32

// The process other than this one that holds a lock on the file at `path`,
// as "process 1234 (wanmeter)", from the kernel's table of file locks; empty
// when there is none or it cannot be told.
std::string LockHolder(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos) continue;  // a waiter, not a holder
    std::istringstream fields(line);
    std::string id, type, mode, access, pid_text, where;
    if (!(fields >> id >> type >> mode >> access >> pid_text >> where)) continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) {
      continue;
    }
    if (major_number != major(st.st_dev) || minor_number != minor(st.st_dev) || inode != st.st_ino) {
      continue;
    }
    long pid = std::strtol(pid_text.c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid()) continue;
    std::string comm;
    std::ifstream comm_file("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm_file, comm);
    return "process " + std::to_string(pid) + (comm.empty() ? "" : " (" + EscapeForDisplay(comm) + ")");
  }
  return "";
}

#endif  // !_WIN32

std::wstring Wide(const std::string& path) { return FromUtf8(path); }

}  // namespace

#ifndef _WIN32

bool DataDirectory(const std::string& module_path, std::string* directory, std::string* error) {
  char resolved[PATH_MAX];
  if (::realpath(module_path.c_str(), resolved) == nullptr) {
    *error = "cannot find the module " + EscapeForDisplay(module_path) +
             ", beside which the data files lie: " + Errno(errno);
    return false;
  }
  *directory = DirectoryOf(resolved);
  return true;
}

std::string KindOfFile(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device node";
  if (S_ISBLK(mode)) return "a block device node";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "something other than a file";
}

#endif  // !_WIN32

HostFiles::HostFiles() {
  env_.memory = &platform::ProcessHeap();
  env_.files = this;
}

#ifndef _WIN32
ErrorCode HostFiles::OpenForReading(const wchar_t* path,
                                    std::unique_ptr<platform::ReadableFile>* file) {
  open_failure_.clear();
  const std::string name = ToUtf8(path);
  // Judged before the open, which could otherwise wait for a FIFO's writer
  // or act on a device; judged again on the descriptor, which is what is read.
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) {
    int error = errno;
    open_failure_ = Errno(error);
    return TranslateErrno(error);
  }
  if (!S_ISREG(st.st_mode)) {
    open_failure_ = "it is " + KindOfFile(st.st_mode) + ", not a file";
    return platform::kErrorAccessDenied;
  }
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    open_failure_ = Errno(error);
    return TranslateErrno(error);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    open_failure_ = "it is not a file";
    return platform::kErrorAccessDenied;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int error = errno;
    ::close(fd);
    open_failure_ = error == EWOULDBLOCK ? "another process holds it for writing" : Errno(error);
    return TranslateErrno(error);
  }
  file->reset(new (std::nothrow) HostReadableFile(fd));
  if (!*file) {
    ::close(fd);
    open_failure_ = "no memory";
    return platform::kErrorNotEnoughMemory;
  }
  return platform::kErrorSuccess;
}

#endif  // !_WIN32

ErrorCode HostFiles::StageFile(const wchar_t* target, std::unique_ptr<platform::StagedFile>* file) {
  std::unique_ptr<platform::StagedFile> inner;
  ErrorCode code = system_.StageFile(target, &inner);
  last_save_error_ = code;
  if (code != platform::kErrorSuccess) return code;
  file->reset(new (std::nothrow) ReportingStagedFile(std::move(inner), this));
  if (!*file) {
    last_save_error_ = platform::kErrorNotEnoughMemory;
    return platform::kErrorNotEnoughMemory;
  }
  return platform::kErrorSuccess;
}

void HostFiles::JoinPath(wchar_t* out, std::size_t capacity, const wchar_t* directory,
                         const wchar_t* file) {
  system_.JoinPath(out, capacity, directory, file);
}

bool HostFiles::Exists(const wchar_t* path) { return system_.Exists(path); }

ErrorCode HostFiles::Delete(const wchar_t* path) { return system_.Delete(path); }

ErrorCode HostFiles::MoveAside(const wchar_t* path, const wchar_t* new_path) {
  return system_.MoveAside(path, new_path);
}

std::uint32_t HostFiles::SweepStaged(const wchar_t* target) { return system_.SweepStaged(target); }

DataFileRead ReadDataFileReadOnly(HostFiles& files, const std::string& path, int attempts) {
  DataFileRead read;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return read;
    read.state = DataFileRead::kUnreadable;
    read.why = Errno(errno);
    return read;
  }
  const std::wstring wide = Wide(path);
  for (int attempt = 1;; ++attempt) {
    DataFileImage image;
    platform::SetLastErrorCode(platform::kErrorSuccess);
    if (ReadDataFile(files.env(), &image, wide.c_str()) == 1) {
      read.state = DataFileRead::kSound;
      read.payload.assign(image.payload(), image.payload() + image.payload_length());
      for (std::size_t at = 0; at + sizeof(DayUsageRecord) <= read.payload.size();
           at += sizeof(DayUsageRecord)) {
        DayUsageRecord record;
        std::memcpy(&record, read.payload.data() + at, sizeof record);
        if (record.size != kDayUsageRecordSize) break;
        read.records.push_back(record);
      }
      return read;
    }
    const ErrorCode code = platform::GetLastErrorCode();
    read.state = DataFileRead::kDamaged;
    switch (code) {
      case platform::kErrorBadLength:
        read.why = "its length is not that of a data file (" + std::to_string(kMinDataFileSize) +
                   " to " + std::to_string(kMaxDataFileSize) + " bytes)";
        if (::stat(path.c_str(), &st) == 0) {
          read.why = "its length, " + std::to_string(st.st_size) + " bytes, is not that of a data file (" +
                     std::to_string(kMinDataFileSize) + " to " + std::to_string(kMaxDataFileSize) +
                     " bytes)";
        }
        return read;
      case platform::kErrorBadFormat:
        read.why = "its header does not fit the file";
        return read;
      case platform::kErrorInvalidData:
        read.why = "its checksum does not hold";
        return read;
      default:
        break;
    }
    read.state = DataFileRead::kUnreadable;
    if (code == platform::kErrorSharingViolation) {
      if (attempt < attempts) {
        std::this_thread::sleep_for(kHeldFilePause);
        continue;
      }
      read.held = true;
      read.why = "another process holds it for writing";
    } else if (code == platform::kErrorFileNotFound) {
      read.state = DataFileRead::kMissing;
    } else if (!files.open_failure().empty()) {
      read.why = files.open_failure();
    } else if (code == platform::kErrorOutOfMemory) {
      read.why = "there is no memory for its image";
    } else if (code == platform::kErrorSuccess) {
      read.why = "it came back shorter than its length";
    } else {
      read.why = "it could not be read (error " + std::to_string(code) + ")";
    }
    return read;
  }
}

std::string DescribeBadFile(const std::string& path, const DataFileRead& read) {
  if (read.state == DataFileRead::kDamaged) {
    return EscapeForDisplay(path) + " is damaged: " + read.why +
           ". The tray keeps it aside at its next save, and `wanmeter repair` then recovers its days.";
  }
  return "cannot read " + EscapeForDisplay(path) + ": " + read.why;
}

#ifndef _WIN32
std::string DescribeSaveObstacle(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return KindOfFile(st.st_mode) + " stands at " + EscapeForDisplay(path);
  } else if (errno != ENOENT) {
    return EscapeForDisplay(path) + " cannot be reached: " + Errno(errno);
  }
  const std::string directory = DirectoryOf(path);
  if (::access(directory.c_str(), W_OK | X_OK) != 0) {
    const int error = errno;
    if (error == ENOENT) return "the directory " + EscapeForDisplay(directory) + " is missing";
    if (error == EROFS) return EscapeForDisplay(directory) + " is on a read-only file system";
    return "the meter may not write in " + EscapeForDisplay(directory) + ": " + Errno(error);
  }
  const std::string holder = LockHolder(path);
  if (!holder.empty()) return holder + " holds " + EscapeForDisplay(path);
  struct statvfs fs;
  if (::statvfs(directory.c_str(), &fs) == 0) {
    // Root may write into the blocks kept back for it.
    const auto free_blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    if (free_blocks == 0) return "no space is left on the file system of " + EscapeForDisplay(directory);
    if (fs.f_files != 0 && fs.f_favail == 0) {
      return "no file can be made on the file system of " + EscapeForDisplay(directory) +
             ": it has no free inodes";
    }
  }
  return "";
}

#endif  // !_WIN32

}  // namespace wanmeter::host

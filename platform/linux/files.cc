#include "platform/linux/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cwchar>
#include <new>

namespace wanmeter::platform::linux_backend {

ErrorCode TranslateErrno(int error) {
  switch (error) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kErrorAccessDenied;
    case EWOULDBLOCK: return kErrorSharingViolation;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EEXIST: return kErrorFileExists;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case EBADF: return kErrorInvalidHandle;
    case EINVAL: return kErrorInvalidParameter;
    default: return kErrorGenFailure;
  }
}

std::string ToUtf8(const wchar_t* text) {
  std::string out;
  for (; *text != 0; ++text) {
    auto c = static_cast<std::uint32_t>(*text);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class LinuxReadableFile : public ReadableFile {
 public:
  explicit LinuxReadableFile(int fd) : fd_(fd) {}
  ~LinuxReadableFile() override { CloseQuietly(fd_); }

  ErrorCode GetSize(std::uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return TranslateErrno(errno);
    *size = static_cast<std::uint64_t>(st.st_size);
    return kErrorSuccess;
  }

  ErrorCode SeekToStart() override {
    if (::lseek(fd_, 0, SEEK_SET) != 0) return TranslateErrno(errno);
    return kErrorSuccess;
  }

  ErrorCode Read(void* buffer, std::uint32_t count,
                 std::uint32_t* got) override {
    ssize_t n;
    do {
      n = ::read(fd_, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return TranslateErrno(errno);
    *got = static_cast<std::uint32_t>(n);
    return kErrorSuccess;
  }

 private:
  int fd_;
};

class LinuxStagedFile : public StagedFile {
 public:
  LinuxStagedFile(int fd, std::string staged, std::string target)
      : fd_(fd), staged_(std::move(staged)), target_(std::move(target)) {}

  ~LinuxStagedFile() override {
    CloseQuietly(fd_);
    if (!committed_) ::unlink(staged_.c_str());
  }

  ErrorCode Write(const void* data, std::uint32_t count) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (count != 0) {
      ssize_t n = ::write(fd_, bytes, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        return TranslateErrno(errno);
      }
      bytes += n;
      count -= static_cast<std::uint32_t>(n);
    }
    return kErrorSuccess;
  }

  ErrorCode Commit() override {
    // The data must be on the disk before the rename makes it the target,
    // or a power loss could leave the new name over an empty file.
    if (::fsync(fd_) != 0) return TranslateErrno(errno);
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return TranslateErrno(errno);

    int target_fd = -1;
    ErrorCode locked = OpenLocked(target_, true, &target_fd);
    if (locked != kErrorSuccess && locked != kErrorFileNotFound) {
      return locked;
    }
    // Holding the old target's exclusive lock across the rename keeps the
    // rule: a reader either has the old file whole or opens the new one.
    ErrorCode result = kErrorSuccess;
    if (::rename(staged_.c_str(), target_.c_str()) != 0) {
      result = TranslateErrno(errno);
    } else {
      committed_ = true;
      int dir = ::open(DirectoryOf(target_).c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
      }
    }
    CloseQuietly(target_fd);
    return result;
  }

 private:
  int fd_;
  std::string staged_;
  std::string target_;
  bool committed_ = false;
};

std::atomic<unsigned> g_staged_serial{0};

}  // namespace

ErrorCode OpenLocked(const std::string& path, bool exclusive, int* fd) {
  int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) return TranslateErrno(errno);
  struct stat st;
  if (::fstat(opened, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(opened);
    return kErrorAccessDenied;
  }
  int rc;
  do {
    rc = ::flock(opened, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ErrorCode code = TranslateErrno(errno);
    ::close(opened);
    return code;
  }
  *fd = opened;
  return kErrorSuccess;
}

ErrorCode LinuxFileSystem::OpenForReading(const wchar_t* path,
                                          std::unique_ptr<ReadableFile>* file) {
  int fd = -1;
  ErrorCode code = OpenLocked(ToUtf8(path), false, &fd);
  if (code != kErrorSuccess) return code;
  file->reset(new (std::nothrow) LinuxReadableFile(fd));
  if (!*file) {
    ::close(fd);
    return kErrorNotEnoughMemory;
  }
  return kErrorSuccess;
}

ErrorCode LinuxFileSystem::StageFile(const wchar_t* target,
                                     std::unique_ptr<StagedFile>* file) {
  std::string target_path = ToUtf8(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string staged = target_path + "." + std::to_string(::getpid()) + "." +
                         std::to_string(g_staged_serial++) + ".tmp";
    int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // left by a writer that died
      return TranslateErrno(errno);
    }
    file->reset(new (std::nothrow)
                    LinuxStagedFile(fd, std::move(staged), target_path));
    if (!*file) {
      ::close(fd);
      ::unlink(staged.c_str());
      return kErrorNotEnoughMemory;
    }
    return kErrorSuccess;
  }
  return kErrorFileExists;
}

void LinuxFileSystem::JoinPath(wchar_t* out, std::size_t capacity,
                               const wchar_t* directory, const wchar_t* file) {
  if (capacity == 0) return;
  std::wstring joined = directory == nullptr ? L"" : directory;
  if (!joined.empty() && joined.back() != L'/') joined += L'/';
  joined += file;
  std::size_t n = joined.size() < capacity - 1 ? joined.size() : capacity - 1;
  std::wmemcpy(out, joined.data(), n);
  out[n] = 0;
}

bool LinuxFileSystem::Exists(const wchar_t* path) {
  struct stat st;
  return ::stat(ToUtf8(path).c_str(), &st) == 0;
}

ErrorCode LinuxFileSystem::Delete(const wchar_t* path) {
  std::string name = ToUtf8(path);
  int fd = -1;
  ErrorCode code = OpenLocked(name, true, &fd);
  if (code != kErrorSuccess) return code;
  code = ::unlink(name.c_str()) == 0 ? kErrorSuccess : TranslateErrno(errno);
  ::close(fd);
  return code;
}

}  // namespace wanmeter::platform::linux_backend

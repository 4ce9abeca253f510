#include "host/tray/tray_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <memory>

#include "host/common/data_files.h"
#include "host/common/format.h"
#include "host/common/native.h"

namespace wanmeter::host {

#ifdef _WIN32

// On Windows the lock is the lock file's handle itself, opened for writing
// and shared with readers only: a second tray's open for writing fails with a
// sharing violation, and it reads the holder's process id through the
// sharing. The system closes the handle when the process ends.
TrayLock::~TrayLock() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
}

bool TrayLock::Take(const std::string& directory, std::string* problem) {
  const std::string path = directory + "/" + kTrayLockFileName;
  const std::wstring wide = FromUtf8(path);
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION) {
      *problem = "cannot open the tray's lock file " + EscapeForDisplay(path) + ": " +
                 EscapeForDisplay(SystemErrorText(error));
      return false;
    }
    std::string pid;
    HANDLE reader = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (reader != INVALID_HANDLE_VALUE) {
      char text[32] = {};
      DWORD n = 0;
      if (::ReadFile(reader, text, sizeof text - 1, &n, nullptr)) {
        for (DWORD i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
      }
      ::CloseHandle(reader);
    }
    *problem = "a tray already meters the files in " + EscapeForDisplay(directory) +
               (pid.empty() ? std::string(" (it is starting)") : " (process " + pid + ")") +
               "; stop it first, or give this one another module with --module";
    return false;
  }
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    *problem = "the tray's lock file " + EscapeForDisplay(path) + " is not a regular file";
    ::CloseHandle(file);
    return false;
  }
  const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  if (!::SetEndOfFile(file) ||
      !::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr) ||
      written != pid.size()) {
    *problem = "cannot write the tray's lock file " + EscapeForDisplay(path) + ": " +
               EscapeForDisplay(SystemErrorText(::GetLastError()));
    ::CloseHandle(file);
    return false;
  }
  if (handle_ != nullptr) ::CloseHandle(handle_);
  handle_ = file;
  return true;
}

std::string TrayHolder(const std::string& directory) {
  const std::wstring wide = FromUtf8(directory + "/" + kTrayLockFileName);
  HANDLE reader = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (reader == INVALID_HANDLE_VALUE) return "";
  char text[32] = {};
  DWORD n = 0;
  DWORD pid = 0;
  if (::ReadFile(reader, text, sizeof text - 1, &n, nullptr)) {
    for (DWORD i = 0; i < n && text[i] >= '0' && text[i] <= '9' && pid < 0x10000000; ++i) {
      pid = pid * 10 + static_cast<DWORD>(text[i] - '0');
    }
  }
  ::CloseHandle(reader);
  if (pid == 0) return "";
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return "";
  wchar_t image[MAX_PATH];
  DWORD length = MAX_PATH;
  // A process that ended, or one that took a stopped tray's id, is no tray.
  const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
                    ::QueryFullProcessImageNameW(process, 0, image, &length) != 0;
  ::CloseHandle(process);
  if (!runs) return "";
  std::wstring name(image, length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  for (wchar_t& c : name) c = static_cast<wchar_t>(::towlower(c));
  if (name.rfind(L"wanmeter", 0) != 0) return "";
  return "process " + std::to_string(pid);
}

#else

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
  if (fd_ >= 0) ::close(fd_);
}

bool TrayLock::Take(const std::string& directory, std::string* problem) {
  const std::string path = directory + "/" + kTrayLockFileName;
  const std::string shown = EscapeForDisplay(path);
  // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO planted at the name is
  // refused below instead of followed or waited on.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    *problem = "cannot open the tray's lock file " + shown + ": " + Errno(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *problem = "the tray's lock file " + shown + " is not a regular file";
    ::close(fd);
    return false;
  }
  int status;
  while ((status = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (status != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      const std::string pid = HolderOf(fd);
      *problem = "a tray already meters the files in " + EscapeForDisplay(directory) +
                 (pid.empty() ? std::string(" (it is starting)") : " (process " + pid + ")") +
                 "; stop it first, or give this one another module with --module";
    } else {
      *problem = "cannot lock the tray's lock file " + shown + ": " + Errno(error);
    }
    ::close(fd);
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    *problem = "cannot write the tray's lock file " + shown + ": " + Errno(errno);
    ::close(fd);
    return false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return true;
}

std::string TrayHolder(const std::string& directory) {
  return FileLockHolder(directory + "/" + kTrayLockFileName);
}

#endif  // _WIN32

#ifdef _WIN32

std::vector<std::string> MakeDataFilesPrivate(const std::string&) { return {}; }

#else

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

#endif  // _WIN32

unsigned SweepKilledSaves(const std::string& directory) {
  HostFiles files;
  unsigned swept = 0;
  for (const char* name : {kTodayFileName, kHistoryFileName}) {
    const std::string path = directory + "/" + name;
    swept += files.SweepStaged(FromUtf8(path).c_str());
  }
  return swept;
}

}  // namespace wanmeter::host

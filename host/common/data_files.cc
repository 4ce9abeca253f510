#include "host/common/data_files.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>

#include "host/common/format.h"
#ifndef _WIN32
#include "platform/linux/data_place.h"
#endif
#include "store/data_file.h"

namespace wanmeter::host {

namespace {

using platform::ErrorCode;
using platform::Status;

std::string Errno(int error) { return std::strerror(error); }

std::wstring Wide(const std::string& path) { return FromUtf8(path); }

// Where the data files lie, opening's words and the obstacles of a save are
// this system's own; on Windows they are in data_files_win32.cc.
#ifndef _WIN32
std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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

}  // namespace

#ifndef _WIN32
namespace {

bool FindPlace(const std::string& module_path, platform::linux_backend::DataPlace* place, std::string* error) {
  char resolved[PATH_MAX];
  if (::realpath(module_path.c_str(), resolved) == nullptr) {
    *error = "cannot find the module " + EscapeForDisplay(module_path) +
             ", whose folder decides where the data files lie: " + Errno(errno);
    return false;
  }
  std::vector<std::string> moved;
  *place = platform::linux_backend::FindDataPlace(DirectoryOf(resolved), &moved);
  for (const std::string& line : moved) std::fprintf(stderr, "wanmeter: %s\n", EscapeForDisplay(line).c_str());
  return true;
}

}  // namespace

bool DataDirectory(const std::string& module_path, std::string* directory, std::string* error) {
  platform::linux_backend::DataPlace place;
  if (!FindPlace(module_path, &place, error)) return false;
  *directory = place.data_directory;
  return true;
}

bool SettingsDirectory(const std::string& module_path, std::string* directory, std::string* error) {
  platform::linux_backend::DataPlace place;
  if (!FindPlace(module_path, &place, error)) return false;
  *directory = place.settings_directory;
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
Status HostFiles::OpenForReading(const wchar_t* path, std::unique_ptr<platform::ReadableFile>* file) {
  // The system's files open with the sharing rule and refuse anything but a
  // regular file without waiting on it; what is left here is to say why in
  // the system's words.
  open_failure_.clear();
  const Status opened = system_.OpenForReading(path, file);
  if (opened.ok()) return opened;
  if (opened.IsBusy()) {
    open_failure_ = "another process holds it for writing";
  } else if (opened.native() != 0) {
    open_failure_ = Errno(opened.native());
  } else if (opened.IsNoMemory()) {
    open_failure_ = "no memory";
  } else {
    // Refused as no regular file, which the open does not say more of.
    struct stat st;
    if (::stat(ToUtf8(path).c_str(), &st) != 0) {
      open_failure_ = Errno(errno);
    } else if (!S_ISREG(st.st_mode)) {
      open_failure_ = "it is " + KindOfFile(st.st_mode) + ", not a file";
    } else {
      open_failure_ = "it is not a file";
    }
  }
  return opened;
}

#endif  // !_WIN32

Status HostFiles::StageFile(const wchar_t* target, std::unique_ptr<platform::StagedFile>* file) {
  return system_.StageFile(target, file);
}

Status HostFiles::Overwrite(const wchar_t* path, const void* data, std::uint32_t count) {
  return system_.Overwrite(path, data, count);
}

Status HostFiles::ReadWhole(const wchar_t* path, void* buffer, std::uint32_t capacity, std::uint32_t* size) {
  return system_.ReadWhole(path, buffer, capacity, size);
}

void HostFiles::JoinPath(wchar_t* out, std::size_t capacity, const wchar_t* directory, const wchar_t* file) {
  system_.JoinPath(out, capacity, directory, file);
}

bool HostFiles::Exists(const wchar_t* path) { return system_.Exists(path); }

Status HostFiles::Delete(const wchar_t* path) { return system_.Delete(path); }

Status HostFiles::MoveAside(const wchar_t* path, const wchar_t* new_path) {
  return system_.MoveAside(path, new_path);
}

std::uint32_t HostFiles::SweepStaged(const wchar_t* target) { return system_.SweepStaged(target); }

std::size_t LeadingRecordCount(const std::uint8_t* payload, std::size_t length) {
  std::size_t count = 0;
  for (std::size_t at = 0; at + sizeof(DayUsageRecord) <= length; at += sizeof(DayUsageRecord)) {
    DayUsageRecord record;
    std::memcpy(&record, payload + at, sizeof record);
    if (record.size != kDayUsageRecordSize) break;
    ++count;
  }
  return count;
}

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
    const Status status = ReadDataFile(files.env(), &image, wide.c_str());
    if (status.ok()) {
      read.state = DataFileRead::kSound;
      read.payload.assign(image.payload(), image.payload() + image.payload_length());
      read.records.resize(LeadingRecordCount(read.payload.data(), read.payload.size()));
      if (!read.records.empty()) {
        std::memcpy(read.records.data(), read.payload.data(), read.records.size() * sizeof(DayUsageRecord));
      }
      return read;
    }
    const ErrorCode code = status.code();
    read.state = DataFileRead::kDamaged;
    switch (code) {
      case platform::kErrorBadLength:
        read.why = "its length is not that of a data file (" + std::to_string(kMinDataFileSize) + " to " +
                   std::to_string(kMaxDataFileSize) + " bytes)";
        if (::stat(path.c_str(), &st) == 0) {
          read.why = "its length, " + std::to_string(st.st_size) + " bytes, is not that of a data file (" +
                     std::to_string(kMinDataFileSize) + " to " + std::to_string(kMaxDataFileSize) + " bytes)";
        }
        return read;
      case platform::kErrorBadFormat: read.why = "its header does not fit the file"; return read;
      case platform::kErrorInvalidData: read.why = "its checksum does not hold"; return read;
      default: break;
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
    } else if (code == platform::kErrorHandleEof) {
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

bool IsDamagedFileName(const std::string& name) {
  for (const char* file : {kHistoryFileName, kTodayFileName}) {
    const std::string prefix = std::string(file) + kDamagedMark;
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

std::string WaitingRepairNote(const std::string& directory) {
  std::vector<std::string> names;
  std::string error;
  if (!ListDamagedFiles(directory, &names, &error) || names.empty()) return "";
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + EscapeForDisplay(name);
  const bool one = names.size() == 1;
  return std::to_string(names.size()) + (one ? " damaged data file waits" : " damaged data files wait") +
         " in " + EscapeForDisplay(directory) + " (" + list + "): the figures shown leave out what " +
         (one ? "it holds" : "they hold") + "; `wanmeter repair` recovers " + (one ? "its" : "their") + " days";
}

std::string DescribeUnreadRecords(const std::string& path, const DataFileRead& read) {
  constexpr std::size_t kDaysNamed = 10;
  const std::size_t whole = read.payload.size() / sizeof(DayUsageRecord);
  const std::size_t taken = read.records.size();
  if (read.state != DataFileRead::kSound || whole <= taken) return "";
  DayUsageRecord record;
  std::memcpy(&record, read.payload.data() + taken * sizeof record, sizeof record);
  std::string out = EscapeForDisplay(path) + " holds " + std::to_string(whole) + " records, of which the meter reads " +
                    (taken == 0 ? std::string("none") : "the first " + std::to_string(taken)) + ": record " +
                    std::to_string(taken + 1) + " has the size field " + std::to_string(record.size) +
                    ", not 40, and the " + std::to_string(whole - taken) + " from it on cannot be read (dated ";
  for (std::size_t i = taken; i < whole && i < taken + kDaysNamed; ++i) {
    std::memcpy(&record, read.payload.data() + i * sizeof record, sizeof record);
    out += (i > taken ? ", " : "") + FormatDate(record.date);
  }
  if (whole - taken > kDaysNamed) out += " and " + std::to_string(whole - taken - kDaysNamed) + " more";
  return out + "). The tray keeps the file aside at its next change of day, and `wanmeter repair` then " +
         "recovers those days.";
}

void SayWaitingRepair(const std::string& directory) {
  const std::string note = WaitingRepairNote(directory);
  if (!note.empty()) std::fprintf(stderr, "wanmeter: %s\n", note.c_str());
}

#ifndef _WIN32
bool ListDamagedFiles(const std::string& directory, std::vector<std::string>* names, std::string* error) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    *error = "cannot list " + EscapeForDisplay(directory) + ": " + Errno(errno);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (IsDamagedFileName(entry->d_name)) names->push_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

std::int64_t DirectoryChangeStamp(const std::string& directory) {
  struct stat st;
  if (::stat(directory.c_str(), &st) != 0) return 0;
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

std::string FileLockHolder(const std::string& path) { return LockHolder(path); }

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

#include "platform/win32/files.h"

#include <windows.h>
// The system's headers below need <windows.h> first.
#include <ntsecapi.h>
#include <shlwapi.h>

#include <cwchar>
#include <new>
#include <string>

#include "platform/win32/errors.h"

namespace wanmeter::platform::win32_backend {

namespace {

Status LastError() { return ErrorStatus(::GetLastError()); }

// Cleanup on the way out of a failed call must not disturb the reason that
// the failed call left for the caller.
class KeepLastError {
 public:
  KeepLastError() : saved_(::GetLastError()) {}
  ~KeepLastError() { ::SetLastError(saved_); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  DWORD saved_;
};

// The staged file's token: 16 hex digits from the system's random source.
bool RandomToken(std::wstring* token) {
  unsigned long long value = 0;
  if (!::RtlGenRandom(&value, sizeof value)) return false;
  wchar_t text[2 * sizeof value + 1];
  std::swprintf(text, sizeof text / sizeof text[0], L"%016llx", value);
  *token = text;
  return true;
}

// Whether a directory or a device lies at `path`, which no save replaces and
// which is never moved or deleted as a data file. (A link is replaced by a
// save as a whole, never written through, so it needs no refusal.)
bool IsSpecial(const std::wstring& path) {
  KeepLastError keep;
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
}

std::wstring DirectoryPrefixOf(const std::wstring& path) {
  std::wstring::size_type slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring()
                                     : path.substr(0, slash + 1);
}

// Whether `name`, an entry beside the target whose own name is `base`, is
// one of the target's staged files: "<base>.<something>.tmp". The system
// compares names without case, and so does this.
bool IsStagedNameOf(const std::wstring& base, const wchar_t* name) {
  static constexpr wchar_t kSuffix[] = L".tmp";
  const std::size_t suffix = sizeof kSuffix / sizeof kSuffix[0] - 1;
  const std::size_t length = std::wcslen(name);
  return length > base.size() + 1 + suffix &&
         ::_wcsnicmp(name, base.c_str(), base.size()) == 0 &&
         name[base.size()] == L'.' &&
         ::_wcsicmp(name + length - suffix, kSuffix) == 0;
}

class Win32ReadableFile : public ReadableFile {
 public:
  explicit Win32ReadableFile(HANDLE handle) : handle_(handle) {}
  ~Win32ReadableFile() override {
    KeepLastError keep;
    ::CloseHandle(handle_);
  }

  Status GetSize(std::uint64_t* size) override {
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(handle_, &value)) return LastError();
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return Status::Ok();
  }

  Status SeekToStart() override {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (!::SetFilePointerEx(handle_, zero, nullptr, FILE_BEGIN)) {
      return LastError();
    }
    return Status::Ok();
  }

  Status Read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
    DWORD read = 0;
    if (!::ReadFile(handle_, buffer, count, &read, nullptr)) return LastError();
    *got = read;
    return Status::Ok();
  }

 private:
  HANDLE handle_;
};

// Whether another handle holds `path` in a way that keeps it from being
// replaced: asking for DELETE access collides with every handle opened
// without FILE_SHARE_DELETE. A refused rename over the target says only
// "access denied", which is also what a read-only or protected target says;
// this tells the two apart.
bool HeldByAnother(const std::wstring& path) {
  KeepLastError keep;
  HANDLE probe =
      ::CreateFileW(path.c_str(), DELETE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

class Win32StagedFile : public StagedFile {
 public:
  Win32StagedFile(HANDLE handle, std::wstring staged, std::wstring target)
      : handle_(handle),
        staged_(std::move(staged)),
        target_(std::move(target)) {}

  ~Win32StagedFile() override {
    KeepLastError keep;
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    if (!committed_) ::DeleteFileW(staged_.c_str());
  }

  Status Write(const void* data, std::uint32_t count) override {
    if (handle_ == INVALID_HANDLE_VALUE) return Status(kErrorInvalidHandle);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (count != 0) {
      DWORD written = 0;
      if (!::WriteFile(handle_, bytes, count, &written, nullptr)) {
        return LastError();
      }
      if (written == 0) return Status(kErrorWriteFault);
      bytes += written;
      count -= written;
    }
    return Status::Ok();
  }

  Status Commit() override {
    if (handle_ == INVALID_HANDLE_VALUE) return Status(kErrorInvalidHandle);
    if (IsSpecial(target_)) return Status(kErrorAccessDenied);
    // The data must be on the disk before the rename makes it the target,
    // or a power loss could leave the new name over a file cut short.
    if (!::FlushFileBuffers(handle_)) return LastError();
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) return LastError();
    if (::MoveFileExW(staged_.c_str(), target_.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      committed_ = true;
      return Status::Ok();
    }
    DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED && HeldByAnother(target_)) {
      return Status(kErrorSharingViolation, static_cast<int>(error));
    }
    return ErrorStatus(error);
  }

 private:
  HANDLE handle_;
  std::wstring staged_;
  std::wstring target_;
  bool committed_ = false;
};

}  // namespace

Status OpenShared(const wchar_t* path, bool writer, void** handle) {
  HANDLE opened = ::CreateFileW(path, writer ? GENERIC_WRITE : GENERIC_READ,
                                writer ? 0 : FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastError();
  if (::GetFileType(opened) != FILE_TYPE_DISK) {
    CloseFile(opened);
    return Status(kErrorAccessDenied);
  }
  *handle = opened;
  return Status::Ok();
}

void CloseFile(void* handle) {
  KeepLastError keep;
  ::CloseHandle(handle);
}

Status Win32FileSystem::OpenForReading(const wchar_t* path,
                                       std::unique_ptr<ReadableFile>* file) {
  void* handle = nullptr;
  Status code = OpenShared(path, false, &handle);
  if (!code.ok()) return code;
  file->reset(new (std::nothrow) Win32ReadableFile(handle));
  if (!*file) {
    CloseFile(handle);
    return Status(kErrorNotEnoughMemory);
  }
  return Status::Ok();
}

Status Win32FileSystem::StageFile(const wchar_t* target,
                                  std::unique_ptr<StagedFile>* file) {
  std::wstring target_path = target;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::wstring token;
    if (!RandomToken(&token)) return Status(kErrorGenFailure);
    std::wstring staged = target_path + L"." + token + L".tmp";
    HANDLE handle = ::CreateFileW(staged.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      DWORD error = ::GetLastError();
      // Taken by somebody else: another name.
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return ErrorStatus(error);
    }
    file->reset(new (std::nothrow)
                    Win32StagedFile(handle, staged, target_path));
    if (!*file) {
      ::CloseHandle(handle);
      ::DeleteFileW(staged.c_str());
      return Status(kErrorNotEnoughMemory);
    }
    return Status::Ok();
  }
  return Status(kErrorFileExists);
}

void Win32FileSystem::JoinPath(wchar_t* out, std::size_t capacity,
                               const wchar_t* directory, const wchar_t* file) {
  if (capacity == 0) return;
  wchar_t joined[MAX_PATH];
  if (::PathCombineW(joined, directory, file) == nullptr) joined[0] = 0;
  std::size_t n = std::wcslen(joined);
  if (n > capacity - 1) n = capacity - 1;
  std::wmemcpy(out, joined, n);
  out[n] = 0;
}

bool Win32FileSystem::Exists(const wchar_t* path) {
  return path != nullptr && ::PathFileExistsW(path) != FALSE;
}

Status Win32FileSystem::Delete(const wchar_t* path) {
  if (IsSpecial(path)) return Status(kErrorAccessDenied);
  if (::DeleteFileW(path)) return Status::Ok();
  return LastError();
}

Status Win32FileSystem::MoveAside(const wchar_t* path,
                                  const wchar_t* new_path) {
  // MoveFileExW would move a directory as readily as a file.
  if (IsSpecial(path)) return Status(kErrorAccessDenied);
  if (::MoveFileExW(path, new_path, MOVEFILE_WRITE_THROUGH))
    return Status::Ok();
  DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    return Status(kErrorAlreadyExists, static_cast<int>(error));
  }
  return ErrorStatus(error);
}

std::uint32_t Win32FileSystem::SweepStaged(const wchar_t* target) {
  const std::wstring target_path = target;
  const std::wstring directory = DirectoryPrefixOf(target_path);
  const std::wstring base = target_path.substr(directory.size());
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((target_path + L".*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  std::uint32_t removed = 0;
  do {
    // The pattern also matches short names; only the long name counts.
    if ((found.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !IsStagedNameOf(base, found.cFileName)) {
      continue;
    }
    if (::DeleteFileW((directory + found.cFileName).c_str())) ++removed;
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return removed;
}

}  // namespace wanmeter::platform::win32_backend

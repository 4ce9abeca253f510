// Files on Windows with the data files' sharing rule.
//
// The rule is the system's own share modes: a reader opens a file with
// GENERIC_READ and shares it with readers only (FILE_SHARE_READ), so another
// reader may open it while nobody can write, rename over or delete it.
//
// A save never rewrites the target in place. It writes the whole image into
// a staged file beside the target, flushes it with FlushFileBuffers, and puts
// it in the target's place with one MoveFileExW (MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH). That rename is refused while any other handle is
// open on the target without FILE_SHARE_DELETE, which every reader and every
// in-place writer is, so a save that meets one fails at once and the target
// keeps its content. ReplaceFileW is not used: it needs an existing target,
// and on some of its failures it leaves the target renamed away.
//
// Only a disk file is a data file: a handle that GetFileType does not call
// one (a pipe, a console, a device) is closed again and refused, and a save
// never replaces a directory or a device at its target.
#pragma once

#include "platform/files.h"

namespace wanmeter::platform::win32_backend {

// Opens the existing file at `path` with the data files' share modes and
// stores the handle in `*handle`: as a reader (GENERIC_READ, shared with
// readers only) or, with `writer`, as a writer that rewrites the file in
// place (GENERIC_WRITE, shared with nobody). On failure returns the
// translated error and leaves `*handle` untouched. The handle is closed with
// CloseFile.
Status OpenShared(const wchar_t* path, bool writer, void** handle);
void CloseFile(void* handle);

class Win32FileSystem : public FileSystem {
 public:
  Status OpenForReading(const wchar_t* path,
                        std::unique_ptr<ReadableFile>* file) override;
  // The staged file is named after the target with a token from the
  // system's random source (RtlGenRandom of advapi32) and created with
  // CREATE_NEW and no sharing, so that it lies on the target's volume, two
  // saves never share one and nobody can take a save's name first. While
  // its writer has it open nobody can delete it.
  Status StageFile(const wchar_t* target,
                   std::unique_ptr<StagedFile>* file) override;
  // PathCombineW into a MAX_PATH buffer, then cut to `capacity`. A join
  // longer than MAX_PATH gives the empty path, as PathCombineW does, rather
  // than a cut name that would point at another file.
  void JoinPath(wchar_t* out, std::size_t capacity, const wchar_t* directory,
                const wchar_t* file) override;
  // PathFileExistsW.
  bool Exists(const wchar_t* path) override;
  // DeleteFileW, which the system refuses with a sharing violation while the
  // file is open without FILE_SHARE_DELETE. A directory or a device is
  // refused.
  Status Delete(const wchar_t* path) override;
  // MoveFileExW without MOVEFILE_REPLACE_EXISTING, which the system refuses
  // with a sharing violation while the file is open without
  // FILE_SHARE_DELETE, as DeleteFileW does.
  Status MoveAside(const wchar_t* path, const wchar_t* new_path) override;
  // DeleteFileW on each "<target>.*.tmp" beside the target; the system
  // refuses it for a staged file that its writer still has open.
  std::uint32_t SweepStaged(const wchar_t* target) override;
};

}  // namespace wanmeter::platform::win32_backend

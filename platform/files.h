// Files with the data files' sharing rule.
//
// A reader shares a file with other readers only; a writer shares it with
// nobody. The loser of a meeting fails at once with kErrorSharingViolation;
// nothing waits or retries. The rule holds between processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/errors.h"

namespace wanmeter::platform {

// An existing file opened for reading, shared with other readers only. It is
// closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file's size in bytes.
  virtual ErrorCode GetSize(std::uint64_t* size) = 0;
  // Sets the file position to offset 0.
  virtual ErrorCode SeekToStart() = 0;
  // Reads at most `count` bytes at the file position in one system call and
  // stores how many came in `*got`; success with fewer bytes means the end of
  // the file came first.
  virtual ErrorCode Read(void* buffer, std::uint32_t count,
                         std::uint32_t* got) = 0;
};

// A file being written beside its target under a name of its own. The target
// keeps its old content, untouched, until Commit replaces it as a whole, so
// that a writer that dies, or a machine that loses power, leaves either the
// old or the new content under the target's name and never a cut-off file.
// Destroying a StagedFile that was not committed removes its file.
class StagedFile {
 public:
  virtual ~StagedFile() = default;
  // Writes all `count` bytes at the end of the staged file.
  virtual ErrorCode Write(const void* data, std::uint32_t count) = 0;
  // Flushes the staged file to the disk and puts it in the target's place in
  // one atomic step. While another reader or writer holds the target, fails
  // at once with kErrorSharingViolation and leaves the target as it was. On
  // failure the staged file is removed when this object is destroyed.
  virtual ErrorCode Commit() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading, shared with readers only. Fails with
  // kErrorFileNotFound when there is none, kErrorSharingViolation while a
  // writer holds it, or the translated system error.
  virtual ErrorCode OpenForReading(const wchar_t* path,
                                   std::unique_ptr<ReadableFile>* file) = 0;
  // Starts a new file that Commit will put at `target`. Fails when no file
  // can be created in the target's directory.
  virtual ErrorCode StageFile(const wchar_t* target,
                              std::unique_ptr<StagedFile>* file) = 0;
  // Joins `directory` and `file` into `out` of `capacity` characters with the
  // system's separator, as PathCombine does, cut to fit.
  virtual void JoinPath(wchar_t* out, std::size_t capacity,
                        const wchar_t* directory, const wchar_t* file) = 0;
  // Whether anything exists at `path`.
  virtual bool Exists(const wchar_t* path) = 0;
  // Deletes the file at `path`; fails with kErrorSharingViolation while a
  // reader or writer holds it, as Windows refuses to delete an open data file.
  virtual ErrorCode Delete(const wchar_t* path) = 0;
};

}  // namespace wanmeter::platform

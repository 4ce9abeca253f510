// Files with the data files' sharing rule.
//
// A reader shares a file with other readers only; a writer shares it with
// nobody. The loser of a meeting fails at once with kErrorSharingViolation;
// nothing waits or retries. The rule holds between processes.
//
// A data file is a regular file. Whatever else lies at a data path (a FIFO,
// a directory, a device node) is never opened in a way that waits, never
// written through and never replaced, moved or deleted: every call below
// refuses it with kErrorAccessDenied, as a file that cannot be read now.
//
// Every call that can fail returns a Status: ok, or the Win32 code named
// below (its category is what the store branches on) with the system's own
// number beside it where the system gave one.
//
// Threads: the Linux and the Windows FileSystem may be called from any
// number of threads at once; the simulated machine's from one at a time, as
// the meter calls it, under its record lock. One thread at a time uses a
// ReadableFile or a StagedFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/status.h"

namespace wanmeter::platform {

// The longest path the meter keeps, terminating zero included (MAX_PATH).
inline constexpr std::size_t kMaxPath = 260;

// The largest file that FileSystem::Overwrite writes in place: one sector.
inline constexpr std::uint32_t kMaxInPlaceBytes = 512;

// An existing file opened for reading, shared with other readers only. It is
// closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file's size in bytes.
  virtual Status GetSize(std::uint64_t* size) = 0;
  // Sets the file position to offset 0.
  virtual Status SeekToStart() = 0;
  // Reads at most `count` bytes at the file position in one system call and
  // stores how many came in `*got`; success with fewer bytes means the end of
  // the file came first.
  virtual Status Read(void* buffer, std::uint32_t count,
                      std::uint32_t* got) = 0;
};

// A file being written beside its target under a name of its own. The target
// keeps its old content, untouched, until Commit replaces it as a whole, so
// that a writer that dies, or a machine that loses power, leaves either the
// old or the new content under the target's name and never a cut-off file.
// Destroying a StagedFile that was not committed removes its file.
//
// The staged file lies beside the target as "<target>.<token>.tmp", where
// the token is drawn from the system's random source and the file is
// created exclusively, so that nobody can guess a save's name and take it
// first. While its writer lives, the staged file is held so that
// SweepStaged leaves it alone.
class StagedFile {
 public:
  virtual ~StagedFile() = default;
  // Writes all `count` bytes at the end of the staged file.
  virtual Status Write(const void* data, std::uint32_t count) = 0;
  // Flushes the staged file to the disk and puts it in the target's place in
  // one atomic step. While another reader or writer holds the target, fails
  // at once with kErrorSharingViolation and leaves the target as it was; when
  // the target is no regular file, fails with kErrorAccessDenied and leaves
  // it. On failure the staged file is removed when this object is destroyed.
  virtual Status Commit() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing file for reading, shared with readers only. Fails with
  // kErrorFileNotFound when there is none, kErrorSharingViolation while a
  // writer holds it, kErrorAccessDenied when it is no regular file, or the
  // translated system error. Never waits.
  virtual Status OpenForReading(const wchar_t* path,
                                std::unique_ptr<ReadableFile>* file) = 0;
  // Starts a new file that Commit will put at `target`. Fails when no file
  // can be created in the target's directory, or when every name tried was
  // taken (kErrorFileExists).
  virtual Status StageFile(const wchar_t* target,
                           std::unique_ptr<StagedFile>* file) = 0;
  // Writes `count` bytes, at most kMaxInPlaceBytes, over an existing regular
  // file of exactly that size at `path`, in place and in one write, holding
  // it as a writer for that moment. Bytes that lie within a file's first
  // sector are never cut by a writer that dies or a disk that loses power,
  // and nothing is created, renamed or flushed. The kernel writes the page
  // back as it writes any other. Fails with kErrorFileNotFound when nothing
  // is there and with kErrorBadLength when the file has another size: the
  // caller then stages the file instead. Fails like Commit while a reader
  // or writer holds the file or it is no regular file. A backend without it
  // fails with kErrorNotSupported.
  virtual Status Overwrite(const wchar_t* path, const void* data,
                           std::uint32_t count) {
    (void)path;
    (void)data;
    (void)count;
    return Status(kErrorNotSupported);
  }
  // Reads the whole of the existing regular file at `path`, of at most
  // `capacity` bytes, into `buffer` and stores its size in `*size`, shared
  // with readers only for that moment: OpenForReading, GetSize and Read in
  // one call, for a small file that a caller reads often. Fails like
  // OpenForReading; with kErrorInsufficientBuffer, the file's size in
  // `*size` (cut to 0xFFFFFFFF) and nothing read when the file is larger;
  // with kErrorHandleEof when it came back short. The Linux backend
  // allocates nothing; the others do it through OpenForReading.
  virtual Status ReadWhole(const wchar_t* path, void* buffer,
                           std::uint32_t capacity, std::uint32_t* size);
  // Joins `directory` and `file` into `out` of `capacity` characters with the
  // system's separator, as PathCombine does, cut to fit. On Windows a join
  // past the system's path limit gives an empty path, which names no file,
  // rather than a cut one, which could name another.
  virtual void JoinPath(wchar_t* out, std::size_t capacity,
                        const wchar_t* directory, const wchar_t* file) = 0;
  // Whether anything exists at `path`.
  virtual bool Exists(const wchar_t* path) = 0;
  // Deletes the file at `path`; fails with kErrorSharingViolation while a
  // reader or writer holds it, as Windows refuses to delete an open data file.
  virtual Status Delete(const wchar_t* path) = 0;
  // Renames the file at `path` to `new_path`, a name in the same directory,
  // without ever replacing anything: fails with kErrorAlreadyExists when
  // something lies at `new_path`. Like Delete, fails with
  // kErrorSharingViolation while a reader or writer holds the file, and with
  // kErrorFileNotFound when there is none. Nothing is changed on failure.
  virtual Status MoveAside(const wchar_t* path, const wchar_t* new_path) = 0;
  // Removes the staged files of `target` ("<target>.<anything>.tmp" beside
  // it) that no live writer holds: those of writers that died before their
  // Commit. A staged file that a writer of any process still holds stays.
  // Returns how many were removed; what cannot be removed is left.
  virtual std::uint32_t SweepStaged(const wchar_t* target) = 0;
};

}  // namespace wanmeter::platform

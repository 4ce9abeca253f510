// The simulated machine that tests drive: files with share modes, memory, a
// staging stream and the clocks, each with switches that name the fault they
// cause. Everything lives in memory; nothing touches the real system.
//
// One SimMachine is one machine. Other processes of that machine are stood
// in for by holds on its files. Not thread-safe unless said otherwise: the
// tests drive it from one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/sim/sim_kernel.h"
#include "platform/sim/sim_net.h"

namespace wanmeter::platform::sim {

class SimMachine;

class SimMemory : public Memory {
 public:
  void* Allocate(std::size_t size) override;
  void* AllocateZeroed(std::size_t size) override;
  void Free(void* block) override;

  // The next allocation fails.
  void FailNextAllocation() { FailAllocationAfter(0); }
  // `count` more allocations succeed, then one fails.
  void FailAllocationAfter(int count);
  // Allocations that failed on purpose so far.
  int failed_allocations() const { return failed_; }
  // Allocations made and not yet freed.
  std::size_t live_allocations() const;
  // Every allocation attempt so far, failed ones included.
  int attempts() const { return attempts_; }

 private:
  mutable std::mutex mutex_;
  std::map<void*, std::size_t> live_;
  int fail_after_ = -1;
  int failed_ = 0;
  int attempts_ = 0;
};

class SimFileSystem : public FileSystem {
 public:
  Status OpenForReading(const wchar_t* path,
                        std::unique_ptr<ReadableFile>* file) override;
  Status StageFile(const wchar_t* target,
                   std::unique_ptr<StagedFile>* file) override;
  void JoinPath(wchar_t* out, std::size_t capacity, const wchar_t* directory,
                const wchar_t* file) override;
  bool Exists(const wchar_t* path) override;
  Status Delete(const wchar_t* path) override;
  Status MoveAside(const wchar_t* path, const wchar_t* new_path) override;
  std::uint32_t SweepStaged(const wchar_t* target) override;

  // Puts a file with `bytes` at `path`, as if another program wrote it.
  void SetFile(const std::wstring& path, std::vector<std::uint8_t> bytes);
  // Puts something at `path` that is no regular file (a FIFO, a directory,
  // a device node): it exists, but no call opens, replaces, moves or
  // deletes it.
  void SetSpecialFile(const std::wstring& path);
  // Every path that something lies at, staged files of saves in progress
  // included (as "<target>.<serial>.tmp"), in order.
  std::vector<std::wstring> Paths() const;
  // The bytes at `path`; empty when there is no file.
  std::vector<std::uint8_t> FileBytes(const std::wstring& path) const;
  bool HasFile(const std::wstring& path) const;
  void RemoveFile(const std::wstring& path);
  // How many times a save replaced the file at `path`.
  int CommitCount(const std::wstring& path) const;

  // Another process opens the file for reading or for writing and keeps it
  // open until Unhold.
  void HoldForReading(const std::wstring& path);
  void HoldForWriting(const std::wstring& path);
  void Unhold(const std::wstring& path);

  // The next read of any file returns at most `bytes` bytes.
  void ShortenNextRead(std::uint32_t bytes) { short_read_ = bytes; }
  // The next read of any file fails with `code`.
  void FailNextRead(ErrorCode code) { fail_read_ = code; }
  // The next seek of any file fails with `code`.
  void FailNextSeek(ErrorCode code) { fail_seek_ = code; }
  // The next size query of any file fails.
  void FailNextSizeQuery() { fail_size_ = true; }
  // The next staged file fails its write with `code`.
  void FailNextStagedWrite(ErrorCode code) { fail_staged_write_ = code; }
  // While the disk is full every staged file fails its write with
  // kErrorDiskFull (each failure counts as a fault that fired).
  void SetDiskFull(bool full) { disk_full_ = full; }

  // Faults that fired so far, for tests to check that theirs did.
  int faults_fired() const { return faults_fired_; }

 private:
  friend class SimReadableFile;
  friend class SimStagedFile;

  struct File {
    std::vector<std::uint8_t> bytes;
    int readers = 0;
    int writers = 0;
    int commits = 0;
    bool regular = true;
  };

  std::map<std::wstring, File> files_;
  unsigned staged_serial_ = 0;
  std::uint32_t short_read_ = 0xFFFFFFFFu;
  ErrorCode fail_read_ = kErrorSuccess;
  ErrorCode fail_seek_ = kErrorSuccess;
  bool fail_size_ = false;
  ErrorCode fail_staged_write_ = kErrorSuccess;
  std::atomic<bool> disk_full_{false};
  int faults_fired_ = 0;
};

class SimStreamFactory : public StreamFactory {
 public:
  explicit SimStreamFactory(SimMemory& memory) : memory_(memory) {}
  std::unique_ptr<StagingStream> CreateStream() override;

  // The next stream cannot be created.
  void FailNextStreamCreation() { fail_next_ = true; }
  // The next stream created takes at most `bytes` bytes in all.
  void LimitNextStream(std::uint32_t bytes) { limit_next_ = bytes; }
  int faults_fired() const { return faults_fired_; }

 private:
  SimMemory& memory_;
  bool fail_next_ = false;
  std::uint32_t limit_next_ = 0xFFFFFFFFu;
  int faults_fired_ = 0;
};

class SimClock : public Clock {
 public:
  SimClock();
  SYSTEMTIME LocalTime() override;
  std::uint64_t MonotonicMs() override;

  ClockSync SyncState() override;

  // The wall clock reads `now` from here on; it may go back.
  void SetWallClock(const SYSTEMTIME& now);
  // What the system says of the clock's setting from here on; unknown at
  // first.
  void SetSyncState(ClockSync state);
  // Moves the monotonic clock, and the wall clock with it, forward by `ms`,
  // and ends every wait whose deadline that reaches. Any thread may call it.
  void Advance(std::uint64_t ms);
  // The kernel whose waits Advance ends; SimMachine sets it.
  void AttachKernel(SimKernel* kernel) { kernel_ = kernel; }

 private:
  SimKernel* kernel_ = nullptr;
  std::mutex mutex_;
  SYSTEMTIME wall_;
  std::uint64_t monotonic_ms_ = 0;
  ClockSync sync_ = ClockSync::kUnknown;
};

class SimMachine {
 public:
  SimMachine();
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  const Env& env() const { return env_; }
  SimMemory& memory() { return memory_; }
  SimFileSystem& files() { return files_; }
  SimStreamFactory& streams() { return streams_; }
  SimClock& clock() { return clock_; }
  SimKernel& kernel() { return kernel_; }
  SimSync& sync() { return sync_; }
  SimThreads& threads() { return threads_; }
  SimModuleInfo& module() { return module_; }
  SimAddressChanges& address_changes() { return address_changes_; }
  SimNetAdapters& adapters() { return adapters_; }
  SimDevices& devices() { return devices_; }
  SimDialUp& dialup() { return dialup_; }

 private:
  SimMemory memory_;
  SimFileSystem files_;
  SimStreamFactory streams_{memory_};
  SimClock clock_;
  SimKernel kernel_{clock_};
  SimSync sync_{kernel_};
  SimThreads threads_{kernel_};
  SimModuleInfo module_;
  SimAddressChanges address_changes_;
  SimNetAdapters adapters_;
  SimDevices devices_;
  SimDialUp dialup_;
  Env env_;
};

// A date and time for SetWallClock.
SYSTEMTIME MakeTime(int year, int month, int day, int hour = 12, int minute = 0,
                    int second = 0);

}  // namespace wanmeter::platform::sim

// The Windows backend: the meter on the real Win32 API, built as the DLL's
// own platform.
#pragma once

#include "platform/env.h"
#include "platform/win32/address_change.h"
#include "platform/win32/files.h"
#include "platform/win32/module_info.h"
#include "platform/win32/net.h"
#include "platform/win32/sync.h"
#include "platform/win32/threads.h"

namespace wanmeter::platform::win32_backend {

// The process heap through HeapAlloc; a zero-byte allocation is a unique
// block of its own, as the seam asks.
class Win32Memory : public Memory {
 public:
  void* Allocate(std::size_t size) override;
  void* AllocateZeroed(std::size_t size) override;
  void Free(void* block) override;
};

// GetLocalTime, and GetTickCount64 for the monotonic clock: it counts from
// the machine's start, never goes back and does not wrap as GetTickCount
// does after 49.7 days.
// Windows tells no program whether its time service has set the clock, so
// SyncState is always unknown and only the date rules apply.
class Win32Clock : public Clock {
 public:
  SYSTEMTIME LocalTime() override;
  std::uint64_t MonotonicMs() override;
  ClockSync SyncState() override;
};

// Staging streams are COM memory streams over global memory made by
// CreateStreamOnHGlobal without a block of their own and with
// delete-on-release, so that releasing the stream frees its memory.
// GetBlock locks the stream's block (GetHGlobalFromStream, GlobalLock) and
// keeps it locked only while the pointer is valid: the next Write unlocks
// it before the stream may move or grow the block, and so does the stream's
// end, before the stream is released. The size handed out is the stream's
// own length, never more: GlobalSize may count slack that the block was
// given beyond the bytes written.
class Win32StreamFactory : public StreamFactory {
 public:
  std::unique_ptr<StagingStream> CreateStream() override;
};

// Owns one instance of every Windows service and the Env that bundles them.
class Win32Platform {
 public:
  Win32Platform();
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  const Env& env() const { return env_; }

 private:
  Win32Memory memory_;
  Win32FileSystem files_;
  Win32StreamFactory streams_;
  Win32Clock clock_;
  Win32Sync sync_;
  Win32Threads threads_;
  Win32ModuleInfo module_;
  Win32NetAdapters adapters_;
  Win32Devices devices_;
  Win32DialUp dialup_;
  Win32AddressChanges address_changes_;
  Env env_;
};

}  // namespace wanmeter::platform::win32_backend

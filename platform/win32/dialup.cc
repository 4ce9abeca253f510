/*
 * Reads the open dial-up connections and their byte counts from RAS into the seam's own
 * structures. EnumConnections gives each connection's handle as a 64-bit number, and GetStatistics
 * turns that number back into the RAS handle it queries.
 */
#include <windows.h>
#include <ras.h>
#include <raserror.h>

#include <cstring>
#include <cwchar>
#include <new>

#include "platform/win32/errors.h"
#include "platform/win32/net.h"

namespace wanmeter::platform::win32_backend {

namespace {

HRASCONN ToRasHandle(std::uint64_t handle) {
  return reinterpret_cast<HRASCONN>(static_cast<std::uintptr_t>(handle));
}

}  // namespace

Status Win32DialUp::EnumConnections(DialUpConnection* entries,
                                    std::uint32_t* count) {
  // The system's entries are read into a block of their own, as many as the
  // caller has room for (at least one: the first entry's size member tells
  // the system which layout it is given).
  const std::uint32_t room = *count;
  // With room for 0 entries one slot is still passed. If one connection is open, the call then
  // succeeds with `found` 1, which exceeds the room, and the caller gets kErrorBufferTooSmall with
  // `*count` 1; with none open it gets success and 0.
  const std::uint32_t slots = room == 0 ? 1 : room;
  std::unique_ptr<RASCONNW[]> native(new (std::nothrow) RASCONNW[slots]);
  if (native == nullptr) return Status(kErrorNotEnoughMemory);
  std::memset(native.get(), 0, sizeof(RASCONNW) * slots);
  native[0].dwSize = sizeof(RASCONNW);
  DWORD bytes = sizeof(RASCONNW) * slots;
  DWORD found = 0;
  DWORD result = ::RasEnumConnectionsW(native.get(), &bytes, &found);
  // Too small a buffer is handled below, after `*count` is stored; other errors leave `*count` as
  // the caller set it.
  if (result != 0 && result != ERROR_BUFFER_TOO_SMALL) {
    return ErrorStatus(result);
  }
  *count = found;
  if (result == ERROR_BUFFER_TOO_SMALL || found > room) {
    return Status(kErrorBufferTooSmall);
  }
  for (DWORD i = 0; i < found; ++i) {
    entries[i].handle = reinterpret_cast<std::uintptr_t>(native[i].hrasconn);
    constexpr std::size_t kTypeRoom =
        sizeof entries[i].device_type / sizeof entries[i].device_type[0];
    // Stops one short of the destination's size, so a longer device type is cut and the terminator
    // still fits.
    std::size_t n = ::wcsnlen(native[i].szDeviceType, kTypeRoom - 1);
    std::wmemcpy(entries[i].device_type, native[i].szDeviceType, n);
    entries[i].device_type[n] = 0;
  }
  return Status::Ok();
}

Status Win32DialUp::GetStatistics(std::uint64_t handle,
                                  DialUpStatistics* statistics) {
  RAS_STATS stats;
  std::memset(&stats, 0, sizeof stats);
  // RAS tells the structure's version by its size, so this must be set after the clearing and
  // before the call.
  stats.dwSize = sizeof stats;
  DWORD result = ::RasGetConnectionStatistics(ToRasHandle(handle), &stats);
  if (result != 0) return ErrorStatus(result);
  statistics->bytes_received = stats.dwBytesRcved;
  statistics->bytes_sent = stats.dwBytesXmited;
  return Status::Ok();
}

}  // namespace wanmeter::platform::win32_backend

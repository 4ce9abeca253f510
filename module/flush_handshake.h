// The flush handshake between the UI side and the tray side of one logon: a
// UI side releases the begin semaphore once and waits on the end semaphore;
// the tray side's meter saves today's record and releases the end one, and
// before it the failed one when the save failed. The
// meter and every host that asks a tray to flush open both by these names.
#pragma once

#include <cstdint>

namespace wanmeter {

inline constexpr wchar_t kSyncBeginName[] = L"SDB{C02C1222-177D-4871-A7B2-87FF96AD4A09}";
inline constexpr wchar_t kSyncEndName[] = L"SDE{70C2C39D-A9E5-497f-B9B7-1762274F2111}";
// The handshake's third name, beside the two: the tray side releases a unit
// of it for each request whose cycle could not save the figures, before it
// releases that request's unit of sync-end, so that a UI side woken by the
// answer finds it at once. A side without it still meets the others over
// the two; only the word of a failed save is then missing.
inline constexpr wchar_t kSyncFailedName[] = L"SDF{2ECB50A0-DC0C-4566-8104-D64A631DB170}";
inline constexpr std::int32_t kSemaphoreMaximum = 0x7fffffff;

}  // namespace wanmeter

// The flush handshake between the UI side and the tray side of one logon: a
// UI side releases the begin semaphore once and waits on the end semaphore;
// the tray side's meter saves today's record and releases the end one. The
// meter and every host that asks a tray to flush open both by these names.
#pragma once

#include <cstdint>

namespace wanmeter {

inline constexpr wchar_t kSyncBeginName[] = L"SDB{C02C1222-177D-4871-A7B2-87FF96AD4A09}";
inline constexpr wchar_t kSyncEndName[] = L"SDE{70C2C39D-A9E5-497f-B9B7-1762274F2111}";
inline constexpr std::int32_t kSemaphoreMaximum = 0x7fffffff;

}  // namespace wanmeter

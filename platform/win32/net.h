// Network adapters, interface rows, adapter devices, present devices and
// dial-up connections on Windows: IP Helper (GetAdaptersInfo, GetIfEntry),
// NDIS statistics through DeviceIoControl on the adapter's device, SetupAPI
// and the Remote Access Service. Every structure handed to the system is
// the toolchain's own, with its size as the target lays it out, 32-bit or
// 64-bit.
#pragma once

#include "platform/devices.h"
#include "platform/dialup.h"
#include "platform/net.h"

namespace wanmeter::platform::win32_backend {

class Win32NetAdapters : public NetAdapters {
 public:
  // GetAdaptersInfo, asked for the size it needs first. A change of the
  // adapters between the two calls is answered with a new size, which is
  // tried a few times before the list fails with kErrorBufferOverflow.
  Status ListAdapters(AdapterEntry* entries, std::uint32_t* count) override;
  // GetIfEntry on a zeroed row with its index set; the system's counters are
  // 32-bit and are handed on widened.
  Status GetInterfaceRow(std::uint32_t index, InterfaceRow* row) override;
  // CreateFileA on "\\.\" and the adapter's name with GENERIC_READ, shared
  // for reading and writing; QueryOid is IOCTL_NDIS_QUERY_GLOBAL_STATS.
  std::unique_ptr<AdapterDevice> OpenAdapterDevice(const char* name) override;
};

class Win32Devices : public Devices {
 public:
  // SetupDiGetClassDevsW for the present devices of all classes; a member's
  // class is its SPDRP_CLASSGUID property.
  Status ListPresentDevices(std::unique_ptr<DeviceList>* list) override;
};

class Win32DialUp : public DialUp {
 public:
  // RasEnumConnectionsW.
  Status EnumConnections(DialUpConnection* entries,
                         std::uint32_t* count) override;
  // RasGetConnectionStatistics; its 32-bit counters are handed on widened.
  Status GetStatistics(std::uint64_t handle,
                       DialUpStatistics* statistics) override;
};

}  // namespace wanmeter::platform::win32_backend

// The machine's present devices and their setup classes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/status.h"

namespace wanmeter::platform {

class DeviceList {
 public:
  virtual ~DeviceList() = default;
  // Whether a device stands at `member_index` (0, 1, 2 …).
  virtual bool Exists(std::uint32_t member_index) = 0;
  // Copies the device's setup class GUID, a wide string in braces, into
  // `buffer` of `size_bytes`. Returns kErrorInsufficientBuffer and the
  // needed size in `*needed_bytes` when the buffer is too small, and the
  // system's reason when the device or its class cannot be read (on Linux
  // kErrorInvalidParameter, on the simulated machine kErrorNoData, for a
  // member past the end).
  virtual Status GetClassGuid(std::uint32_t member_index, wchar_t* buffer,
                              std::uint32_t size_bytes,
                              std::uint32_t* needed_bytes) = 0;
};

class Devices {
 public:
  virtual ~Devices() = default;
  // Stores the list of all present devices of all classes in `*list`. When
  // it cannot be had, leaves `*list` null and returns the system's reason
  // (kErrorNotEnoughMemory when memory runs out).
  virtual Status ListPresentDevices(std::unique_ptr<DeviceList>* list) = 0;
};

}  // namespace wanmeter::platform

// The machine's present devices and their setup classes.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/errors.h"

namespace wanmeter::platform {

class DeviceList {
 public:
  virtual ~DeviceList() = default;
  // Whether a device stands at `member_index` (0, 1, 2 …).
  virtual bool Exists(std::uint32_t member_index) = 0;
  // Copies the device's setup class GUID, a wide string in braces, into
  // `buffer` of `size_bytes`. Fails with kErrorInsufficientBuffer and the
  // needed size in `*needed_bytes` when the buffer is too small.
  virtual ErrorCode GetClassGuid(std::uint32_t member_index, wchar_t* buffer,
                                 std::uint32_t size_bytes,
                                 std::uint32_t* needed_bytes) = 0;
};

class Devices {
 public:
  virtual ~Devices() = default;
  // The list of all present devices of all classes; null when it cannot be
  // had.
  virtual std::unique_ptr<DeviceList> ListPresentDevices() = 0;
};

}  // namespace wanmeter::platform

#include <cwchar>

#include "discovery/classify.h"
#include "platform/ascii.h"

namespace wanmeter {

namespace {

// Whether the device at `member` belongs to the modem setup class. A device
// whose class property cannot be read is no modem.
bool IsModem(platform::Memory& memory, platform::DeviceList& devices,
             std::uint32_t member) {
  platform::OwnedBuffer<wchar_t> buffer(memory);
  std::uint32_t needed = 0;
  platform::Status result = devices.GetClassGuid(member, nullptr, 0, &needed);
  while (result.code() == platform::kErrorInsufficientBuffer) {
    // A size that does not grow would repeat the same failure for ever.
    if (needed <= buffer.bytes() || !buffer.ResizeBytes(needed)) return false;
    result = devices.GetClassGuid(member, buffer.data(),
                                  static_cast<std::uint32_t>(buffer.bytes()),
                                  &needed);
  }
  if (!result.ok() || buffer.data() == nullptr) {
    return false;
  }
  const std::size_t length = wcsnlen(buffer.data(), buffer.size());
  for (std::size_t i = 0; i < length; ++i) {
    buffer.data()[i] = platform::FoldAscii(buffer.data()[i]);
  }
  const std::size_t want = std::wcslen(kModemClassGuid);
  return length == want &&
         std::wmemcmp(buffer.data(), kModemClassGuid, want) == 0;
}

}  // namespace

int ModemDevicePresent(const platform::Env& env, bool* list_read) {
  std::unique_ptr<platform::DeviceList> devices;
  const bool read = env.devices->ListPresentDevices(&devices).ok();
  if (list_read != nullptr) *list_read = read;
  // Without the list the meter cannot tell, and takes the modem to be there.
  if (!devices) return 1;
  for (std::uint32_t member = 0; devices->Exists(member); ++member) {
    if (IsModem(*env.memory, *devices, member)) return 1;
  }
  return 0;
}

}  // namespace wanmeter

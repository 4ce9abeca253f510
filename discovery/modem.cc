#include <cwchar>

#include "discovery/classify.h"

namespace wanmeter {

namespace {

// A property buffer from the platform's memory, zeroed.
class PropertyBuffer {
 public:
  explicit PropertyBuffer(platform::Memory& memory) : memory_(memory) {}
  ~PropertyBuffer() { memory_.Free(data_); }
  PropertyBuffer(const PropertyBuffer&) = delete;
  PropertyBuffer& operator=(const PropertyBuffer&) = delete;

  // Gives back the present buffer and takes `bytes` new ones; false when
  // they cannot be had.
  bool Resize(std::uint32_t bytes) {
    memory_.Free(data_);
    data_ = static_cast<wchar_t*>(memory_.AllocateZeroed(bytes));
    size_ = data_ != nullptr ? bytes : 0;
    return data_ != nullptr;
  }
  wchar_t* data() const { return data_; }
  std::uint32_t size() const { return size_; }

 private:
  platform::Memory& memory_;
  wchar_t* data_ = nullptr;
  std::uint32_t size_ = 0;
};

// Whether the device at `member` belongs to the modem setup class. A device
// whose class property cannot be read is no modem.
bool IsModem(platform::Memory& memory, platform::DeviceList& devices,
             std::uint32_t member) {
  PropertyBuffer buffer(memory);
  std::uint32_t needed = 0;
  platform::ErrorCode result = devices.GetClassGuid(member, nullptr, 0, &needed);
  while (result == platform::kErrorInsufficientBuffer) {
    // A size that does not grow would repeat the same failure for ever.
    if (needed <= buffer.size() || !buffer.Resize(needed)) return false;
    result = devices.GetClassGuid(member, buffer.data(), buffer.size(), &needed);
  }
  if (result != platform::kErrorSuccess || buffer.data() == nullptr) {
    return false;
  }
  const std::size_t chars = buffer.size() / sizeof(wchar_t);
  const std::size_t length = wcsnlen(buffer.data(), chars);
  for (std::size_t i = 0; i < length; ++i) {
    wchar_t& c = buffer.data()[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  const std::size_t want = std::wcslen(kModemClassGuid);
  return length == want && std::wmemcmp(buffer.data(), kModemClassGuid, want) == 0;
}

}  // namespace

int ModemDevicePresent(const platform::Env& env, bool* list_read) {
  std::unique_ptr<platform::DeviceList> devices =
      env.devices->ListPresentDevices();
  if (list_read != nullptr) *list_read = devices != nullptr;
  // Without the list the meter cannot tell, and takes the modem to be there.
  if (!devices) return 1;
  for (std::uint32_t member = 0; devices->Exists(member); ++member) {
    if (IsModem(*env.memory, *devices, member)) return 1;
  }
  return 0;
}

}  // namespace wanmeter

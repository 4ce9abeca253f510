/*
 * Lists the devices present on the machine and reads their setup class through SetupAPI.
 * ListPresentDevices takes one device information set and hands it to a Win32DeviceList, which
 * owns it and destroys it at its end. Callers walk the list by index from 0 until Exists says
 * false.
 */
#include <windows.h>
#include <setupapi.h>

#include <new>

#include "platform/win32/errors.h"
#include "platform/win32/net.h"

namespace wanmeter::platform::win32_backend {

namespace {

class Win32DeviceList : public DeviceList {
 public:
  explicit Win32DeviceList(HDEVINFO list) : list_(list) {}
  ~Win32DeviceList() override { ::SetupDiDestroyDeviceInfoList(list_); }
  // A copy would destroy the same set a second time.
  Win32DeviceList(const Win32DeviceList&) = delete;
  Win32DeviceList& operator=(const Win32DeviceList&) = delete;

  bool Exists(std::uint32_t member_index) override {
    SP_DEVINFO_DATA data;
    return Member(member_index, &data);
  }

  // Sizes are in bytes, not characters: a class GUID in text form is 38 characters and a
  // terminator, so 78 bytes. A buffer that is too small fails but still reports the size needed;
  // other failures leave `*needed_bytes` untouched.
  Status GetClassGuid(std::uint32_t member_index, wchar_t* buffer,
                      std::uint32_t size_bytes,
                      std::uint32_t* needed_bytes) override {
    SP_DEVINFO_DATA data;
    if (!Member(member_index, &data)) return ErrorStatus(::GetLastError());
    DWORD needed = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(
            list_, &data, SPDRP_CLASSGUID, nullptr,
            reinterpret_cast<BYTE*>(buffer), size_bytes, &needed)) {
      DWORD error = ::GetLastError();
      if (error == ERROR_INSUFFICIENT_BUFFER && needed_bytes != nullptr) {
        *needed_bytes = needed;
      }
      return ErrorStatus(error);
    }
    if (needed_bytes != nullptr) *needed_bytes = needed;
    return Status::Ok();
  }

 private:
  bool Member(std::uint32_t member_index, SP_DEVINFO_DATA* data) {
    // The system rejects the call unless the structure's size is filled in first.
    data->cbSize = sizeof *data;
    return ::SetupDiEnumDeviceInfo(list_, member_index, data) != FALSE;
  }

  HDEVINFO list_;
};

}  // namespace

Status Win32Devices::ListPresentDevices(std::unique_ptr<DeviceList>* list) {
  list->reset();
  HDEVINFO native = ::SetupDiGetClassDevsW(nullptr, nullptr, nullptr,
                                           DIGCF_PRESENT | DIGCF_ALLCLASSES);
  if (native == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A failure that left no reason must not turn into a Status that reads as success.
    return ErrorStatus(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
  }
  auto* devices = new (std::nothrow) Win32DeviceList(native);
  // No list object exists yet to own the set, so it is released by hand.
  if (devices == nullptr) {
    ::SetupDiDestroyDeviceInfoList(native);
    return Status(kErrorNotEnoughMemory);
  }
  list->reset(devices);
  return Status::Ok();
}

}  // namespace wanmeter::platform::win32_backend

/*
 * Turns the IP Helper's adapter list and interface rows into the program's own structures, and
 * opens an adapter's device for NDIS queries. An entry from ListAdapters carries the index that
 * GetInterfaceRow asks by and the name that OpenAdapterDevice opens. The three calls share no
 * state; an opened device lives on its own until its owner drops it.
 */
#include "platform/win32/net.h"

#include <windows.h>
#include <iphlpapi.h>
#include <ntddndis.h>
#include <winioctl.h>
#include <winsock2.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/win32/errors.h"

namespace wanmeter::platform::win32_backend {

namespace {

// How often the adapter list is asked again when the adapters changed
// between asking for the size and reading the list.
constexpr int kListAttempts = 4;

// Owns the handle from construction and closes it in the destructor. Copying is deleted because a
// second owner would close the same handle again.
class Win32AdapterDevice : public AdapterDevice {
 public:
  explicit Win32AdapterDevice(HANDLE handle) : handle_(handle) {}
  ~Win32AdapterDevice() override { ::CloseHandle(handle_); }
  Win32AdapterDevice(const Win32AdapterDevice&) = delete;
  Win32AdapterDevice& operator=(const Win32AdapterDevice&) = delete;

  // The answer is read into a local first, so a failed query leaves `*value` untouched.
  bool QueryOid(std::uint32_t oid, std::uint32_t* value) override {
    DWORD in = oid;
    DWORD out = 0;
    DWORD returned = 0;
    if (!::DeviceIoControl(handle_, IOCTL_NDIS_QUERY_GLOBAL_STATS, &in,
                           sizeof in, &out, sizeof out, &returned, nullptr)) {
      return false;
    }
    *value = out;
    return true;
  }

 private:
  HANDLE handle_;
};

// Cuts the text to fit and always terminates it. `capacity` must be at least 1, since `capacity -
// 1` would wrap at 0. With a capacity of 4, "abcdef" becomes "abc" and the terminator.
void CopyText(char* out, std::size_t capacity, const char* text) {
  std::size_t n = ::strnlen(text, capacity - 1);
  std::memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

// On entry `*count` is the room in `entries`; on return it is the number of adapters found, even
// beyond that room. With room for 2 and 3 adapters, two entries are filled, `*count` becomes 3 and
// the result is kErrorBufferOverflow. When the system call or the allocation fails, `*count` keeps
// its old value.
Status Win32NetAdapters::ListAdapters(AdapterEntry* entries,
                                      std::uint32_t* count) {
  ULONG size = 0;
  DWORD result = ::GetAdaptersInfo(nullptr, &size);
  std::unique_ptr<std::uint8_t[]> buffer;
  for (int attempt = 0;
       attempt < kListAttempts && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.reset(new (std::nothrow) std::uint8_t[size]);
    if (buffer == nullptr) return Status(kErrorNotEnoughMemory);
    result = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()),
                               &size);
  }
  // The result is still ERROR_BUFFER_OVERFLOW here if the list outgrew its buffer on every
  // attempt.
  if (result != NO_ERROR) return ErrorStatus(result);

  std::uint32_t found = 0;
  for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.get()); a != nullptr;
       a = a->Next) {
    if (found < *count) {
      AdapterEntry& entry = entries[found];
      CopyText(entry.name, sizeof entry.name, a->AdapterName);
      CopyText(entry.description, sizeof entry.description, a->Description);
      entry.index = a->Index;
      entry.type = a->Type;
    }
    // Counted even when the entry did not fit, so that the caller learns the full number.
    ++found;
  }
  const std::uint32_t room = *count;
  *count = found;
  if (found == 0) return Status(kErrorNoData);
  return Status(found > room ? kErrorBufferOverflow : kErrorSuccess);
}

// `*row` is written only after the system call has succeeded.
Status Win32NetAdapters::GetInterfaceRow(std::uint32_t index,
                                         InterfaceRow* row) {
  MIB_IFROW native;
  std::memset(&native, 0, sizeof native);
  native.dwIndex = index;
  DWORD result = ::GetIfEntry(&native);
  if (result != NO_ERROR) return ErrorStatus(result);
  row->index = native.dwIndex;
  row->type = native.dwType;
  row->speed = native.dwSpeed;
  row->oper_status = static_cast<std::int32_t>(native.dwOperStatus);
  row->in_octets = native.dwInOctets;
  row->out_octets = native.dwOutOctets;
  return Status(kErrorSuccess);
}

std::unique_ptr<AdapterDevice> Win32NetAdapters::OpenAdapterDevice(
    const char* name) {
  if (name == nullptr) return nullptr;
  const std::string path = std::string("\\\\.\\") + name;
  HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  auto* device = new (std::nothrow) Win32AdapterDevice(handle);
  // No object took the handle, so it has to be closed here.
  if (device == nullptr) ::CloseHandle(handle);
  return std::unique_ptr<AdapterDevice>(device);
}

}  // namespace wanmeter::platform::win32_backend

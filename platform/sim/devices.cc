/*
 * Simulates the list of present devices and the reading of their class GUIDs. ListPresentDevices
 * copies the current GUIDs into a SimDeviceList, so devices added or cleared later do not change a
 * list already handed out. Read failures are different: they are looked up in the shared
 * SimDevices at each read, under its mutex, so the SimDevices must outlive its lists.
 */
#include <cwchar>
#include <new>

#include "platform/sim/sim_net.h"

namespace wanmeter::platform::sim {

// A snapshot of the present devices, taken when the list was asked for, as
// the device installation services keep theirs.
class SimDeviceList : public DeviceList {
 public:
  SimDeviceList(SimDevices& devices, std::vector<std::wstring> guids)
      : devices_(devices), guids_(std::move(guids)) {}

  bool Exists(std::uint32_t member_index) override {
    return member_index < guids_.size();
  }

  Status GetClassGuid(std::uint32_t member_index, wchar_t* buffer,
                      std::uint32_t size_bytes,
                      std::uint32_t* needed_bytes) override {
    // An index past the end gives kErrorNoData, by which a caller that counts upwards knows it is
    // done.
    if (member_index >= guids_.size()) return Status(kErrorNoData);
    {
      std::lock_guard<std::mutex> hold(devices_.mutex_);
      auto it = devices_.unreadable_.find(member_index);
      if (it != devices_.unreadable_.end() && it->second) {
        ++devices_.faults_fired_;
        return Status(kErrorInvalidData);
      }
    }
    const std::wstring& guid = guids_[member_index];
    // In bytes, with the terminating zero: a GUID text of 38 characters needs 39 *
    // sizeof(wchar_t).
    const std::uint32_t needed =
        static_cast<std::uint32_t>((guid.size() + 1) * sizeof(wchar_t));
    // A null or short buffer gets the needed size and no text, so a caller can ask first and read
    // after.
    if (buffer == nullptr || size_bytes < needed) {
      if (needed_bytes != nullptr) *needed_bytes = needed;
      return Status(kErrorInsufficientBuffer);
    }
    std::wmemcpy(buffer, guid.c_str(), guid.size() + 1);
    if (needed_bytes != nullptr) *needed_bytes = needed;
    return Status::Ok();
  }

 private:
  SimDevices& devices_;
  std::vector<std::wstring> guids_;
};

Status SimDevices::ListPresentDevices(std::unique_ptr<DeviceList>* list) {
  // Emptied first, so a failed call leaves null and not an earlier list.
  list->reset();
  std::lock_guard<std::mutex> hold(mutex_);
  if (fail_list_) {
    ++faults_fired_;
    return Status(kErrorGenFailure);
  }
  list->reset(new (std::nothrow) SimDeviceList(*this, devices_));
  return *list == nullptr ? Status(kErrorNotEnoughMemory) : Status::Ok();
}

std::uint32_t SimDevices::AddDevice(const std::wstring& class_guid) {
  std::lock_guard<std::mutex> hold(mutex_);
  devices_.push_back(class_guid);
  return static_cast<std::uint32_t>(devices_.size() - 1);
}

void SimDevices::ClearDevices() {
  std::lock_guard<std::mutex> hold(mutex_);
  devices_.clear();
  // The marks go by index and would otherwise hit the devices added next.
  unreadable_.clear();
}

void SimDevices::FailClassGuidRead(std::uint32_t member_index) {
  std::lock_guard<std::mutex> hold(mutex_);
  unreadable_[member_index] = true;
}

void SimDevices::FailDeviceList(bool fail) {
  std::lock_guard<std::mutex> hold(mutex_);
  fail_list_ = fail;
}

int SimDevices::faults_fired() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return faults_fired_;
}

}  // namespace wanmeter::platform::sim

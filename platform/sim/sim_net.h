// The simulated machine's network adapters, present devices and dial-up
// connections, with switches that name the fault they cause.
//
// Each service guards its state with its own mutex: the meter may call it
// from its worker, the notifier's thread and the host's threads at once,
// while the test changes the machine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/dialup.h"
#include "platform/net.h"

namespace wanmeter::platform::sim {

// One adapter as the adapter list shows it, with what its device's driver
// answers to the two NDIS media queries.
struct SimAdapter {
  std::string name;         // the device name, a GUID string on Windows
  std::string description;  // cut to the adapter entry's room when listed
  std::uint32_t index = 0;
  std::uint32_t type = 6;
  std::uint32_t medium = 0;           // OID_GEN_MEDIA_IN_USE
  std::uint32_t physical_medium = 0;  // OID_GEN_PHYSICAL_MEDIUM
  bool device_opens = true;           // false: the device cannot be opened
  bool medium_answers = true;         // false: that query fails
  bool physical_medium_answers = true;
};

class SimNetAdapters : public NetAdapters {
 public:
  Status ListAdapters(AdapterEntry* entries, std::uint32_t* count) override;
  Status GetInterfaceRow(std::uint32_t index, InterfaceRow* row) override;
  std::unique_ptr<AdapterDevice> OpenAdapterDevice(const char* name) override;

  // Adds an adapter, or replaces the one with the same index. Adapters are
  // listed in the order they were added.
  void AddAdapter(const SimAdapter& adapter);
  void RemoveAdapter(std::uint32_t index);
  // Sets the row of interface `row.index`, which need not have an adapter.
  void SetInterfaceRow(const InterfaceRow& row);
  void RemoveInterfaceRow(std::uint32_t index);
  // Sets the cumulative byte counters of an existing row.
  void SetCounters(std::uint32_t index, std::uint64_t in_octets,
                   std::uint64_t out_octets);

  // Right after the next adapter-list call one more adapter appears, so a
  // caller that sized its room by that call finds it too small next time.
  void ChangeAdaptersBetweenCalls();
  // Reading the row of interface `index` fails until cleared, while the
  // other rows read.
  void FailInterfaceRow(std::uint32_t index, bool fail = true);

  // Faults that fired so far: added adapters, failed rows, failed device
  // opens and failed media queries.
  int faults_fired() const;
  // How many adapter devices were opened, and adapter lists asked for.
  int device_opens() const;
  int list_calls() const;

 private:
  friend class SimAdapterDevice;

  mutable std::mutex mutex_;
  std::vector<SimAdapter> adapters_;
  std::map<std::uint32_t, InterfaceRow> rows_;
  std::map<std::uint32_t, bool> failing_rows_;
  bool change_after_next_list_ = false;
  int faults_fired_ = 0;
  int device_opens_ = 0;
  int list_calls_ = 0;
};

class SimDevices : public Devices {
 public:
  // Fails with kErrorGenFailure while FailDeviceList holds.
  Status ListPresentDevices(std::unique_ptr<DeviceList>* list) override;

  // Adds a present device of the setup class `class_guid` (a string in
  // braces, in any letter case) and returns its member index.
  std::uint32_t AddDevice(const std::wstring& class_guid);
  void ClearDevices();
  // The class-GUID property of the device at `member_index` cannot be read.
  void FailClassGuidRead(std::uint32_t member_index);
  // The device list cannot be had until cleared.
  void FailDeviceList(bool fail = true);
  int faults_fired() const;

 private:
  friend class SimDeviceList;

  mutable std::mutex mutex_;
  std::vector<std::wstring> devices_;
  std::map<std::uint32_t, bool> unreadable_;
  bool fail_list_ = false;
  int faults_fired_ = 0;
};

class SimDialUp : public DialUp {
 public:
  Status EnumConnections(DialUpConnection* entries,
                         std::uint32_t* count) override;
  // Fails with kErrorGenFailure while FailStatistics holds.
  Status GetStatistics(std::uint64_t handle,
                       DialUpStatistics* statistics) override;

  // Establishes a connection of `device_type` ("modem", "ISDN", "VPN" …)
  // with the given counters since it was established.
  void AddConnection(std::uint64_t handle, const std::wstring& device_type,
                     std::uint64_t bytes_received = 0,
                     std::uint64_t bytes_sent = 0);
  void SetConnectionCounters(std::uint64_t handle, std::uint64_t bytes_received,
                             std::uint64_t bytes_sent);
  // The connection ends; the others go on.
  void EndConnection(std::uint64_t handle);
  // The statistics of connection `handle` cannot be read until cleared.
  void FailStatistics(std::uint64_t handle, bool fail = true);
  // `after` more enumerations succeed, then one fails with `code`.
  void FailEnumerationAfter(int after, ErrorCode code);
  int faults_fired() const;
  int enumerations() const;

 private:
  struct Connection {
    std::uint64_t handle;
    std::wstring device_type;
    std::uint64_t bytes_received;
    std::uint64_t bytes_sent;
    bool statistics_fail;
  };

  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
  int fail_enum_after_ = -1;
  ErrorCode fail_enum_code_ = kErrorSuccess;
  int faults_fired_ = 0;
  int enumerations_ = 0;
};

}  // namespace wanmeter::platform::sim

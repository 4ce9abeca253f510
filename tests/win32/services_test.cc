// The address-change, IP Helper, SetupAPI and Remote Access services of the
// Windows backend, on the system that runs the tests. They are the Windows
// backend's own: the Linux backend reads machine trees instead
// (tests/platform/linux/net/) and the simulated machine is scripted by the core's
// tests. The waits, threads and module facts that every backend shares are
// the seam's contracts (tests/platform/, run here by kernel_backend_win32.cc).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/platform.h"
#include "tests/helpers/sync_calls.h"

namespace wanmeter::platform {
namespace {

class Win32ServicesTest : public ::testing::Test {
 protected:
  Sync& sync() { return *platform_.env().sync; }

  win32_backend::Win32Platform platform_;
};

TEST_F(Win32ServicesTest, AddressChangeRequestsPendAndEndWithoutASignal) {
  AddressChanges& changes = *platform_.env().address_changes;
  changes.SocketsStartup();
  auto event = testing::NewEvent(sync(), false, false);
  ASSERT_TRUE(event);
  std::unique_ptr<AddressChangeRequest> request;
  ASSERT_EQ(changes.RequestNotification(*event, &request).code(), kErrorIoPending);
  ASSERT_NE(request, nullptr);
  // Replacing the pending request cancels it.
  ASSERT_EQ(changes.RequestNotification(*event, &request).code(), kErrorIoPending);
  auto started = std::chrono::steady_clock::now();
  request.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  class Foreign : public Event {
    void Set() override {}
    void Reset() override {}
  } foreign;
  std::unique_ptr<AddressChangeRequest> refused;
  EXPECT_EQ(changes.RequestNotification(foreign, &refused).code(), kErrorInvalidHandle);
  EXPECT_EQ(refused, nullptr);
  changes.SocketsCleanup();
}

TEST_F(Win32ServicesTest, AdaptersAndTheirRowsAgree) {
  NetAdapters& adapters = *platform_.env().adapters;
  std::uint32_t count = 0;
  ErrorCode first = adapters.ListAdapters(nullptr, &count).code();
  if (first == kErrorNoData) GTEST_SKIP() << "this system reports no adapter";
  ASSERT_EQ(first, kErrorBufferOverflow);
  ASSERT_GT(count, 0u);
  std::vector<AdapterEntry> entries(count);
  ASSERT_EQ(adapters.ListAdapters(entries.data(), &count).code(), kErrorSuccess);
  ASSERT_EQ(count, entries.size());
  for (const AdapterEntry& entry : entries) {
    EXPECT_LT(std::strlen(entry.name), sizeof entry.name);
    InterfaceRow row = {};
    ASSERT_EQ(adapters.GetInterfaceRow(entry.index, &row).code(), kErrorSuccess) << entry.description;
    EXPECT_EQ(row.index, entry.index);
    EXPECT_EQ(row.type, entry.type) << entry.description;
  }
  // The driver of an Ethernet adapter names its medium through the NDIS
  // statistics query.
  int asked = 0;
  for (const AdapterEntry& entry : entries) {
    auto device = adapters.OpenAdapterDevice(entry.name);
    if (device == nullptr || entry.type != 6) continue;
    std::uint32_t medium = 77;
    ASSERT_TRUE(device->QueryOid(0x00010104, &medium)) << entry.description;
    EXPECT_EQ(medium, 0u) << entry.description;  // NdisMedium802_3
    ++asked;
  }
  if (asked == 0) std::printf("no Ethernet adapter's device could be opened\n");
  InterfaceRow none = {};
  EXPECT_NE(adapters.GetInterfaceRow(0x7FFFFFF0u, &none).code(), kErrorSuccess);
  EXPECT_EQ(adapters.OpenAdapterDevice("{00000000-0000-0000-0000-000000000000}"), nullptr);
}

TEST_F(Win32ServicesTest, PresentDevicesHaveBracedClassGuids) {
  std::unique_ptr<DeviceList> list;
  ASSERT_EQ(platform_.env().devices->ListPresentDevices(&list).code(), kErrorSuccess);
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->Exists(1000000));
  if (!list->Exists(0)) GTEST_SKIP() << "this system reports no present device";
  std::uint32_t needed = 0;
  wchar_t small[4];
  ErrorCode code = list->GetClassGuid(0, small, sizeof small, &needed).code();
  if (code == kErrorInsufficientBuffer) {
    EXPECT_EQ(needed, 39u * sizeof(wchar_t));  // 38 characters and the zero
  }
  wchar_t guid[64] = {};
  ASSERT_EQ(list->GetClassGuid(0, guid, sizeof guid, &needed).code(), kErrorSuccess);
  const std::wstring text = guid;
  ASSERT_EQ(text.size(), 38u) << std::string(text.begin(), text.end());
  EXPECT_EQ(text.front(), L'{');
  EXPECT_EQ(text.back(), L'}');
}

TEST_F(Win32ServicesTest, DialUpConnectionsAreCountedIntoTheRoomGiven) {
  DialUp& dialup = *platform_.env().dialup;
  std::uint32_t count = 0;
  ErrorCode code = dialup.EnumConnections(nullptr, &count).code();
  ASSERT_TRUE(code == kErrorSuccess || code == kErrorBufferTooSmall) << code;
  EXPECT_EQ(code == kErrorSuccess, count == 0);
  std::vector<DialUpConnection> entries(count + 1);
  std::uint32_t room = count + 1;
  ASSERT_EQ(dialup.EnumConnections(entries.data(), &room).code(), kErrorSuccess);
  EXPECT_EQ(room, count);
  DialUpStatistics stats = {};
  EXPECT_NE(dialup.GetStatistics(0, &stats).code(), kErrorSuccess);
}

}  // namespace
}  // namespace wanmeter::platform

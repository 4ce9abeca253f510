// The kernel, IP Helper, SetupAPI and Remote Access services of the Windows
// backend, on the system that runs the tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/platform.h"
#include "tests/win32/peer.h"

namespace wanmeter::platform {
namespace {

// The meter's own names would meet a meter running on the machine.
const wchar_t kName[] = L"wanmeter-test-sync-begin";
const wchar_t kOtherName[] = L"wanmeter-test-sync-end";

class Win32ServicesTest : public ::testing::Test {
 protected:
  Sync& sync() { return *platform_.env().sync; }
  int Drain(Waitable& object) {
    int taken = 0;
    while (taken < 100 && sync().WaitForOne(object, 0) == 0) ++taken;
    return taken;
  }

  win32_backend::Win32Platform platform_;
};

TEST_F(Win32ServicesTest, EventsKeepOrDropTheirStateAsTheirResetModeSays) {
  auto manual = sync().MakeEvent(true, true);
  auto automatic = sync().MakeEvent(false, false);
  ASSERT_TRUE(manual && automatic);
  EXPECT_EQ(0u, sync().WaitForOne(*manual, 0));
  EXPECT_EQ(0u, sync().WaitForOne(*manual, 0));
  manual->Reset();
  EXPECT_EQ(kWaitTimeout, sync().WaitForOne(*manual, 0));
  EXPECT_EQ(kWaitTimeout, sync().WaitForOne(*automatic, 0));
  automatic->Set();
  automatic->Set();
  EXPECT_EQ(0u, sync().WaitForOne(*automatic, 0));
  EXPECT_EQ(kWaitTimeout, sync().WaitForOne(*automatic, 0));
}

TEST_F(Win32ServicesTest, NamedSemaphoreIsOneCountForEveryHandleAndProcess) {
  auto first = sync().CreateNamedSemaphore(kName, 0, 5);
  // Opening the existing object keeps its count and maximum.
  auto second = sync().CreateNamedSemaphore(kName, 4, 10);
  auto other = sync().CreateNamedSemaphore(kOtherName, 0, 5);
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(0, Drain(*second));
  SetLastErrorCode(kErrorSuccess);
  EXPECT_FALSE(second->Release(6));
  EXPECT_EQ(kErrorTooManyPosts, GetLastErrorCode());
  ASSERT_TRUE(first->Release(2));
  EXPECT_EQ(0, Drain(*other));
  EXPECT_EQ(2, Drain(*second));

  // Another process opens the name and releases one unit, as the UI side
  // asks the tray side for a flush.
  ASSERT_EQ(testing::RunPeer("release", "wanmeter-test-sync-begin"), 0);
  EXPECT_EQ(0u, sync().WaitForOne(*first, 0));
  EXPECT_EQ(0, Drain(*first));
}

TEST_F(Win32ServicesTest, RefusesSemaphoreArgumentsThatMakeNoSemaphore) {
  struct Case {
    const wchar_t* name;
    std::int32_t initial;
    std::int32_t maximum;
  };
  for (const Case& c : {Case{nullptr, 0, 1}, Case{L"", 0, 1}, Case{kName, 2, 1},
                        Case{kName, 0, 0}, Case{kName, -1, 1}}) {
    SetLastErrorCode(kErrorSuccess);
    EXPECT_EQ(nullptr, sync().CreateNamedSemaphore(c.name, c.initial, c.maximum))
        << c.initial << "/" << c.maximum;
    EXPECT_EQ(kErrorInvalidParameter, GetLastErrorCode());
  }
}

TEST_F(Win32ServicesTest, WaitForAnyTakesTheLowestSignalledAndRefusesForeignLists) {
  class Foreign : public Waitable {};
  auto semaphore = sync().CreateNamedSemaphore(kName, 1, 5);
  auto automatic = sync().MakeEvent(false, true);
  auto manual = sync().MakeEvent(true, true);
  ASSERT_TRUE(semaphore && automatic && manual);
  Waitable* all[] = {semaphore.get(), automatic.get(), manual.get()};
  EXPECT_EQ(0u, sync().WaitForAny(all, 3, 0));
  EXPECT_EQ(1u, sync().WaitForAny(all, 3, 0));
  EXPECT_EQ(2u, sync().WaitForAny(all, 3, 0));
  manual->Reset();
  EXPECT_EQ(kWaitTimeout, sync().WaitForAny(all, 3, 20));

  semaphore->Release(1);
  Foreign foreign;
  Waitable* with_foreign[] = {semaphore.get(), &foreign};
  Waitable* with_null[] = {semaphore.get(), nullptr};
  EXPECT_EQ(kWaitFailed, sync().WaitForAny(with_foreign, 2, 0));
  EXPECT_EQ(kWaitFailed, sync().WaitForAny(with_null, 2, 0));
  EXPECT_EQ(kWaitFailed, sync().WaitForAny(with_null, 0, 0));
  EXPECT_EQ(kWaitFailed, sync().WaitForOne(foreign, 0));
  EXPECT_EQ(1, Drain(*semaphore)) << "a failed wait takes nothing";
}

struct ThreadCase {
  Sync* sync;
  Event* gate;
  std::atomic<int> ran{0};
};

void GatedBody(void* raw) {
  auto* c = static_cast<ThreadCase*>(raw);
  c->ran++;
  c->sync->WaitForOne(*c->gate, kInfinite);
}

TEST_F(Win32ServicesTest, ThreadRunsItsBodyAndJoinsWithinItsTimeOut) {
  auto gate = sync().MakeEvent(true, false);
  ASSERT_TRUE(gate);
  ThreadCase c;
  c.sync = &sync();
  c.gate = gate.get();
  auto thread = platform_.env().threads->Start(&GatedBody, &c);
  ASSERT_TRUE(thread);
  EXPECT_FALSE(thread->Join(20));
  gate->Set();
  EXPECT_TRUE(thread->Join(kInfinite));
  EXPECT_TRUE(thread->Join(0)) << "a joined thread stays joined";
  EXPECT_EQ(1, c.ran.load());
}

TEST_F(Win32ServicesTest, ModuleFileAndCommandLineAreTheProcesssOwn) {
  ModuleInfo& module = *platform_.env().module;
  wchar_t path[260];
  module.ModuleFileName(path, 260);
  const std::wstring full = path;
  ASSERT_GT(full.size(), 18u);
  EXPECT_EQ(full.substr(full.size() - 18), L"wanmeter_tests.exe");
  EXPECT_EQ(full[1], L':') << "a full path with its drive";
  wchar_t cut[8];
  module.ModuleFileName(cut, 8);
  EXPECT_EQ(std::wstring(cut), full.substr(0, 7));
  ASSERT_NE(module.CommandLine(), nullptr);
  EXPECT_NE(std::wstring(module.CommandLine()).find(L"wanmeter_tests"), std::wstring::npos);
}

TEST_F(Win32ServicesTest, AddressChangeRequestsPendAndEndWithoutASignal) {
  AddressChanges& changes = *platform_.env().address_changes;
  changes.SocketsStartup();
  auto event = sync().MakeEvent(false, false);
  ASSERT_TRUE(event);
  std::unique_ptr<AddressChangeRequest> request;
  ASSERT_EQ(changes.RequestNotification(*event, &request), kErrorIoPending);
  ASSERT_NE(request, nullptr);
  // Replacing the pending request cancels it.
  ASSERT_EQ(changes.RequestNotification(*event, &request), kErrorIoPending);
  auto started = std::chrono::steady_clock::now();
  request.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  class Foreign : public Event {
    void Set() override {}
    void Reset() override {}
  } foreign;
  std::unique_ptr<AddressChangeRequest> refused;
  EXPECT_EQ(changes.RequestNotification(foreign, &refused), kErrorInvalidHandle);
  EXPECT_EQ(refused, nullptr);
  changes.SocketsCleanup();
}

TEST_F(Win32ServicesTest, AdaptersAndTheirRowsAgree) {
  NetAdapters& adapters = *platform_.env().adapters;
  std::uint32_t count = 0;
  ErrorCode first = adapters.ListAdapters(nullptr, &count);
  if (first == kErrorNoData) GTEST_SKIP() << "this system reports no adapter";
  ASSERT_EQ(first, kErrorBufferOverflow);
  ASSERT_GT(count, 0u);
  std::vector<AdapterEntry> entries(count);
  ASSERT_EQ(adapters.ListAdapters(entries.data(), &count), kErrorSuccess);
  ASSERT_EQ(count, entries.size());
  for (const AdapterEntry& entry : entries) {
    EXPECT_LT(std::strlen(entry.name), sizeof entry.name);
    InterfaceRow row = {};
    ASSERT_EQ(adapters.GetInterfaceRow(entry.index, &row), kErrorSuccess) << entry.description;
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
  EXPECT_NE(adapters.GetInterfaceRow(0x7FFFFFF0u, &none), kErrorSuccess);
  EXPECT_EQ(adapters.OpenAdapterDevice("{00000000-0000-0000-0000-000000000000}"), nullptr);
}

TEST_F(Win32ServicesTest, PresentDevicesHaveBracedClassGuids) {
  auto list = platform_.env().devices->ListPresentDevices();
  ASSERT_NE(list, nullptr);
  EXPECT_FALSE(list->Exists(1000000));
  if (!list->Exists(0)) GTEST_SKIP() << "this system reports no present device";
  std::uint32_t needed = 0;
  wchar_t small[4];
  ErrorCode code = list->GetClassGuid(0, small, sizeof small, &needed);
  if (code == kErrorInsufficientBuffer) {
    EXPECT_EQ(needed, 39u * sizeof(wchar_t));  // 38 characters and the zero
  }
  wchar_t guid[64] = {};
  ASSERT_EQ(list->GetClassGuid(0, guid, sizeof guid, &needed), kErrorSuccess);
  const std::wstring text = guid;
  ASSERT_EQ(text.size(), 38u) << std::string(text.begin(), text.end());
  EXPECT_EQ(text.front(), L'{');
  EXPECT_EQ(text.back(), L'}');
}

TEST_F(Win32ServicesTest, DialUpConnectionsAreCountedIntoTheRoomGiven) {
  DialUp& dialup = *platform_.env().dialup;
  std::uint32_t count = 0;
  ErrorCode code = dialup.EnumConnections(nullptr, &count);
  ASSERT_TRUE(code == kErrorSuccess || code == kErrorBufferTooSmall) << code;
  EXPECT_EQ(code == kErrorSuccess, count == 0);
  std::vector<DialUpConnection> entries(count + 1);
  std::uint32_t room = count + 1;
  ASSERT_EQ(dialup.EnumConnections(entries.data(), &room), kErrorSuccess);
  EXPECT_EQ(room, count);
  DialUpStatistics stats = {};
  EXPECT_NE(dialup.GetStatistics(0, &stats), kErrorSuccess);
}

}  // namespace
}  // namespace wanmeter::platform

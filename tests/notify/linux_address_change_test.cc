// Address-change notification from the Linux kernel, and the notifier on
// it, inside a network namespace that the test's helper makes for itself and
// that ends with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "platform/linux/platform.h"
#include "tests/notify/child_process.h"

namespace wanmeter::platform::linux_backend {
namespace {

using testing::ChildProcess;

// Reads lines until `line` comes; false when the output ends or stalls.
bool Expect(ChildProcess& child, const std::string& line) {
  while (auto next = child.ReadLine()) {
    if (*next == line) return true;
  }
  return false;
}

TEST(LinuxAddressChanges, AnAddedAddressMakesTheNotifierCallItsObserver) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  ChildProcess child({"netns-notifier"});
  ASSERT_TRUE(child.started());
  std::string first = child.ReadLine().value_or("(no answer)");
  if (first.rfind("skip", 0) == 0) GTEST_SKIP() << first;
  ASSERT_EQ("ready", first);

  // The first pass (2000 ms after the start), then the registration that
  // the change below must meet.
  ASSERT_TRUE(Expect(child, "registered 1"));
  ASSERT_TRUE(Expect(child, "call 1"));
  ASSERT_TRUE(Expect(child, "registered 2"));

  child.WriteLine("add 10.211.0.1/24");
  std::set<std::string> seen;
  while (auto next = child.ReadLine()) {
    seen.insert(*next);
    if (seen.count("added 0") && seen.count("call 2")) break;
  }
  EXPECT_TRUE(seen.count("added 0"));
  EXPECT_TRUE(seen.count("call 2")) << "the change reached the observer";

  child.CloseInput();
  EXPECT_TRUE(Expect(child, "stopped"));
  EXPECT_EQ(0, child.Wait());
}

TEST(LinuxAddressChanges, ACancelledRequestNeverSetsItsEvent) {
  LinuxPlatform platform;
  const Env& env = platform.env();
  auto event = env.sync->MakeEvent(false, false);
  ASSERT_TRUE(event);
  std::unique_ptr<AddressChangeRequest> request;
  ASSERT_EQ(kErrorIoPending,
            env.address_changes->RequestNotification(*event, &request));
  ASSERT_NE(nullptr, request);
  request.reset();
  EXPECT_EQ(kWaitTimeout, env.sync->WaitForOne(*event, 0));
}

}  // namespace
}  // namespace wanmeter::platform::linux_backend

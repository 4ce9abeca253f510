// Address-change notification from the Linux kernel, and the notifier on
// it, inside a network namespace that the test's helper makes for itself and
// that ends with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/platform.h"
#include "tests/notify/child_process.h"
#include "tests/helpers/sync_calls.h"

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

// Sends `command` to the helper's shell and reads on until the notifier has
// called its observer for the `calls`-th time and registered for the
// `registrations`-th: one pass for what the command changed, then the next
// turn's registration. False, after saying why, when the command failed, a
// pass more came, or the output ended or stalled first.
bool OnePassFor(ChildProcess& child, const std::string& command, int calls, int registrations) {
  child.WriteLine("sh " + command);
  const std::string call = "call " + std::to_string(calls);
  const std::string registered = "registered " + std::to_string(registrations);
  bool ran = false, called = false;
  while (auto next = child.ReadLine()) {
    if (next->rfind("ran ", 0) == 0) {
      ran = true;
      if (*next != "ran 0") {
        ADD_FAILURE() << command << ": " << *next;
        return false;
      }
    } else if (next->rfind("call ", 0) == 0) {
      if (*next != call) {
        ADD_FAILURE() << command << ": " << *next << " where " << call << " was due";
        return false;
      }
      called = true;
    } else if (*next == registered && called) {
      return ran;
    }
  }
  ADD_FAILURE() << command << ": no " << (called ? registered : call) << " came";
  return false;
}

// Goal: the notifier wakes for what changes a connection on Linux: an IPv4
// or an IPv6 address (a bearer may be IPv6 only) and a link that goes up or
// down, with one registration per turn, and a burst of changes makes one
// pass, not one per message. Each case starts on a fresh turn: its setup
// ends with an IPv4 address of its own, whose pass comes before the change.
TEST(LinuxAddressChanges, AddressesOfBothFamiliesAndLinksUpOrDownEachMakeOnePass) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  ChildProcess child({"netns-notifier"});
  ASSERT_TRUE(child.started());
  std::string first = child.ReadLine().value_or("(no answer)");
  if (first.rfind("skip", 0) == 0) GTEST_SKIP() << first;
  ASSERT_EQ("ready", first);
  // The first pass (2000 ms after the start), then the registration that
  // the first change must meet.
  ASSERT_TRUE(Expect(child, "registered 1"));
  ASSERT_TRUE(Expect(child, "call 1"));
  ASSERT_TRUE(Expect(child, "registered 2"));

  struct Case {
    const char* what;
    const char* setup;
    const char* change;
  };
  // Veth pairs, since a kernel may lack the dummy type. Their ends get no
  // IPv6 address of their own (addrgenmode none), so only the change itself
  // can wake the notifier.
  const Case cases[] = {
      {"an IPv4 address", "", "ip addr add 10.211.0.1/24 dev lo"},
      {"an IPv6 address",
       "ip link add w6 type veth peer name w6p && ip link set w6 addrgenmode none && "
       "ip link set w6p addrgenmode none && ip link set w6p up && ip link set w6 up",
       "ip -6 addr add fd00:211::1/64 dev w6 nodad"},
      {"a link that goes up",
       "ip link add w4 type veth peer name w4p && ip link set w4 addrgenmode none && "
       "ip link set w4p addrgenmode none",
       "ip link set w4 up"},
      {"a link that goes down", "", "ip link set w4 down"},
      {"a burst of twenty addresses", "", "for i in $(seq 1 20); do ip addr add 10.212.0.$i/32 dev lo; done"},
  };
  int calls = 1, registrations = 2, marker = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string setup = c.setup;
    setup += (setup.empty() ? "" : " && ");
    setup += "ip addr add 10.213.0." + std::to_string(++marker) + "/32 dev lo";
    ASSERT_TRUE(OnePassFor(child, setup, ++calls, ++registrations));
    ASSERT_TRUE(OnePassFor(child, c.change, ++calls, ++registrations));
  }
  // The burst left no pass behind: the next change makes the next pass.
  ASSERT_TRUE(OnePassFor(child, "ip addr add 10.214.0.1/32 dev lo", ++calls, ++registrations));

  child.CloseInput();
  EXPECT_TRUE(Expect(child, "stopped"));
  EXPECT_EQ(0, child.Wait());
}

TEST(LinuxAddressChanges, ACancelledRequestNeverSetsItsEvent) {
  LinuxPlatform platform;
  const Env& env = platform.env();
  auto event = testing::NewEvent(*env.sync, false, false);
  ASSERT_TRUE(event);
  std::unique_ptr<AddressChangeRequest> request;
  ASSERT_EQ(kErrorIoPending, env.address_changes->RequestNotification(*event, &request).code());
  ASSERT_NE(nullptr, request);
  request.reset();
  EXPECT_EQ(kWaitTimeout, testing::WaitOne(*env.sync, *event, 0));
}

}  // namespace
}  // namespace wanmeter::platform::linux_backend

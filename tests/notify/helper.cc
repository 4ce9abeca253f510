// Stands in for another process of the meter.
//
//   sem-release DIR NAME COUNT  opens the named semaphore, releases COUNT and
//                               exits (0 when the release worked)
//   sem-take DIR NAME           takes one unit without waiting; prints the
//                               wait's result
//   cmdline ARGS...             prints the process's command line
//   netns-notifier              in a network namespace of its own, runs the
//                               notifier on the Linux services (see below)
//
// netns-notifier prints "skip ..." when no namespace can be made, else
// "ready", then "registered N" after each address-change registration and
// "call N" from its observer's handler. An input line "sh COMMAND" runs the
// shell command in the namespace (ip commands that change its addresses and
// links) and prints "ran RC"; the end of the input stops the notifier and
// prints "stopped".
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "notify/notify_proc.h"
#include "platform/linux/platform.h"
#include "tests/helpers/sync_calls.h"

namespace lb = wanmeter::platform::linux_backend;
using wanmeter::platform::Env;

namespace {

std::wstring Wide(const char* text) { return lb::FromUtf8(text); }

void Say(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// Forwards to the system's notification and reports each registration.
class ReportingChanges : public wanmeter::platform::AddressChanges {
 public:
  explicit ReportingChanges(AddressChanges& real) : real_(real) {}
  wanmeter::platform::Status RequestNotification(
      wanmeter::platform::Event& event,
      std::unique_ptr<wanmeter::platform::AddressChangeRequest>* request) override {
    auto status = real_.RequestNotification(event, request);
    auto code = status.code();
    Say(code == wanmeter::platform::kErrorIoPending ? "registered " + std::to_string(++registrations_)
                                                    : "registration failed " + std::to_string(code));
    return status;
  }
  void SocketsStartup() override { real_.SocketsStartup(); }
  void SocketsCleanup() override { real_.SocketsCleanup(); }

 private:
  AddressChanges& real_;
  std::atomic<int> registrations_{0};
};

class ReportingObserver : public wanmeter::CNotifyCb {
 public:
  void OnNotify() override { Say("call " + std::to_string(++calls_)); }

 private:
  std::atomic<int> calls_{0};
};

int RunNotifierInNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    Say(std::string("skip unshare: ") + std::strerror(errno));
    return 0;
  }
  lb::LinuxPlatform platform;
  Env env = platform.env();
  ReportingChanges changes(*env.address_changes);
  env.address_changes = &changes;
  wanmeter::CNotifyProc* notifier = wanmeter::AcquireNotifyProc(env);
  ReportingObserver observer;
  if (notifier == nullptr || wanmeter::AddObserver(notifier, &observer) != 1) {
    Say("no notifier");
    return 1;
  }
  Say("ready");
  if (!wanmeter::StartNotifyThread(notifier).ok()) {
    Say("no thread");
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("sh ", 0) == 0) {
      Say("ran " + std::to_string(std::system(line.substr(3).c_str())));
    }
  }
  wanmeter::StopNotifyThread(notifier);
  wanmeter::RemoveObserver(notifier, &observer);
  wanmeter::ReleaseNotifyProc();
  Say("stopped");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if ((mode == "sem-release" || mode == "sem-take") && argc >= 4) {
    lb::LinuxSync sync(argv[2]);
    wanmeter::platform::Status opened;
    auto semaphore = wanmeter::testing::OpenSemaphore(sync, Wide(argv[3]).c_str(), 0, 0x7fffffff, &opened);
    if (semaphore == nullptr) {
      Say("open failed " + std::to_string(opened.code()));
      return 1;
    }
    if (mode == "sem-release") {
      return argc >= 5 && semaphore->Release(std::atoi(argv[4])).ok() ? 0 : 1;
    }
    Say(std::to_string(wanmeter::testing::WaitOne(sync, *semaphore, 0)));
    return 0;
  }
  if (mode == "cmdline") {
    lb::LinuxModuleInfo info;
    const wchar_t* line = info.CommandLine();
    Say(line == nullptr ? "(none)" : lb::ToUtf8(line));
    return 0;
  }
  if (mode == "netns-notifier") return RunNotifierInNamespace();
  return 2;
}

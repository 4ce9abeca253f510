/*
 * Runs a function under its own mounts by giving it a short-lived thread: unshare detaches that
 * thread alone, the mounts are laid out there, and the caller waits for it to end. The first step
 * that fails skips the rest, body included, and its reason is returned; an empty string means the
 * body ran.
 */
#include "tests/module/private_mounts.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace wanmeter::testing {

std::string InPrivateMounts(const PrivateMounts& mounts, const std::function<void()>& body) {
  std::string why;
  std::thread runner([&] {
    auto failed = [&](const std::string& step) { why = step + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare");
    // Private first, so that nothing mounted here shows outside.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return failed("private /");
    }
    if (::mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=1777,size=1m") != 0) {
      return failed("/dev/shm");
    }
    const int run = mounts.run.empty()
                        ? ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755,size=1m")
                        : ::mount(mounts.run.c_str(), "/run", nullptr, MS_BIND | MS_REC, nullptr);
    if (run != 0) return failed("/run");
    if (!mounts.sys.empty() && ::mount(mounts.sys.c_str(), "/sys", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return failed("/sys");
    }
    body();
  });
  // The thread writes why by reference, so it is read only after the join.
  runner.join();
  return why;
}

}  // namespace wanmeter::testing

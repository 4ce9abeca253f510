// The native Linux backend: the meter on this machine's real files, clock
// and, as they are filled in, its real interfaces.
#pragma once

#include "platform/env.h"
#include "platform/linux/files.h"

namespace wanmeter::platform::linux_backend {

class LinuxClock : public Clock {
 public:
  SYSTEMTIME LocalTime() override;
  std::uint64_t MonotonicMs() override;
};

class LinuxStreamFactory : public StreamFactory {
 public:
  std::unique_ptr<StagingStream> CreateStream() override;
};

// Owns one instance of every Linux service and the Env that bundles them.
class LinuxPlatform {
 public:
  LinuxPlatform();
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  const Env& env() const { return env_; }

 private:
  LinuxFileSystem files_;
  LinuxStreamFactory streams_;
  LinuxClock clock_;
  Env env_;
};

}  // namespace wanmeter::platform::linux_backend

// The retry for a file that another process holds.
//
// A meter holds a data file only for the moment of a read or of a save's
// rename, so a command that meets one tries again a few times, a little
// apart, before it says that the file is held.
#pragma once

#include <chrono>

#include "platform/function_ref.h"
#include "platform/status.h"

namespace wanmeter::host {

inline constexpr int kHeldFileAttempts = 20;
inline constexpr std::chrono::milliseconds kHeldFilePause{100};

// Runs `attempt` until it gives a Status other than busy (another process
// holds the file), at most `attempts` times with kHeldFilePause between
// them, and gives its last Status: ok, the failure it met, or busy when the
// file was held at every attempt.
platform::Status RetryWhileHeld(platform::FunctionRef<platform::Status()> attempt,
                                int attempts = kHeldFileAttempts);

}  // namespace wanmeter::host

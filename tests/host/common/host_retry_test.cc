// The retry for a file that another process holds.
#include <gtest/gtest.h>

#include "host/common/retry.h"

namespace wanmeter::host {
namespace {

using platform::Status;

// Goal: a file held for a moment is tried again until it is let go, and a
// failure of another kind, or a file held at every attempt, ends the
// retry with what the last attempt met.
TEST(RetryWhileHeld, TriesAgainOnlyWhileTheFileIsHeld) {
  struct Case {
    const char* what;
    int held_for;  // attempts that meet the file held
    platform::ErrorCode then;
    int attempts;
    int made;  // attempts made
    platform::ErrorCode given;
  } cases[] = {
      {"free at once", 0, platform::kErrorSuccess, 3, 1, platform::kErrorSuccess},
      {"let go at the third", 2, platform::kErrorSuccess, 3, 3, platform::kErrorSuccess},
      {"another failure ends it", 1, platform::kErrorAccessDenied, 3, 2, platform::kErrorAccessDenied},
      {"held at every attempt", 5, platform::kErrorSuccess, 3, 3, platform::kErrorSharingViolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int made = 0;
    const Status status = RetryWhileHeld(
        [&] { return ++made <= c.held_for ? Status(platform::kErrorSharingViolation) : Status(c.then); },
        c.attempts);
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(status.code(), c.given);
  }
}

}  // namespace
}  // namespace wanmeter::host

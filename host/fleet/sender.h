// One receiver's client: a connection kept open between pushes where the
// receiver allows it, the credentials, TLS through the system's CA store
// and the settings' ca_file, and the retries.
//
// A push that meets a network error, a 5xx answer or 429 is tried again
// up to kSendAttempts times, the waits doubling from the backoff's base
// (2 s; WANMETER_FLEET_BACKOFF_MS sets it for the tests) with jitter, a
// 429's Retry-After taken when it asks for longer; any other 4xx is not
// tried again. Every request is bounded by the settings' timeout, so a
// receiver that accepts and never answers costs one timeout per attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "host/common/result.h"
#include "host/common/settings.h"

namespace wanmeter::host {

inline constexpr int kSendAttempts = 4;
inline constexpr std::chrono::milliseconds kBackoffBase{2000};
inline constexpr std::chrono::milliseconds kBackoffMost{60000};

// How a push ended.
struct SendOutcome {
  enum Kind {
    kSent,      // 2xx
    kLater,     // the link or the receiver failed at every attempt: keep the samples
    kRefused,   // 4xx other than these: the receiver will never take these samples
    kDenied,    // 401, 403, 404, 405, 407: the settings are wrong; keep the samples
    kStopped,   // Stop came first
  };
  Kind kind = kLater;
  int status = 0;        // the last HTTP status, 0 for none
  int attempts = 0;
  std::string message;   // what went wrong, the receiver's answer in it; never a secret
};

// One receiver's client. The tray's program makes it from wanmeter-fleet.so,
// loaded at the first push (sender_loaded.cc), since the HTTP client, TLS
// and snappy stand on about 6 MB of libraries that a tray without a fleet
// would otherwise keep mapped all day; the tests and the library itself
// link the HTTP client (sender_linked.cc).
class RemoteWriter {
 public:
  virtual ~RemoteWriter() = default;
  // The client of `fleet`'s receiver, its credentials read and checked
  // now; fails, saying why, for a credentials file that is refused, a URL
  // this build cannot reach (https without TLS), or a client that cannot
  // be loaded.
  static Result<std::unique_ptr<RemoteWriter>> Make(const FleetSettings& fleet);

  // Compresses the encoded WriteRequest `request` and posts it, with the
  // retries. Called by one thread at a time.
  virtual SendOutcome Send(const std::string& request) = 0;
  // From any thread: ends a wait between attempts and a request under
  // way; every Send after it ends at once as stopped.
  virtual void Stop() = 0;
  // The bytes that the pushes cost on the wire since the last call: what
  // the kernel counts of the connection (TLS and HTTP included) and the
  // TCP/IP headers of its segments.
  virtual std::uint64_t TakeWireBytes() = 0;
  const std::string& url() const { return url_; }

 protected:
  explicit RemoteWriter(std::string url) : url_(std::move(url)) {}

 private:
  const std::string url_;
};

// The client over HTTP in this process (cpp-httplib, snappy).
Result<std::unique_ptr<RemoteWriter>> MakeHttpRemoteWriter(const FleetSettings& fleet);

}  // namespace wanmeter::host

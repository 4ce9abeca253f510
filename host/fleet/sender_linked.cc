// The client for a program that links the HTTP client itself: the tests,
// the benchmarks and wanmeter-fleet.so.
#include "host/fleet/sender.h"

namespace wanmeter::host {

Result<std::unique_ptr<RemoteWriter>> RemoteWriter::Make(const FleetSettings& fleet) {
  return MakeHttpRemoteWriter(fleet);
}

}  // namespace wanmeter::host

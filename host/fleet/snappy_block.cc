// A push's compression, apart from its encoding: libsnappy stands on the
// shared C++ runtime, so it lives with the HTTP client in the library that
// the tray loads only to push.
#include <snappy.h>

#include "host/fleet/remote_write.h"

namespace wanmeter::host {

std::string SnappyBlock(const std::string& data) {
  std::string out;
  snappy::Compress(data.data(), data.size(), &out);
  return out;
}

}  // namespace wanmeter::host

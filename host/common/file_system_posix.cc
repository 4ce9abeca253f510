#include <cstring>

#include "host/common/file_system.h"

namespace wanmeter::host {

std::string JoinPath(const std::string& directory, const std::string& name) { return directory + "/" + name; }

std::string FailureText(const platform::Status& status) {
  return status.native() != 0 ? std::strerror(status.native()) : status.ToString();
}

}  // namespace wanmeter::host

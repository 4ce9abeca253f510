#include "host/common/system.h"

namespace wanmeter::host {

std::string DirectoryOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of(kPathSeparators);
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace wanmeter::host

#include <windows.h>

#include "host/common/file_system.h"
#include "host/common/native.h"

namespace wanmeter::host {

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/')) return directory + name;
  return directory + "\\" + name;
}

std::string NonFileAt(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(FromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "";
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "a symbolic link";
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return "a directory";
  return "";
}

std::string FailureText(const platform::Status& status) {
  // The backend passes the system's own code through as the seam's.
  const unsigned long code =
      status.native() != 0 ? static_cast<unsigned long>(status.native()) : status.code();
  return code != 0 ? SystemErrorText(code) : status.ToString();
}

}  // namespace wanmeter::host

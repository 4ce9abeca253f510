// Saves a data file over and over until it is killed: the writer of the
// crash test. Each save's payload is self-checking: an 8-byte serial number
// followed by bytes that all equal its low byte. Prints "saving" once three
// saves are done, so the test's kill falls among the later ones.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/platform.h"
#include "store/data_file.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string path = argv[1];
  std::size_t length = std::strtoul(argv[2], nullptr, 10);
  std::wstring wpath(path.begin(), path.end());
  wanmeter::platform::linux_backend::LinuxPlatform platform;
  std::vector<std::uint8_t> payload(length < 8 ? 8 : length);
  const std::uint8_t key = 0x3C;
  for (std::uint64_t serial = 1;; ++serial) {
    std::memcpy(payload.data(), &serial, 8);
    std::memset(payload.data() + 8, static_cast<int>(serial & 0xFF), payload.size() - 8);
    if (!wanmeter::WriteDataFile(platform.env(), wpath.c_str(), payload.data(),
                                 static_cast<std::uint32_t>(payload.size()), &key)
             .ok()) {
      return 1;
    }
    if (serial == 3) {
      std::printf("saving\n");
      std::fflush(stdout);
    }
  }
}

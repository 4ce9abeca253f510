#include "host/diagnose/inspect.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "host/common/data_files.h"
#include "host/common/format.h"
#include "module/mobile_api.h"
#include "store/crc32.h"
#include "store/data_file.h"

namespace wanmeter::host {

namespace {

// What follows for a damaged data file, said after the verdict.
int Damaged(const char* verdict) {
  std::printf("verdict:         damaged: %s\n", verdict);
  std::printf(
      "                 The tray keeps a damaged data file aside at its next save, and "
      "`wanmeter repair` then recovers its days.\n");
  return 1;
}

// Opens `path` for reading without blocking and with the sharing rule,
// refusing anything but a regular file; the descriptor, or -1 after saying
// why not.
int OpenForInspection(const std::string& path, std::uint64_t* size) {
  const std::string shown = EscapeForDisplay(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "wanmeter: cannot read %s: %s\n", shown.c_str(), std::strerror(errno));
    return -1;
  }
  // Judged before the open, which would wait for a FIFO's writer or act on
  // a device.
  if (!S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "wanmeter: cannot read %s: it is %s, not a file\n", shown.c_str(),
                 KindOfFile(st.st_mode).c_str());
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "wanmeter: cannot read %s: %s\n", shown.c_str(), std::strerror(errno));
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fprintf(stderr, "wanmeter: cannot read %s: it is not a file\n", shown.c_str());
    ::close(fd);
    return -1;
  }
  // A meter's save holds the file only for its rename.
  for (int attempt = 1;; ++attempt) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) break;
    if ((errno != EWOULDBLOCK && errno != EINTR) || attempt >= kHeldFileAttempts) {
      std::fprintf(stderr, "wanmeter: cannot read %s: %s\n", shown.c_str(),
                   errno == EWOULDBLOCK ? "another process holds it for writing" : std::strerror(errno));
      ::close(fd);
      return -1;
    }
    std::this_thread::sleep_for(kHeldFilePause);
  }
  *size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

}  // namespace

int Inspect(const std::string& path) {
  std::uint64_t size = 0;
  const int fd = OpenForInspection(path, &size);
  if (fd < 0) return 1;
  const std::string shown = EscapeForDisplay(path);
  std::printf("file:            %s\n", shown.c_str());
  std::printf("size:            %llu bytes\n", static_cast<unsigned long long>(size));
  // By its size alone: a file the meter refuses for its length is never read.
  if (size < kMinDataFileSize || size > kMaxDataFileSize) {
    ::close(fd);
    const std::string verdict = "a data file is " + std::to_string(kMinDataFileSize) + " to " +
                                std::to_string(kMaxDataFileSize) + " bytes long";
    return Damaged(verdict.c_str());
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::fprintf(stderr, "wanmeter: cannot read %s: %s\n", shown.c_str(), std::strerror(errno));
      ::close(fd);
      return 1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got != bytes.size()) {
    const std::string verdict =
        "the file ended after " + std::to_string(got) + " of its " + std::to_string(bytes.size()) + " bytes";
    return Damaged(verdict.c_str());
  }

  const DataFileHeader header = DecodeHeader(bytes.data());
  const std::uint32_t stored_crc = header.crc;
  const std::uint8_t key = header.scramble_key;
  std::printf("magic:           %s (%s)\n", EscapeBytes(bytes.data(), 4).c_str(),
              header.magic == kDataFileMagic ? "good" : "wrong");
  std::printf("header size:     %u\n", header.header_size);
  std::printf("format version:  %u\n", header.version);
  std::printf("payload length:  %u\n", header.payload_length);
  std::printf("scrambled:       %s (key byte 0x%02X)\n", header.scramble_flag == 1 ? "yes" : "no", key);

  // The checksum takes the hole as zero; it is put back after, so that one
  // image of the file is all that is held.
  std::uint8_t hole[kCrcHoleLength];
  std::memcpy(hole, bytes.data() + kCrcHoleOffset, kCrcHoleLength);
  std::memset(bytes.data() + kCrcHoleOffset, 0, kCrcHoleLength);
  CCrc32 crc;
  crc.BuildTable();
  const std::uint32_t computed = crc.Compute(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  std::memcpy(bytes.data() + kCrcHoleOffset, hole, kCrcHoleLength);
  std::printf("checksum:        stored 0x%08X, computed 0x%08X: %s\n", stored_crc, computed,
              stored_crc == computed ? "holds" : "does not hold");

  const char* problem = nullptr;
  if (!HeaderFitsFile(header, bytes.size())) {
    problem = "the header does not fit the file";
  } else if (stored_crc != computed) {
    problem = "the checksum does not hold";
  }
  if (problem != nullptr) return Damaged(problem);

  std::vector<std::uint8_t> payload(bytes.begin() + header.header_size, bytes.end());
  if (header.scramble_flag == 1) {
    for (auto& b : payload) b ^= key;
  }
  std::printf("verdict:         sound\n");
  std::printf("records:\n");
  std::size_t whole = payload.size() / sizeof(DayUsageRecord);
  for (std::size_t i = 0; i < whole; ++i) {
    DayUsageRecord r;
    std::memcpy(&r, payload.data() + i * sizeof r, sizeof r);
    std::printf("  %4zu  %s %02u:%02u:%02u  size %u  received %llu  sent %llu%s\n", i,
                FormatDate(r.date).c_str(), unsigned{r.date.wHour}, unsigned{r.date.wMinute},
                unsigned{r.date.wSecond}, r.size, static_cast<unsigned long long>(r.bytes_received),
                static_cast<unsigned long long>(r.bytes_sent),
                r.size == kDayUsageRecordSize ? "" : "  (not a record the meter takes)");
  }
  if (payload.size() % sizeof(DayUsageRecord) != 0) {
    std::printf("  (%zu bytes at the end make no whole record)\n", payload.size() % sizeof(DayUsageRecord));
  }
  return 0;
}

}  // namespace wanmeter::host

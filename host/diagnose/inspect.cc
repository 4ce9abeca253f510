#include "host/diagnose/inspect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "host/common/data_files.h"
#include "host/common/file_system.h"
#include "host/common/format.h"
#include "host/common/retry.h"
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

// Says on stderr that `path` cannot be read and why; the exit status.
int CannotRead(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "wanmeter: cannot read %s: %s\n", EscapeForDisplay(path).c_str(), why.c_str());
  return 1;
}

}  // namespace

int Inspect(const std::string& path) {
  // Opened as every reader of the data files opens them: without blocking,
  // with the sharing rule, and only when it is a regular file. A meter's
  // save holds the file only for its rename, so a held file is tried again.
  HostFiles files;
  const std::wstring wide = FromUtf8(path);
  std::unique_ptr<platform::ReadableFile> file;
  const platform::Status opened = RetryWhileHeld([&] { return files.OpenForReading(wide.c_str(), &file); });
  if (!opened.ok()) {
    return CannotRead(path, files.open_failure().empty() ? FailureText(opened) : files.open_failure());
  }
  std::uint64_t size = 0;
  if (const platform::Status sized = file->GetSize(&size); !sized.ok()) {
    return CannotRead(path, FailureText(sized));
  }
  const std::string shown = EscapeForDisplay(path);
  std::printf("file:            %s\n", shown.c_str());
  std::printf("size:            %llu bytes\n", static_cast<unsigned long long>(size));
  // By its size alone: a file the meter refuses for its length is never read.
  if (size < kMinDataFileSize || size > kMaxDataFileSize) {
    const std::string verdict = "a data file is " + std::to_string(kMinDataFileSize) + " to " +
                                std::to_string(kMaxDataFileSize) + " bytes long";
    return Damaged(verdict.c_str());
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    std::uint32_t n = 0;
    const std::size_t want = std::min<std::size_t>(bytes.size() - got, 1u << 30);
    if (const platform::Status read = file->Read(bytes.data() + got, static_cast<std::uint32_t>(want), &n);
        !read.ok()) {
      return CannotRead(path, FailureText(read));
    }
    if (n == 0) break;
    got += n;
  }
  file.reset();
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

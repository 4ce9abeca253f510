// The container of both data files: a 60-byte header that names the format,
// carries a CRC-32 of the whole file and says whether the payload is
// scrambled, followed by the payload.
#pragma once

#include <cstdint>

#include "platform/env.h"

namespace wanmeter {

// The header at offset 0 of every data file. All numbers little-endian.
struct DataFileHeader {
  std::uint32_t magic;           // "DroQ"
  std::uint32_t header_size;     // 60; the payload begins at this offset
  std::uint32_t version;         // 1
  std::uint32_t reserved12;      // 1 as written, not read
  std::uint32_t reserved16;      // 0 as written, not read
  std::uint32_t payload_length;  // file size minus header size
  std::uint32_t crc;             // CRC of the file with bytes 24..39 as zero
  std::uint8_t reserved28[12];   // zero, outside the CRC
  std::uint32_t scramble_flag;   // exactly 1: the payload is scrambled
  std::uint8_t scramble_key;     // XOR key of the payload
  std::uint8_t reserved45[15];   // zero, inside the CRC
};
static_assert(sizeof(DataFileHeader) == 60, "the header is 60 bytes");

inline constexpr std::uint32_t kDataFileMagic = 0x516F7244u;  // "DroQ"
inline constexpr std::uint32_t kDataFileHeaderSize = 60;
inline constexpr std::uint32_t kDataFileVersion = 1;
inline constexpr std::uint32_t kMinDataFileSize = 60;
inline constexpr std::uint32_t kMaxDataFileSize = 314572800;  // 300 MiB
// The bytes that the CRC takes as zero: the CRC field and the 12 reserved
// bytes behind it.
inline constexpr std::uint32_t kCrcHoleOffset = 24;
inline constexpr std::uint32_t kCrcHoleLength = 16;

// The little-endian number of the four bytes at `bytes`, as the files hold
// every number.
std::uint32_t LoadU32(const std::uint8_t* bytes);

// The header at the start of `bytes`, which hold at least 60 bytes, as the
// file has it.
DataFileHeader DecodeHeader(const std::uint8_t* bytes);

// Whether `header` names this format and fits a file of `file_size` bytes:
// the magic, a header size of at least 60 that lies within the file, a
// payload length that reaches exactly to the file's end, and the version.
// A file whose header does not fit is damaged; the scramble flag and the
// reserved fields are not judged.
bool HeaderFitsFile(const DataFileHeader& header, std::uint64_t file_size);

// A whole file image as ReadDataFile produced it: the header followed by the
// plain payload, in one buffer that the image owns. Empty when created and
// after Release.
class DataFileImage {
 public:
  DataFileImage() = default;
  ~DataFileImage() { Release(); }
  DataFileImage(const DataFileImage&) = delete;
  DataFileImage& operator=(const DataFileImage&) = delete;

  // The first payload byte, or null when empty.
  const std::uint8_t* payload() const;
  // The header's payload length, or 0 when empty.
  std::uint32_t payload_length() const;
  bool empty() const { return buffer_ == nullptr; }
  // Frees the buffer; the image is empty afterwards.
  void Release();

  // Takes over `buffer`, which came from `memory` and holds a checked image.
  void Adopt(platform::Memory* memory, std::uint8_t* buffer);

 private:
  platform::Memory* memory_ = nullptr;
  std::uint8_t* buffer_ = nullptr;
};

// Reads the data file at `path` into `image`, which is empty on entry.
// Returns ok with the image holding the plain payload, or the reason with the
// image empty:
//   kErrorBadArguments   the path is null;
//   the open's result    missing, held by a writer, access denied;
//   kErrorBadLength      size unknown, below 60 or above 314572800 bytes;
//   the read's result    the header or the whole file could not be read;
//   kErrorHandleEof      the header or the whole file came back short;
//   kErrorBadFormat      wrong magic, header size, payload length or version;
//   kErrorOutOfMemory    no buffer for the file;
//   kErrorInvalidData    the CRC does not match.
// The result IsDamaged() for kErrorBadLength, kErrorBadFormat and
// kErrorInvalidData; any other reason means the file cannot be read at the
// moment. Sets no last-error value. Re-entrant; callers serialise access to
// one file themselves.
platform::Status ReadDataFile(const platform::Env& env, DataFileImage* image,
                              const wchar_t* path);

// Reads the data file at `path` whole into `buffer` of `capacity` bytes and
// checks it as ReadDataFile does, for a caller that reads a small file (the
// today file) often: nothing is allocated where the backend's ReadWhole
// allocates nothing (Linux). Returns ok with `buffer` holding the header as
// the file has it followed by the plain payload, which `*payload` and
// `*payload_length` point out. Fails as ReadDataFile does, except that
// kErrorInsufficientBuffer says that the file is larger than `capacity` and
// otherwise may be sound (ReadDataFile reads it), that a size that cannot
// be told gives ReadWhole's result, and that the buffer's content is then
// undefined. Sets no last-error value. Re-entrant.
platform::Status ReadDataFileInto(const platform::Env& env,
                                  const wchar_t* path, std::uint8_t* buffer,
                                  std::uint32_t capacity,
                                  const std::uint8_t** payload,
                                  std::uint32_t* payload_length);

// Writes a container holding `length` bytes of `payload` to `path`,
// scrambled with `*key` when `key` is not null. Returns ok when the whole
// file is in place, else the reason. The old file stays whole until the new
// one replaces it in one step: a failed or interrupted write leaves the
// previous content. Fails at once while another reader or writer holds the
// file (the staging's or the commit's result, kErrorSharingViolation), and
// when anything but a regular file lies at `path` (kErrorAccessDenied; it is
// left as it is). A null path or payload, a length of 0, or a payload too
// long for a readable file touches nothing and gives kErrorBadArguments. A
// file of at most kMaxInPlaceBytes is built on the stack and needs no heap
// (the in-place rewrite of a today file touches none at all); a larger one
// gives kErrorOutOfMemory when no buffer can be had. After a successful
// write, removes the staged files of `path` that writers killed before
// their commit left behind. Sets no last-error value.
platform::Status WriteDataFile(const platform::Env& env, const wchar_t* path,
                               const std::uint8_t* payload,
                               std::uint32_t length, const std::uint8_t* key);

}  // namespace wanmeter

#include "store/data_file.h"

#include <cstring>
#include <memory>

#include "store/crc32.h"

namespace wanmeter {

using platform::Status;

std::uint32_t LoadU32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
         std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

namespace {

void StoreU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

DataFileHeader DecodeHeader(const std::uint8_t* bytes) {
  DataFileHeader h;
  h.magic = LoadU32(bytes + 0);
  h.header_size = LoadU32(bytes + 4);
  h.version = LoadU32(bytes + 8);
  h.reserved12 = LoadU32(bytes + 12);
  h.reserved16 = LoadU32(bytes + 16);
  h.payload_length = LoadU32(bytes + 20);
  h.crc = LoadU32(bytes + 24);
  std::memcpy(h.reserved28, bytes + 28, sizeof h.reserved28);
  h.scramble_flag = LoadU32(bytes + 40);
  h.scramble_key = bytes[44];
  std::memcpy(h.reserved45, bytes + 45, sizeof h.reserved45);
  return h;
}

bool HeaderFitsFile(const DataFileHeader& header, std::uint64_t file_size) {
  return header.magic == kDataFileMagic &&
         header.header_size >= kDataFileHeaderSize &&
         header.header_size <= file_size &&
         header.payload_length == file_size - header.header_size &&
         header.version == kDataFileVersion;
}

namespace {

void Scramble(std::uint8_t* bytes, std::uint32_t length, std::uint8_t key) {
  for (std::uint32_t i = 0; i < length; ++i) bytes[i] ^= key;
}

std::uint32_t FileCrc(std::uint8_t* image, std::uint32_t size) {
  std::memset(image + kCrcHoleOffset, 0, kCrcHoleLength);
  return CCrc32::Shared().Compute(image, size);
}

// Checks the whole file image of `size` bytes at `image`, the header as the
// file has it followed by the payload, and unscrambles its payload in place.
// Fails with kErrorBadFormat when the header does not fit the file and with
// kErrorInvalidData when the CRC does not match; what the image then holds
// is of no use.
Status OpenImage(std::uint8_t* image, std::uint32_t size) {
  const DataFileHeader header = DecodeHeader(image);
  if (!HeaderFitsFile(header, size)) return Status(platform::kErrorBadFormat);
  std::uint8_t hole[kCrcHoleLength];
  std::memcpy(hole, image + kCrcHoleOffset, kCrcHoleLength);
  if (FileCrc(image, size) != header.crc) {
    return Status(platform::kErrorInvalidData);
  }
  // The hole is part of the image again, so the image holds the header as
  // the file has it.
  std::memcpy(image + kCrcHoleOffset, hole, kCrcHoleLength);
  if (header.scramble_flag == 1) {
    Scramble(image + header.header_size, header.payload_length,
             header.scramble_key);
  }
  return Status::Ok();
}

// Fills in the header of the image at `image`, whose `length` payload bytes
// follow its first 60, and scrambles the payload with `*key` when `key` is
// not null.
void SealImage(std::uint8_t* image, std::uint32_t length,
               const std::uint8_t* key) {
  std::memset(image, 0, kDataFileHeaderSize);
  StoreU32(image + 0, kDataFileMagic);
  StoreU32(image + 4, kDataFileHeaderSize);
  StoreU32(image + 8, kDataFileVersion);
  StoreU32(image + 12, 1);
  StoreU32(image + 16, 0);
  StoreU32(image + 20, length);
  if (key != nullptr) {
    StoreU32(image + 40, 1);
    image[44] = *key;
    Scramble(image + kDataFileHeaderSize, length, *key);
  }
  const std::uint32_t size = kDataFileHeaderSize + length;
  StoreU32(image + 24, FileCrc(image, size));
}

// Puts the sealed image of `size` bytes at `path`: in place where the file
// keeps a size of one sector, else staged and committed whole.
Status PutImage(const platform::Env& env, const wchar_t* path,
                const std::uint8_t* image, std::uint32_t size) {
  // The today file keeps its size from save to save, and a file of one
  // sector is rewritten in place; a new file, one of another size and a
  // backend that cannot are staged and put in the target's place whole. So
  // is a file that may not be written but may be replaced (made read-only
  // by its owner), as every save replaced it before; what is no regular
  // file is refused by the staged save's commit all the same.
  if (size <= platform::kMaxInPlaceBytes) {
    Status in_place = env.files->Overwrite(path, image, size);
    const platform::ErrorCode code = in_place.code();
    if (code != platform::kErrorFileNotFound &&
        code != platform::kErrorBadLength &&
        code != platform::kErrorNotSupported &&
        code != platform::kErrorAccessDenied) {
      return in_place;
    }
  }
  std::unique_ptr<platform::StagedFile> staged;
  Status result = env.files->StageFile(path, &staged);
  if (result.ok()) result = staged->Write(image, size);
  if (result.ok()) result = staged->Commit();
  staged.reset();  // removes the staged file unless it was committed
  // A writer killed in the middle of a save leaves its staged file behind;
  // the next save that gets through clears away those of this target.
  if (result.ok()) env.files->SweepStaged(path);
  return result;
}

// Reads exactly `count` bytes at the file position in one call. A read that
// comes back short fails with kErrorHandleEof.
Status ReadExactly(platform::ReadableFile& file, void* buffer,
                   std::uint32_t count) {
  std::uint32_t got = 0;
  Status status = file.Read(buffer, count, &got);
  if (!status.ok()) return status;
  return got == count ? Status::Ok() : Status(platform::kErrorHandleEof);
}

}  // namespace

const std::uint8_t* DataFileImage::payload() const {
  return buffer_ == nullptr ? nullptr : buffer_ + LoadU32(buffer_ + 4);
}

std::uint32_t DataFileImage::payload_length() const {
  return buffer_ == nullptr ? 0 : LoadU32(buffer_ + 20);
}

void DataFileImage::Release() {
  if (buffer_ != nullptr) memory_->Free(buffer_);
  buffer_ = nullptr;
  memory_ = nullptr;
}

void DataFileImage::Adopt(platform::Memory* memory, std::uint8_t* buffer) {
  Release();
  memory_ = memory;
  buffer_ = buffer;
}

Status ReadDataFile(const platform::Env& env, DataFileImage* image,
                    const wchar_t* path) {
  if (path == nullptr) return Status(platform::kErrorBadArguments);

  std::unique_ptr<platform::ReadableFile> file;
  Status opened = env.files->OpenForReading(path, &file);
  if (!opened.ok()) return opened;

  std::uint64_t size = 0;
  if (!file->GetSize(&size).ok() || size < kMinDataFileSize ||
      size > kMaxDataFileSize) {
    return Status(platform::kErrorBadLength);
  }
  const auto file_size = static_cast<std::uint32_t>(size);

  std::uint8_t header_bytes[kDataFileHeaderSize];
  Status read = ReadExactly(*file, header_bytes, sizeof header_bytes);
  if (!read.ok()) return read;
  const DataFileHeader header = DecodeHeader(header_bytes);
  if (!HeaderFitsFile(header, file_size)) {
    return Status(platform::kErrorBadFormat);
  }

  // The header is judged before this allocation, so a damaged file costs
  // none, and the size bound above caps it.
  auto* buffer = static_cast<std::uint8_t*>(env.memory->Allocate(file_size));
  if (buffer == nullptr) return Status(platform::kErrorOutOfMemory);

  read = file->SeekToStart();
  if (read.ok()) read = ReadExactly(*file, buffer, file_size);
  if (read.ok()) read = OpenImage(buffer, file_size);
  if (!read.ok()) {
    env.memory->Free(buffer);
    return read;
  }
  image->Adopt(env.memory, buffer);
  return Status::Ok();
}

Status ReadDataFileInto(const platform::Env& env, const wchar_t* path,
                        std::uint8_t* buffer, std::uint32_t capacity,
                        const std::uint8_t** payload,
                        std::uint32_t* payload_length) {
  if (path == nullptr || buffer == nullptr) {
    return Status(platform::kErrorBadArguments);
  }
  std::uint32_t size = 0;
  Status read = env.files->ReadWhole(path, buffer, capacity, &size);
  if (read.code() == platform::kErrorInsufficientBuffer &&
      size > kMaxDataFileSize) {
    return Status(platform::kErrorBadLength);
  }
  if (!read.ok()) return read;
  if (size < kMinDataFileSize) return Status(platform::kErrorBadLength);
  read = OpenImage(buffer, size);
  if (!read.ok()) return read;
  *payload = buffer + LoadU32(buffer + 4);
  *payload_length = LoadU32(buffer + 20);
  return Status::Ok();
}

Status WriteDataFile(const platform::Env& env, const wchar_t* path,
                     const std::uint8_t* payload, std::uint32_t length,
                     const std::uint8_t* key) {
  if (path == nullptr || payload == nullptr || length == 0) {
    return Status(platform::kErrorBadArguments);
  }
  // A file past the readers' bound would be refused as damaged and deleted
  // by the next load; writing it would lose the previous file for nothing.
  if (length > kMaxDataFileSize - kDataFileHeaderSize) {
    return Status(platform::kErrorBadArguments);
  }
  const std::uint32_t size = length + kDataFileHeaderSize;

  if (size <= platform::kMaxInPlaceBytes) {
    // The today file, saved at each cycle with traffic, is built on the
    // stack, so that a save touches no heap.
    std::uint8_t image[platform::kMaxInPlaceBytes];
    std::memcpy(image + kDataFileHeaderSize, payload, length);
    SealImage(image, length, key);
    return PutImage(env, path, image, size);
  }
  auto* buffer = static_cast<std::uint8_t*>(env.memory->Allocate(size));
  if (buffer == nullptr) return Status(platform::kErrorOutOfMemory);
  std::memcpy(buffer + kDataFileHeaderSize, payload, length);
  SealImage(buffer, length, key);
  const Status result = PutImage(env, path, buffer, size);
  env.memory->Free(buffer);
  return result;
}

}  // namespace wanmeter

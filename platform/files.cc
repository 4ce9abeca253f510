#include "platform/files.h"

namespace wanmeter::platform {

Status FileSystem::ReadWhole(const wchar_t* path, void* buffer,
                             std::uint32_t capacity, std::uint32_t* size) {
  std::unique_ptr<ReadableFile> file;
  Status status = OpenForReading(path, &file);
  if (!status.ok()) return status;
  std::uint64_t length = 0;
  status = file->GetSize(&length);
  if (!status.ok()) return status;
  if (length > capacity) {
    *size = length > 0xFFFFFFFFu ? 0xFFFFFFFFu
                                 : static_cast<std::uint32_t>(length);
    return Status(kErrorInsufficientBuffer);
  }
  std::uint32_t got = 0;
  status = file->Read(buffer, static_cast<std::uint32_t>(length), &got);
  if (!status.ok()) return status;
  if (got != length) return Status(kErrorHandleEof);
  *size = got;
  return Status::Ok();
}

}  // namespace wanmeter::platform

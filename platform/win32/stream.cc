/*
 * Keeps staged bytes in a memory stream that can be read back in pieces or handed out as one block
 * without a copy. GetBlock takes a lock that later GetBlock calls reuse; Write and the destructor
 * give it up, so a pointer from GetBlock is dead after either. Reading and writing share the
 * stream's one position, so Rewind comes between writing the bytes and reading them from the
 * start.
 */
#include <windows.h>
#include <objbase.h>

#include <limits>
#include <new>

#include "platform/win32/errors.h"
#include "platform/win32/platform.h"

namespace wanmeter::platform::win32_backend {

namespace {

class Win32StagingStream : public StagingStream {
 public:
  // Takes over the caller's reference on `stream`, which the destructor releases.
  explicit Win32StagingStream(IStream* stream) : stream_(stream) {}
  ~Win32StagingStream() override {
    Unlock();
    stream_->Release();
  }
  Win32StagingStream(const Win32StagingStream&) = delete;
  Win32StagingStream& operator=(const Win32StagingStream&) = delete;

  Status Write(const void* data, std::uint32_t count,
               std::uint32_t* written) override {
    // A write may grow the block, and the stream reallocates it as moveable
    // memory: it must not be locked then.
    Unlock();
    // Starts at 0 so that `*written` has a defined value even if the call fails.
    ULONG took = 0;
    HRESULT hr = stream_->Write(data, count, &took);
    *written = took;
    return HresultStatus(hr);
  }

  Status Rewind() override {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return HresultStatus(stream_->Seek(zero, STREAM_SEEK_SET, nullptr));
  }

  Status Read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
    ULONG came = 0;
    HRESULT hr = stream_->Read(buffer, count, &came);
    *got = came;
    return HresultStatus(hr);
  }

  // On failure `*data` and `*size` are left as they were.
  Status GetBlock(const std::uint8_t** data, std::uint32_t* size) override {
    HGLOBAL block = nullptr;
    HRESULT hr = ::GetHGlobalFromStream(stream_, &block);
    if (FAILED(hr)) return HresultStatus(hr);
    STATSTG stat;
    hr = stream_->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return HresultStatus(hr);
    SIZE_T length = ::GlobalSize(block);
    // Takes the smaller of the two sizes: a 64-byte block holding a 10-byte stream gives 10.
    if (stat.cbSize.QuadPart < length) {
      length = static_cast<SIZE_T>(stat.cbSize.QuadPart);
    }
    // `*size` has 32 bits, and the cast below would silently cut a greater length.
    if (length > std::numeric_limits<std::uint32_t>::max()) {
      return Status(kErrorOutOfMemory);
    }
    if (length == 0) {
      // An empty stream's block may be a discarded one that cannot be
      // locked; there is nothing to point at.
      *data = nullptr;
      *size = 0;
      return Status::Ok();
    }
    // GlobalLock counts its locks, so a repeated call reuses the pointer instead of locking again;
    // the single GlobalUnlock in Unlock then suffices.
    if (locked_ == nullptr) {
      void* pointer = ::GlobalLock(block);
      if (pointer == nullptr) {
        DWORD error = ::GetLastError();
        return error != 0 ? ErrorStatus(error) : Status(kErrorOutOfMemory);
      }
      locked_ = block;
      pointer_ = static_cast<const std::uint8_t*>(pointer);
    }
    *data = pointer_;
    *size = static_cast<std::uint32_t>(length);
    return Status::Ok();
  }

 private:
  void Unlock() {
    if (locked_ == nullptr) return;
    ::GlobalUnlock(locked_);
    // Cleared so that a second Unlock does nothing and the next GetBlock locks afresh.
    locked_ = nullptr;
    pointer_ = nullptr;
  }

  IStream* stream_;
  HGLOBAL locked_ = nullptr;
  const std::uint8_t* pointer_ = nullptr;
};

}  // namespace

std::unique_ptr<StagingStream> Win32StreamFactory::CreateStream() {
  IStream* stream = nullptr;
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return nullptr;
  auto* staging = new (std::nothrow) Win32StagingStream(stream);
  if (staging == nullptr) {
    // This was the only reference, so the stream and its memory go with it.
    stream->Release();
    return nullptr;
  }
  return std::unique_ptr<StagingStream>(staging);
}

}  // namespace wanmeter::platform::win32_backend

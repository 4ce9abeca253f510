// Heap memory for the meter's buffers.
//
// Threads: every call may be made from any number of threads at once, on
// every backend.
#pragma once

#include <cstddef>

namespace wanmeter::platform {

// The buffers that the meter hands to the system's calls (the adapter list,
// interface rows, device properties, dial-up connections), the images of the
// data files it reads and of those larger than a sector that it writes (a
// smaller one lies on the stack), its history lists, the history array that
// it hands to the UI host, and the notifier come from here, so that the
// simulated machine can make such an allocation fail on demand and count
// what is still allocated. The meter's own small lists (the keywords, the
// monitored interfaces, the counter snapshot) and the backends' objects come
// from the C++ heap; a staging stream's block comes from its backend's
// stream, which takes it from here on Linux and on the simulated machine and
// from the system's global memory on Windows.
class Memory {
 public:
  virtual ~Memory() = default;
  // Returns `size` bytes, or null when none can be had. `size` 0 is allowed
  // and returns a unique pointer that must still be freed.
  virtual void* Allocate(std::size_t size) = 0;
  // Like Allocate, and the bytes are zero.
  virtual void* AllocateZeroed(std::size_t size) = 0;
  // Frees what Allocate returned; null is allowed and does nothing.
  virtual void Free(void* block) = 0;
};

// Zeroed memory from a Memory, owned for the length of one operation and
// freed when the buffer goes: the lists and rows that the meter hands to the
// system's calls. Empty until the first Resize.
template <typename T>
class OwnedBuffer {
 public:
  explicit OwnedBuffer(Memory& memory) : memory_(memory) {}
  ~OwnedBuffer() { memory_.Free(data_); }
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;

  // Gives back the present block and takes room for `count` zeroed T. False,
  // with the buffer empty, when that cannot be had.
  bool Resize(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
      Release();
      return false;
    }
    return ResizeBytes(count * sizeof(T));
  }
  // Like Resize, for a size in bytes, which need not be whole T: for the
  // system's calls that speak in bytes.
  bool ResizeBytes(std::size_t bytes) {
    Release();
    data_ = static_cast<T*>(memory_.AllocateZeroed(bytes));
    if (data_ != nullptr) bytes_ = bytes;
    return data_ != nullptr;
  }

  T* data() const { return data_; }
  // How many whole T the buffer holds, and its size in bytes.
  std::size_t size() const { return bytes_ / sizeof(T); }
  std::size_t bytes() const { return bytes_; }

 private:
  void Release() {
    memory_.Free(data_);
    data_ = nullptr;
    bytes_ = 0;
  }

  Memory& memory_;
  T* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// The C library's heap, for the backends that have nothing better: the
// Linux backend's memory.
Memory& ProcessHeap();

}  // namespace wanmeter::platform

#include <cstring>
#include <cwchar>
#include <new>

#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

// A reader's open file: it counts as one reader of its file until closed.
class SimReadableFile : public ReadableFile {
 public:
  SimReadableFile(SimFileSystem& fs, std::wstring path)
      : fs_(fs), path_(std::move(path)) {
    ++fs_.files_[path_].readers;
  }
  ~SimReadableFile() override {
    auto it = fs_.files_.find(path_);
    if (it != fs_.files_.end()) --it->second.readers;
  }

  ErrorCode GetSize(std::uint64_t* size) override {
    if (fs_.fail_size_) {
      fs_.fail_size_ = false;
      ++fs_.faults_fired_;
      return kErrorGenFailure;
    }
    *size = bytes().size();
    return kErrorSuccess;
  }

  ErrorCode SeekToStart() override {
    if (fs_.fail_seek_ != kErrorSuccess) {
      ErrorCode code = fs_.fail_seek_;
      fs_.fail_seek_ = kErrorSuccess;
      ++fs_.faults_fired_;
      return code;
    }
    position_ = 0;
    return kErrorSuccess;
  }

  ErrorCode Read(void* buffer, std::uint32_t count,
                 std::uint32_t* got) override {
    if (fs_.fail_read_ != kErrorSuccess) {
      ErrorCode code = fs_.fail_read_;
      fs_.fail_read_ = kErrorSuccess;
      ++fs_.faults_fired_;
      return code;
    }
    const std::vector<std::uint8_t>& data = bytes();
    std::uint64_t left = data.size() > position_ ? data.size() - position_ : 0;
    std::uint32_t take = count < left ? count : static_cast<std::uint32_t>(left);
    if (fs_.short_read_ < take) {
      take = fs_.short_read_;
      ++fs_.faults_fired_;
    }
    fs_.short_read_ = 0xFFFFFFFFu;
    if (take != 0) std::memcpy(buffer, data.data() + position_, take);
    position_ += take;
    *got = take;
    return kErrorSuccess;
  }

 private:
  const std::vector<std::uint8_t>& bytes() { return fs_.files_[path_].bytes; }

  SimFileSystem& fs_;
  std::wstring path_;
  std::uint64_t position_ = 0;
};

// A save in progress: invisible until Commit puts it in the target's place.
class SimStagedFile : public StagedFile {
 public:
  SimStagedFile(SimFileSystem& fs, std::wstring target)
      : fs_(fs), target_(std::move(target)) {}

  ErrorCode Write(const void* data, std::uint32_t count) override {
    if (fs_.fail_staged_write_ != kErrorSuccess) {
      ErrorCode code = fs_.fail_staged_write_;
      fs_.fail_staged_write_ = kErrorSuccess;
      ++fs_.faults_fired_;
      return code;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    staged_.insert(staged_.end(), bytes, bytes + count);
    return kErrorSuccess;
  }

  ErrorCode Commit() override {
    auto it = fs_.files_.find(target_);
    if (it != fs_.files_.end() &&
        (it->second.readers != 0 || it->second.writers != 0)) {
      return kErrorSharingViolation;
    }
    SimFileSystem::File& file = fs_.files_[target_];
    file.bytes = std::move(staged_);
    ++file.commits;
    return kErrorSuccess;
  }

 private:
  SimFileSystem& fs_;
  std::wstring target_;
  std::vector<std::uint8_t> staged_;
};

ErrorCode SimFileSystem::OpenForReading(const wchar_t* path,
                                        std::unique_ptr<ReadableFile>* file) {
  auto it = files_.find(path);
  if (it == files_.end()) return kErrorFileNotFound;
  if (it->second.writers != 0) return kErrorSharingViolation;
  file->reset(new (std::nothrow) SimReadableFile(*this, path));
  return *file ? kErrorSuccess : kErrorNotEnoughMemory;
}

ErrorCode SimFileSystem::StageFile(const wchar_t* target,
                                   std::unique_ptr<StagedFile>* file) {
  file->reset(new (std::nothrow) SimStagedFile(*this, target));
  return *file ? kErrorSuccess : kErrorNotEnoughMemory;
}

void SimFileSystem::JoinPath(wchar_t* out, std::size_t capacity,
                             const wchar_t* directory, const wchar_t* file) {
  if (capacity == 0) return;
  std::wstring joined = directory;
  if (!joined.empty() && joined.back() != L'/') joined += L'/';
  joined += file;
  std::size_t n = joined.size() < capacity - 1 ? joined.size() : capacity - 1;
  std::wmemcpy(out, joined.data(), n);
  out[n] = 0;
}

bool SimFileSystem::Exists(const wchar_t* path) { return HasFile(path); }

ErrorCode SimFileSystem::Delete(const wchar_t* path) {
  auto it = files_.find(path);
  if (it == files_.end()) return kErrorFileNotFound;
  if (it->second.readers != 0 || it->second.writers != 0) {
    return kErrorSharingViolation;
  }
  files_.erase(it);
  return kErrorSuccess;
}

void SimFileSystem::SetFile(const std::wstring& path,
                            std::vector<std::uint8_t> bytes) {
  files_[path].bytes = std::move(bytes);
}

std::vector<std::uint8_t> SimFileSystem::FileBytes(
    const std::wstring& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? std::vector<std::uint8_t>{} : it->second.bytes;
}

bool SimFileSystem::HasFile(const std::wstring& path) const {
  return files_.count(path) != 0;
}

void SimFileSystem::RemoveFile(const std::wstring& path) { files_.erase(path); }

int SimFileSystem::CommitCount(const std::wstring& path) const {
  auto it = files_.find(path);
  return it == files_.end() ? 0 : it->second.commits;
}

void SimFileSystem::HoldForReading(const std::wstring& path) {
  ++files_[path].readers;
}

void SimFileSystem::HoldForWriting(const std::wstring& path) {
  ++files_[path].writers;
}

void SimFileSystem::Unhold(const std::wstring& path) {
  auto it = files_.find(path);
  if (it == files_.end()) return;
  if (it->second.writers > 0) {
    --it->second.writers;
  } else if (it->second.readers > 0) {
    --it->second.readers;
  }
}

}  // namespace wanmeter::platform::sim

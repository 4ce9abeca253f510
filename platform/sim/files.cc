/*
 * Simulates a file system as a map from path to bytes, with counts of open readers and writers
 * that stand in for sharing locks. A save goes through StageFile, Write and Commit: the bytes
 * gather under a temporary name and replace the target in one step, or vanish with the staged file
 * if it is never committed. Reads, seeks, size queries and staged writes can be made to fail on
 * demand. Nothing here takes a lock, so calls must not overlap between threads, and the file
 * system must outlive the files it opens.
 */
#include <cstdio>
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
    // The entry may be gone by now, as RemoveFile ignores open readers.
    auto it = fs_.files_.find(path_);
    if (it != fs_.files_.end()) --it->second.readers;
  }

  Status GetSize(std::uint64_t* size) override {
    // Fails one call and disarms itself, as the seek, read and staged write failures do.
    if (fs_.fail_size_) {
      fs_.fail_size_ = false;
      ++fs_.faults_fired_;
      return Status(kErrorGenFailure);
    }
    *size = bytes().size();
    return Status::Ok();
  }

  Status SeekToStart() override {
    if (fs_.fail_seek_ != kErrorSuccess) {
      ErrorCode code = fs_.fail_seek_;
      fs_.fail_seek_ = kErrorSuccess;
      ++fs_.faults_fired_;
      return Status(code);
    }
    position_ = 0;
    return Status::Ok();
  }

  Status Read(void* buffer, std::uint32_t count, std::uint32_t* got) override {
    if (fs_.fail_read_ != kErrorSuccess) {
      ErrorCode code = fs_.fail_read_;
      fs_.fail_read_ = kErrorSuccess;
      ++fs_.faults_fired_;
      return Status(code);
    }
    const std::vector<std::uint8_t>& data = bytes();
    // A file made shorter by SetFile while open can leave the position past its end; that reads as
    // 0 bytes left, where a plain subtraction would wrap.
    std::uint64_t left = data.size() > position_ ? data.size() - position_ : 0;
    // With 10 bytes, position 8 and a count of 4, 2 bytes are left and 2 are taken. At the end of
    // the file the read succeeds with 0 bytes.
    std::uint32_t take =
        count < left ? count : static_cast<std::uint32_t>(left);
    // Counts as a fault only when it really shortens the read.
    if (fs_.short_read_ < take) {
      take = fs_.short_read_;
      ++fs_.faults_fired_;
    }
    // Back to no limit, whether or not the limit took effect, so it covers one read.
    fs_.short_read_ = 0xFFFFFFFFu;
    // An empty vector's data may be null, which memcpy must not be given.
    if (take != 0) std::memcpy(buffer, data.data() + position_, take);
    position_ += take;
    *got = take;
    return Status::Ok();
  }

 private:
  // Looked up at each use and not cached, so an open reader sees the bytes SetFile has put there
  // since.
  const std::vector<std::uint8_t>& bytes() { return fs_.files_[path_].bytes; }

  SimFileSystem& fs_;
  std::wstring path_;
  std::uint64_t position_ = 0;
};

// A save in progress: a file of its own beside the target, held by its
// writer, until Commit puts it in the target's place.
class SimStagedFile : public StagedFile {
 public:
  SimStagedFile(SimFileSystem& fs, std::wstring target, std::wstring staged)
      : fs_(fs), target_(std::move(target)), staged_name_(std::move(staged)) {
    // Creates the entry and holds it as a writer, so OpenForReading, Delete and SweepStaged leave
    // an unfinished save alone.
    ++fs_.files_[staged_name_].writers;
  }
  ~SimStagedFile() override {
    // After a commit the staged name is free for others, so it must not be erased again.
    if (!committed_) fs_.files_.erase(staged_name_);
  }

  Status Write(const void* data, std::uint32_t count) override {
    if (fs_.fail_staged_write_ != kErrorSuccess) {
      ErrorCode code = fs_.fail_staged_write_;
      fs_.fail_staged_write_ = kErrorSuccess;
      ++fs_.faults_fired_;
      return Status(code);
    }
    // Stays in force across calls, unlike the armed failure above; an empty write still passes.
    if (fs_.disk_full_ && count > 0) {
      ++fs_.faults_fired_;
      return Status(kErrorDiskFull);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::vector<std::uint8_t>& staged = fs_.files_[staged_name_].bytes;
    staged.insert(staged.end(), bytes, bytes + count);
    return Status::Ok();
  }

  Status Commit() override {
    if (committed_) return Status(kErrorInvalidHandle);
    // The target is checked before anything moves, so a refused commit keeps the staged bytes and
    // can be tried again once the target is released.
    auto it = fs_.files_.find(target_);
    if (it != fs_.files_.end()) {
      if (!it->second.regular) return Status(kErrorAccessDenied);
      if (it->second.readers != 0 || it->second.writers != 0) {
        return Status(kErrorSharingViolation);
      }
    }
    auto staged = fs_.files_.find(staged_name_);
    if (staged == fs_.files_.end()) return Status(kErrorFileNotFound);
    // Taken out before the erase, which destroys the entry and its writer count with it; the
    // target therefore ends up unheld.
    std::vector<std::uint8_t> bytes = std::move(staged->second.bytes);
    fs_.files_.erase(staged);
    committed_ = true;
    // An existing target keeps its entry, so its commit count runs on over repeated saves.
    SimFileSystem::File& file = fs_.files_[target_];
    file.bytes = std::move(bytes);
    ++file.commits;
    return Status::Ok();
  }

 private:
  SimFileSystem& fs_;
  std::wstring target_;
  std::wstring staged_name_;
  bool committed_ = false;
};

namespace {

// True for the target, a dot, at least one character and ".tmp". For target "a.dat" the path must
// be longer than 5 + 1 + 4 = 10 characters: "a.dat.7.tmp" has 11 and matches, "a.dat.tmp" has 9
// and does not. The middle part need not be a number.
bool IsStagedNameOf(const std::wstring& target, const std::wstring& path) {
  static constexpr wchar_t kSuffix[] = L".tmp";
  const std::size_t suffix = sizeof kSuffix / sizeof kSuffix[0] - 1;
  return path.size() > target.size() + 1 + suffix &&
         path.compare(0, target.size(), target) == 0 &&
         path[target.size()] == L'.' &&
         path.compare(path.size() - suffix, suffix, kSuffix) == 0;
}

}  // namespace

Status SimFileSystem::OpenForReading(const wchar_t* path,
                                     std::unique_ptr<ReadableFile>* file) {
  auto it = files_.find(path);
  if (it == files_.end()) return Status(kErrorFileNotFound);
  if (!it->second.regular) return Status(kErrorAccessDenied);
  // A writer shuts readers out, while any number of readers may share a file.
  if (it->second.writers != 0) return Status(kErrorSharingViolation);
  file->reset(new (std::nothrow) SimReadableFile(*this, path));
  return *file ? Status::Ok() : Status(kErrorNotEnoughMemory);
}

Status SimFileSystem::StageFile(const wchar_t* target,
                                std::unique_ptr<StagedFile>* file) {
  // Names that something else took are passed over, as the real backends
  // create their staged files exclusively.
  std::wstring staged;
  // The serial is shared by all targets and moves on at each try, so a taken ".3.tmp" leads to
  // ".4.tmp".
  do {
    wchar_t serial[24];
    std::swprintf(serial, sizeof serial / sizeof serial[0], L".%u.tmp",
                  staged_serial_++);
    staged = std::wstring(target) + serial;
  } while (files_.count(staged) != 0);
  file->reset(new (std::nothrow) SimStagedFile(*this, target, staged));
  return *file ? Status::Ok() : Status(kErrorNotEnoughMemory);
}

void SimFileSystem::JoinPath(wchar_t* out, std::size_t capacity,
                             const wchar_t* directory, const wchar_t* file) {
  // Also keeps capacity - 1 below from wrapping around.
  if (capacity == 0) return;
  std::wstring joined = directory;
  // "data" and "a" give "data/a", "data/" and "a" give the same, and an empty directory gives
  // plain "a".
  if (!joined.empty() && joined.back() != L'/') joined += L'/';
  joined += file;
  std::size_t n = joined.size() < capacity - 1 ? joined.size() : capacity - 1;
  std::wmemcpy(out, joined.data(), n);
  out[n] = 0;
}

bool SimFileSystem::Exists(const wchar_t* path) { return HasFile(path); }

Status SimFileSystem::Delete(const wchar_t* path) {
  auto it = files_.find(path);
  if (it == files_.end()) return Status(kErrorFileNotFound);
  if (!it->second.regular) return Status(kErrorAccessDenied);
  if (it->second.readers != 0 || it->second.writers != 0) {
    return Status(kErrorSharingViolation);
  }
  files_.erase(it);
  return Status::Ok();
}

Status SimFileSystem::MoveAside(const wchar_t* path, const wchar_t* new_path) {
  auto it = files_.find(path);
  if (it == files_.end()) return Status(kErrorFileNotFound);
  if (!it->second.regular) return Status(kErrorAccessDenied);
  if (it->second.readers != 0 || it->second.writers != 0) {
    return Status(kErrorSharingViolation);
  }
  // Does not overwrite. Moving a file onto its own name ends here too.
  if (files_.count(new_path) != 0) return Status(kErrorAlreadyExists);
  // The whole entry moves, so the commit count goes along to the new name.
  File moved = std::move(it->second);
  files_.erase(it);
  files_[new_path] = std::move(moved);
  return Status::Ok();
}

std::uint32_t SimFileSystem::SweepStaged(const wchar_t* target) {
  const std::wstring name = target;
  std::uint32_t removed = 0;
  for (auto it = files_.begin(); it != files_.end();) {
    if (IsStagedNameOf(name, it->first) && it->second.regular &&
        it->second.readers == 0 && it->second.writers == 0) {
      // The erase invalidates the iterator, so the loop goes on from the one it returns.
      it = files_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}
void SimFileSystem::SetFile(const std::wstring& path,
                            std::vector<std::uint8_t> bytes) {
  // Ignores holds and keeps the entry's reader, writer and commit counts, so a test can change a
  // file under an open reader.
  File& file = files_[path];
  file.bytes = std::move(bytes);
  file.regular = true;
}

void SimFileSystem::SetSpecialFile(const std::wstring& path) {
  File& file = files_[path];
  file.bytes.clear();
  // From now on opening, deleting, moving and committing over this path give kErrorAccessDenied,
  // until SetFile makes it regular again.
  file.regular = false;
}

std::vector<std::wstring> SimFileSystem::Paths() const {
  std::vector<std::wstring> paths;
  for (const auto& entry : files_) paths.push_back(entry.first);
  return paths;
}

std::vector<std::uint8_t> SimFileSystem::FileBytes(
    const std::wstring& path) const {
  auto it = files_.find(path);
  // A missing file and an empty one look alike here; HasFile tells them apart.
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
  // Creates an empty entry when the path is not there yet.
  ++files_[path].readers;
}

void SimFileSystem::HoldForWriting(const std::wstring& path) {
  ++files_[path].writers;
}

void SimFileSystem::Unhold(const std::wstring& path) {
  auto it = files_.find(path);
  if (it == files_.end()) return;
  // Releases one hold a call, writers before readers. The counts do not tell a test's hold from an
  // open file's.
  if (it->second.writers > 0) {
    --it->second.writers;
  } else if (it->second.readers > 0) {
    --it->second.readers;
  }
}

}  // namespace wanmeter::platform::sim

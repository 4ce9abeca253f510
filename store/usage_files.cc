#include "store/usage_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "store/compare_day.h"
#include "store/data_file.h"

namespace wanmeter {

using platform::Status;

namespace {

// What a stream that cannot take the payload, or give it back, means here.
constexpr platform::ErrorCode kStreamFailed = platform::kErrorOutOfMemory;

// Copies the image's payload into a fresh stream rewound to its start, and
// reports how many bytes the stream took. Null when no stream can be had.
std::unique_ptr<platform::StagingStream> StagePayload(
    const platform::Env& env, const DataFileImage& image,
    std::uint32_t* staged) {
  std::unique_ptr<platform::StagingStream> stream = env.streams->CreateStream();
  if (!stream) return nullptr;
  *staged = 0;
  stream->Write(image.payload(), image.payload_length(), staged);
  stream->Rewind();
  return stream;
}

enum class RecordRead {
  kGood,     // a whole record of size 40
  kEnd,      // the end of the payload, or a partial record at its end
  kBadSize,  // a whole record whose size field is not 40
};

// Reads the next record of a staged payload; only a kGood one counts.
RecordRead ReadRecord(platform::StagingStream& stream, DayUsageRecord* record) {
  std::memset(record, 0, sizeof *record);
  std::uint32_t got = 0;
  if (!stream.Read(record, sizeof *record, &got).ok()) return RecordRead::kEnd;
  if (got != sizeof *record) return RecordRead::kEnd;
  return record->size == kDayUsageRecordSize ? RecordRead::kGood
                                             : RecordRead::kBadSize;
}

// Moves the data file at `path` aside for repair, as
// "<name>.damaged-YYYYMMDD-HHMMSS" in local time or the next free name
// after it. Returns the move's result; on failure the file is where it was.
Status KeepAside(UsageStore* store, const wchar_t* path) {
  const platform::Env& env = store->env();
  const SYSTEMTIME now = env.clock->LocalTime();
  wchar_t stem[kMaxAsideName];
  const int length = std::swprintf(
      stem, kMaxAsideName, L"%ls%ls%04u%02u%02u-%02u%02u%02u", path,
      kDamagedInfix, unsigned{now.wYear}, unsigned{now.wMonth},
      unsigned{now.wDay}, unsigned{now.wHour}, unsigned{now.wMinute},
      unsigned{now.wSecond});
  if (length < 0) return Status(platform::kErrorFilenameExcedRange);
  wchar_t aside[kMaxAsideName];
  return MoveToFreeName(env, path, stem, aside, kMaxAsideName);
}

// Reads the data file at `path` for a load. Returns ok with the image
// filled, or with the image empty and `*damaged` set when the file is
// damaged and out of the way of the next save; otherwise the reason the file
// cannot be read now, or why it could not be moved.
Status ReadForLoad(UsageStore* store, const wchar_t* path, DataFileImage* image,
                   bool* damaged) {
  *damaged = false;
  const Status read = ReadDataFile(store->env(), image, path);
  if (read.ok() || !read.IsDamaged()) return read;
  // Only the writer moves a damaged file out of the way of its next save;
  // while it cannot, the file counts as unreadable for now, so that no save
  // replaces it.
  if (store->writes_data_files()) {
    const Status moved = KeepAside(store, path);
    if (!moved.ok()) return moved;
  }
  *damaged = true;
  return Status::Ok();
}

// Hands the stream's block to the container writer as the payload.
Status WriteStream(UsageStore* store, platform::StagingStream& stream,
                   const wchar_t* path) {
  const std::uint8_t* block = nullptr;
  std::uint32_t size = 0;
  const Status lent = stream.GetBlock(&block, &size);
  if (!lent.ok()) return lent;
  return WriteDataFile(store->env(), path, block, size, &kScrambleKey);
}

}  // namespace

Status MoveToFreeName(const platform::Env& env, const wchar_t* path,
                      const wchar_t* stem, wchar_t* name,
                      std::size_t capacity) {
  Status moved(platform::kErrorAlreadyExists);
  for (unsigned n = 1; n <= kMaxAsideNames; ++n) {
    const int length = n == 1
                           ? std::swprintf(name, capacity, L"%ls", stem)
                           : std::swprintf(name, capacity, L"%ls-%u", stem, n);
    if (length < 0) return Status(platform::kErrorFilenameExcedRange);
    moved = env.files->MoveAside(path, name);
    if (moved.code() != platform::kErrorAlreadyExists) return moved;
  }
  return moved;
}

void MakeFreshRecord(const platform::Env& env, DayUsageRecord* record) {
  record->size = kDayUsageRecordSize;
  record->date = env.clock->LocalTime();
  record->bytes_received = 0;
  record->bytes_sent = 0;
}

Status LoadToday(DayUsageRecord* record, UsageStore* store) {
  std::lock_guard<platform::RecursiveLock> hold(store->record_lock());
  const platform::Env& env = store->env();
  const wchar_t* path = store->today_file_path();

  if (!env.files->Exists(path)) {
    MakeFreshRecord(env, record);
    return Status::Ok();
  }
  DataFileImage image;
  bool damaged = false;
  const Status read = ReadForLoad(store, path, &image, &damaged);
  if (!read.ok()) return read;
  if (damaged) {
    MakeFreshRecord(env, record);
    return Status::Ok();
  }
  if (image.payload_length() == 0) return Status::Ok();

  std::uint32_t staged = 0;
  std::unique_ptr<platform::StagingStream> stream =
      StagePayload(env, image, &staged);
  if (!stream) return Status::Ok();
  DayUsageRecord next;
  while (ReadRecord(*stream, &next) == RecordRead::kGood) *record = next;
  return Status::Ok();
}

Status SaveToday(UsageStore* store, DayUsageRecord record) {
  std::lock_guard<platform::RecursiveLock> hold(store->record_lock());
  // A record of a clock that was not set would lie outside every cycle.
  if (!IsPlausibleDay(record.date)) {
    return Status(platform::kErrorInvalidParameter);
  }
  record.size = kDayUsageRecordSize;
  // The payload is the one record as it lies in memory, which the writer
  // copies into an image on its stack: the save at each cycle with traffic
  // needs no stream and no heap.
  return WriteDataFile(store->env(), store->today_file_path(),
                       reinterpret_cast<const std::uint8_t*>(&record),
                       sizeof record, &kScrambleKey);
}

Status LoadHistory(HistoryList* list, UsageStore* store) {
  std::lock_guard<platform::RecursiveLock> hold(store->record_lock());
  const platform::Env& env = store->env();
  const wchar_t* path = store->history_file_path();

  if (!env.files->Exists(path)) {
    list->Clear();
    return Status::Ok();
  }
  DataFileImage image;
  bool damaged = false;
  const Status loaded = ReadForLoad(store, path, &image, &damaged);
  if (!loaded.ok()) return loaded;
  if (damaged) {
    list->Clear();
    return Status::Ok();
  }
  if (image.payload_length() == 0) return Status::Ok();

  std::uint32_t staged = 0;
  std::unique_ptr<platform::StagingStream> stream =
      StagePayload(env, image, &staged);
  if (!stream || staged != image.payload_length()) {
    return Status(kStreamFailed);
  }
  const std::size_t before = list->size();
  std::uint32_t taken = 0;
  DayUsageRecord next;
  RecordRead read;
  while ((read = ReadRecord(*stream, &next)) == RecordRead::kGood) {
    if (!list->Append(next)) return Status(platform::kErrorOutOfMemory);
    ++taken;
  }
  if (read == RecordRead::kBadSize && store->writes_data_files()) {
    // The records behind that one are read by nobody, and the next save of
    // the history would drop them for good: the file goes aside for repair
    // first, and its leading run, which is all any reader takes from it,
    // comes back in its place.
    const Status moved = KeepAside(store, path);
    if (!moved.ok()) {
      list->Truncate(before);
      return moved;
    }
    if (taken != 0) {
      WriteDataFile(env, path, image.payload(), taken * kDayUsageRecordSize,
                    &kScrambleKey);
    }
  }
  std::sort(list->begin(), list->end(),
            [](const DayUsageRecord& a, const DayUsageRecord& b) {
              return CompareDay(a.date, b.date) == -1;
            });
  return Status::Ok();
}

Status SaveHistory(const HistoryList& list, UsageStore* store) {
  std::lock_guard<platform::RecursiveLock> hold(store->record_lock());
  const platform::Env& env = store->env();
  const wchar_t* path = store->history_file_path();

  if (list.empty()) {
    if (!env.files->Exists(path)) return Status::Ok();
    return env.files->Delete(path);
  }
  std::unique_ptr<platform::StagingStream> stream = env.streams->CreateStream();
  if (!stream) return Status(kStreamFailed);
  const std::uint64_t bytes =
      std::uint64_t{list.size()} * sizeof(DayUsageRecord);
  if (bytes > 0xFFFFFFFFu) return Status(platform::kErrorInvalidParameter);
  std::uint32_t written = 0;
  stream->Write(list.data(), static_cast<std::uint32_t>(bytes), &written);
  // A list whose last record is not whole was cut short somewhere, and
  // saving it would lose the days behind the cut for good.
  if (list[list.size() - 1].size != kDayUsageRecordSize) {
    return Status(platform::kErrorInvalidParameter);
  }
  if (written != bytes) return Status(kStreamFailed);
  return WriteStream(store, *stream, path);
}

}  // namespace wanmeter

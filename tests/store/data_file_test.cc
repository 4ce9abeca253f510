#include "store/data_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/sim/sim_machine.h"
#include "tests/helpers/test_util.h"

namespace wanmeter {
namespace {

using platform::GetLastErrorCode;
using platform::SetLastErrorCode;
using testing::BuildContainer;
using testing::ContainerSpec;

constexpr wchar_t kPath[] = L"/apps/suite/data.dat";
constexpr platform::ErrorCode kSentinel = 0xDEAD;

class DataFileTest : public ::testing::Test {
 protected:
  platform::sim::SimMachine machine_;
  const platform::Env& env_ = machine_.env();

  void Put(std::vector<std::uint8_t> bytes) { machine_.files().SetFile(kPath, std::move(bytes)); }

  // Reads kPath over a sentinel last error, which the read must not touch.
  platform::Status Read(DataFileImage* image) {
    SetLastErrorCode(kSentinel);
    return ReadDataFile(env_, image, kPath);
  }

  void ExpectRefused(platform::ErrorCode code) {
    DataFileImage image;
    const platform::Status status = Read(&image);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.code(), code);
    EXPECT_EQ(GetLastErrorCode(), kSentinel);
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.payload(), nullptr);
    EXPECT_EQ(image.payload_length(), 0u);
    EXPECT_EQ(machine_.memory().live_allocations(), 0u);
  }

  std::vector<std::uint8_t> Payload(std::size_t n) {
    std::vector<std::uint8_t> p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return p;
  }
};

TEST_F(DataFileTest, WrittenFilesReadBackWithAnyKeyOrNone) {
  const std::vector<std::uint8_t> payload = Payload(123);
  const std::uint8_t keys[] = {0x00, 0x01, 0xA7, 0xFF};
  for (int k = -1; k < 4; ++k) {
    SCOPED_TRACE(k);
    const std::uint8_t* key = k < 0 ? nullptr : &keys[k];
    ASSERT_TRUE(WriteDataFile(env_, kPath, payload.data(), 123, key).ok());
    std::vector<std::uint8_t> file = machine_.files().FileBytes(kPath);
    ASSERT_EQ(file.size(), 183u);
    // The header as the writer lays it out, and a CRC that the file alone
    // gives back, scrambled payload and all, without knowing the key.
    ContainerSpec spec;
    spec.scramble_flag = key ? 1 : 0;
    spec.key = key ? *key : 0;
    EXPECT_EQ(file, BuildContainer(payload, spec));

    DataFileImage image;
    ASSERT_TRUE(Read(&image).ok());
    ASSERT_EQ(image.payload_length(), 123u);
    EXPECT_EQ(std::memcmp(image.payload(), payload.data(), 123), 0);
  }
}

TEST_F(DataFileTest, EmptyContainerIsValid) {
  Put(BuildContainer({}));
  DataFileImage image;
  ASSERT_TRUE(Read(&image).ok());
  EXPECT_FALSE(image.empty());
  EXPECT_EQ(image.payload_length(), 0u);
  image.Release();
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(machine_.memory().live_allocations(), 0u);
}

TEST_F(DataFileTest, SizeBounds) {
  Put(std::vector<std::uint8_t>(59, 0));
  ExpectRefused(platform::kErrorBadLength);
  Put({});
  ExpectRefused(platform::kErrorBadLength);
  // The largest allowed size passes the size test and fails on its header.
  Put(std::vector<std::uint8_t>(kMaxDataFileSize, 0));
  ExpectRefused(platform::kErrorBadFormat);
  Put(std::vector<std::uint8_t>(kMaxDataFileSize + 1, 0));
  ExpectRefused(platform::kErrorBadLength);
}

TEST_F(DataFileTest, BadHeadersAreBadFormat) {
  const std::vector<std::uint8_t> payload = Payload(40);
  struct Case {
    const char* what;
    ContainerSpec spec;
    std::vector<std::uint8_t> payload;
  } cases[] = {
      {"magic", {.magic = 0x516F7245u}, payload},
      {"header size 59", {.header_size = 59}, payload},
      {"header size past the file", {.header_size = 61}, {}},
      {"payload length one more", {.payload_length = 41}, payload},
      {"payload length one less", {.payload_length = 39}, payload},
      {"version 0", {.version = 0}, payload},
      {"version 2", {.version = 2}, payload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> file = BuildContainer(c.payload, c.spec);
    if (c.spec.header_size == 61) file.resize(60);  // 61 claimed in 60 bytes
    Put(file);
    ExpectRefused(platform::kErrorBadFormat);
  }
  // A bad header costs no allocation.
  EXPECT_EQ(machine_.memory().attempts(), 0);
}

TEST_F(DataFileTest, LongerHeaderMovesThePayload) {
  const std::vector<std::uint8_t> payload = Payload(20);
  Put(BuildContainer(payload, {.header_size = 64, .scramble_flag = 1, .key = 0x5A}));
  DataFileImage image;
  ASSERT_TRUE(Read(&image).ok());
  ASSERT_EQ(image.payload_length(), 20u);
  EXPECT_EQ(std::memcmp(image.payload(), payload.data(), 20), 0);
}

TEST_F(DataFileTest, ChangedBytesBreakTheCrcExceptInTheHole) {
  const std::vector<std::uint8_t> good = BuildContainer(Payload(40), {.scramble_flag = 1, .key = 0x11});
  for (std::size_t offset : {60u, 99u, 12u, 16u, 19u, 24u, 27u, 40u, 44u, 45u, 59u}) {
    SCOPED_TRACE(offset);
    std::vector<std::uint8_t> file = good;
    file[offset] ^= 0x01;
    Put(file);
    ExpectRefused(platform::kErrorInvalidData);
  }
  for (std::size_t offset = 28; offset < 40; ++offset) {
    SCOPED_TRACE(offset);
    std::vector<std::uint8_t> file = good;
    file[offset] ^= 0xFF;
    Put(file);
    DataFileImage image;
    EXPECT_TRUE(Read(&image).ok());
  }
}

TEST_F(DataFileTest, OnlyFlagOneUnscrambles) {
  const std::vector<std::uint8_t> payload = Payload(16);
  std::vector<std::uint8_t> stored = payload;
  for (auto& b : stored) b ^= 0x77;
  struct Case {
    std::uint32_t flag;
    std::uint8_t key;
    std::vector<std::uint8_t> expected;
  } cases[] = {{2, 0x77, stored}, {0, 0x77, stored}, {1, 0x00, stored}, {1, 0x77, payload}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    // Build with flag 0 so the stored bytes are exactly `stored`, then set
    // flag and key and fix the CRC.
    std::vector<std::uint8_t> file = BuildContainer(stored);
    file[40] = static_cast<std::uint8_t>(c.flag);
    file[44] = c.key;
    testing::FixCrc(&file);
    Put(file);
    DataFileImage image;
    ASSERT_TRUE(Read(&image).ok());
    EXPECT_EQ(std::vector<std::uint8_t>(image.payload(), image.payload() + 16), c.expected);
  }
}

TEST_F(DataFileTest, WriterRefusesMissingArgumentsAndTouchesNothing) {
  const std::vector<std::uint8_t> old = BuildContainer(Payload(8));
  Put(old);
  const std::uint8_t byte = 1;
  SetLastErrorCode(kSentinel);
  EXPECT_EQ(WriteDataFile(env_, kPath, &byte, 0, nullptr).code(), platform::kErrorBadArguments);
  EXPECT_EQ(WriteDataFile(env_, kPath, nullptr, 1, nullptr).code(), platform::kErrorBadArguments);
  EXPECT_EQ(WriteDataFile(env_, nullptr, &byte, 1, nullptr).code(), platform::kErrorBadArguments);
  EXPECT_EQ(WriteDataFile(env_, L"/apps/suite/other.dat", &byte, 0, nullptr).code(),
            platform::kErrorBadArguments);
  EXPECT_EQ(GetLastErrorCode(), kSentinel);
  EXPECT_EQ(machine_.files().FileBytes(kPath), old);
  EXPECT_FALSE(machine_.files().HasFile(L"/apps/suite/other.dat"));
  EXPECT_EQ(machine_.memory().attempts(), 0);
}

TEST_F(DataFileTest, WriterMeetingAnotherHolderFailsAndKeepsTheFile) {
  const std::vector<std::uint8_t> old = BuildContainer(Payload(8));
  const std::vector<std::uint8_t> next = Payload(40);
  for (bool writer : {false, true}) {
    SCOPED_TRACE(writer);
    Put(old);
    if (writer) {
      machine_.files().HoldForWriting(kPath);
    } else {
      machine_.files().HoldForReading(kPath);
    }
    EXPECT_EQ(WriteDataFile(env_, kPath, next.data(), 40, nullptr).code(), platform::kErrorSharingViolation);
    machine_.files().Unhold(kPath);
    EXPECT_EQ(machine_.files().FileBytes(kPath), old);
  }
  EXPECT_EQ(machine_.memory().live_allocations(), 0u);
}

TEST_F(DataFileTest, ReaderFailuresThatAreNotDamage) {
  // Each of these gives the reason of the failing call, or kErrorHandleEof
  // for a short read, and is not mistaken for damage.
  const std::vector<std::uint8_t> good = BuildContainer(Payload(80));
  auto& files = machine_.files();

  SetLastErrorCode(kSentinel);
  DataFileImage image;
  EXPECT_EQ(ReadDataFile(env_, &image, nullptr).code(), platform::kErrorBadArguments);
  EXPECT_EQ(GetLastErrorCode(), kSentinel);

  ExpectRefused(platform::kErrorFileNotFound);

  Put(good);
  files.HoldForWriting(kPath);
  ExpectRefused(platform::kErrorSharingViolation);
  files.Unhold(kPath);

  files.ShortenNextRead(59);  // the header read
  ExpectRefused(platform::kErrorHandleEof);
  files.FailNextRead(platform::kErrorReadFault);
  ExpectRefused(platform::kErrorReadFault);
  files.FailNextSeek(platform::kErrorGenFailure);
  ExpectRefused(platform::kErrorGenFailure);
  files.FailNextSizeQuery();
  ExpectRefused(platform::kErrorBadLength);
  EXPECT_EQ(files.faults_fired(), 4);

  machine_.memory().FailNextAllocation();
  ExpectRefused(platform::kErrorOutOfMemory);
  EXPECT_EQ(machine_.memory().failed_allocations(), 1);
}

TEST_F(DataFileTest, ReadingIntoABufferJudgesTheFileAsTheAllocatingReadDoes) {
  // Goal: the read of a small file into the caller's buffer gives the same
  // payload and the same reasons as ReadDataFile, and allocates nothing.
  std::vector<std::uint8_t> bad_crc = BuildContainer(Payload(40), {.scramble_flag = 1, .key = 0x5A});
  bad_crc[70] ^= 1;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;  // empty: no file at all
    std::uint32_t capacity;
    platform::ErrorCode code;
  } cases[] = {
      {"a scrambled today file", BuildContainer(Payload(40), {.scramble_flag = 1, .key = 0x5A}), 512,
       platform::kErrorSuccess},
      {"a file that fills the buffer", BuildContainer(Payload(452)), 512, platform::kErrorSuccess},
      {"an empty container", BuildContainer({}), 512, platform::kErrorSuccess},
      {"a file one byte larger than the buffer", BuildContainer(Payload(453)), 512,
       platform::kErrorInsufficientBuffer},
      {"no file", {}, 512, platform::kErrorFileNotFound},
      {"a file shorter than a header", std::vector<std::uint8_t>(59, 0), 512, platform::kErrorBadLength},
      {"a wrong magic", BuildContainer(Payload(40), {.magic = 0x516F7245u}), 512, platform::kErrorBadFormat},
      {"a CRC that does not hold", bad_crc, 512, platform::kErrorInvalidData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty()) {
      machine_.files().RemoveFile(kPath);
    } else {
      Put(c.file);
    }
    DataFileImage image;
    const platform::Status expected = ReadDataFile(env_, &image, kPath);
    std::vector<std::uint8_t> buffer(c.capacity);
    const std::uint8_t* payload = nullptr;
    std::uint32_t length = 0;
    machine_.memory().FailAllocationAfter(0);
    const platform::Status status = ReadDataFileInto(env_, kPath, buffer.data(), c.capacity, &payload, &length);
    machine_.memory().FailAllocationAfter(-1);
    EXPECT_EQ(machine_.memory().failed_allocations(), 0);
    EXPECT_EQ(status.code(), c.code);
    if (c.code == platform::kErrorInsufficientBuffer) {
      EXPECT_TRUE(expected.ok()) << "a sound file that the allocating read takes";
      continue;
    }
    EXPECT_EQ(status.code(), expected.code());
    if (!status.ok()) continue;
    ASSERT_EQ(length, image.payload_length());
    EXPECT_TRUE(std::equal(payload, payload + length, image.payload()));
    // The header stays as the file has it, CRC included.
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 60, c.file.begin()));
  }

  // A writer holds the file: refused at once, as the allocating read is.
  Put(BuildContainer(Payload(40)));
  machine_.files().HoldForWriting(kPath);
  std::uint8_t buffer[512];
  const std::uint8_t* payload = nullptr;
  std::uint32_t length = 0;
  EXPECT_EQ(ReadDataFileInto(env_, kPath, buffer, sizeof buffer, &payload, &length).code(),
            platform::kErrorSharingViolation);
  machine_.files().Unhold(kPath);
}

TEST_F(DataFileTest, ASaveThatGetsThroughSweepsWhatKilledWritersLeft) {
  const std::wstring dead = std::wstring(kPath) + L".5f3a.tmp";
  const std::wstring others = L"/apps/suite/other.dat.5f3a.tmp";
  machine_.files().SetFile(dead, {1, 2, 3});
  machine_.files().SetFile(others, {4});
  std::unique_ptr<platform::StagedFile> live;
  ASSERT_EQ(env_.files->StageFile(kPath, &live).code(), 0u);
  ASSERT_EQ(live->Write("live", 4).code(), 0u);
  const std::vector<std::uint8_t> payload = Payload(40);

  // A save that fails sweeps nothing.
  machine_.files().SetFile(kPath, BuildContainer(Payload(8)));
  machine_.files().HoldForReading(kPath);
  EXPECT_FALSE(WriteDataFile(env_, kPath, payload.data(), 40, nullptr).ok());
  EXPECT_TRUE(machine_.files().HasFile(dead));
  machine_.files().Unhold(kPath);

  EXPECT_TRUE(WriteDataFile(env_, kPath, payload.data(), 40, nullptr).ok());
  EXPECT_FALSE(machine_.files().HasFile(dead));
  EXPECT_TRUE(machine_.files().HasFile(others));
  EXPECT_EQ(live->Commit().code(), 0u);  // the live save was left alone
  EXPECT_EQ(machine_.files().FileBytes(kPath), (std::vector<std::uint8_t>{'l', 'i', 'v', 'e'}));
}

TEST_F(DataFileTest, ShortWholeFileReadIsNoDamageAndSetsNoLastError) {
  Put(BuildContainer(Payload(80)));
  // Let the header read through, then cut the whole-file read short.
  class CuttingReads : public platform::FileSystem {
   public:
    explicit CuttingReads(platform::FileSystem& inner) : inner_(inner) {}
    platform::Status OpenForReading(const wchar_t* path,
                                    std::unique_ptr<platform::ReadableFile>* file) override {
      std::unique_ptr<platform::ReadableFile> real;
      platform::Status status = inner_.OpenForReading(path, &real);
      if (status.ok()) file->reset(new Cut(std::move(real)));
      return status;
    }
    platform::Status StageFile(const wchar_t* t, std::unique_ptr<platform::StagedFile>* f) override {
      return inner_.StageFile(t, f);
    }
    void JoinPath(wchar_t* o, std::size_t c, const wchar_t* d, const wchar_t* f) override {
      inner_.JoinPath(o, c, d, f);
    }
    bool Exists(const wchar_t* p) override { return inner_.Exists(p); }
    platform::Status Delete(const wchar_t* p) override { return inner_.Delete(p); }
    platform::Status MoveAside(const wchar_t* p, const wchar_t* n) override { return inner_.MoveAside(p, n); }
    std::uint32_t SweepStaged(const wchar_t* t) override { return inner_.SweepStaged(t); }

   private:
    struct Cut : platform::ReadableFile {
      explicit Cut(std::unique_ptr<platform::ReadableFile> f) : f_(std::move(f)) {}
      platform::Status GetSize(std::uint64_t* s) override { return f_->GetSize(s); }
      platform::Status SeekToStart() override { return f_->SeekToStart(); }
      platform::Status Read(void* b, std::uint32_t n, std::uint32_t* got) override {
        return f_->Read(b, n > 60 ? n - 1 : n, got);
      }
      std::unique_ptr<platform::ReadableFile> f_;
    };
    platform::FileSystem& inner_;
  } cutting(machine_.files());
  platform::Env env = env_;
  env.files = &cutting;
  DataFileImage image;
  SetLastErrorCode(kSentinel);
  const platform::Status status = ReadDataFile(env, &image, kPath);
  EXPECT_EQ(status.code(), platform::kErrorHandleEof);
  EXPECT_FALSE(status.IsDamaged());
  EXPECT_EQ(GetLastErrorCode(), kSentinel);
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(machine_.memory().live_allocations(), 0u);
}

TEST_F(DataFileTest, EveryAllocationFailureIsCleanlyReported) {
  // Goal: step a failure through each allocation of a write and of a read.
  // A file of one sector is built on the stack and needs none; a larger one
  // has its image on the heap.
  struct WriteCase {
    std::uint32_t length;
    int allocations;
  } writes[] = {{platform::kMaxInPlaceBytes - kDataFileHeaderSize, 0},
                {platform::kMaxInPlaceBytes - kDataFileHeaderSize + 1, 1},
                {1000, 1}};
  for (const WriteCase& w : writes) {
    SCOPED_TRACE(w.length);
    const std::vector<std::uint8_t> payload = Payload(w.length);
    Put(BuildContainer(Payload(8)));
    const std::vector<std::uint8_t> old = machine_.files().FileBytes(kPath);
    for (int n = 0;; ++n) {
      machine_.memory().FailAllocationAfter(n);
      int failed_before = machine_.memory().failed_allocations();
      const platform::Status result = WriteDataFile(env_, kPath, payload.data(), w.length, nullptr);
      EXPECT_EQ(machine_.memory().live_allocations(), 0u);
      if (machine_.memory().failed_allocations() == failed_before) {
        machine_.memory().FailAllocationAfter(-1);
        EXPECT_TRUE(result.ok());
        EXPECT_EQ(n, w.allocations);
        EXPECT_EQ(machine_.files().FileBytes(kPath), BuildContainer(payload));
        break;
      }
      EXPECT_TRUE(result.IsNoMemory());
      EXPECT_EQ(machine_.files().FileBytes(kPath), old);
    }
  }
  for (int n = 0;; ++n) {
    machine_.memory().FailAllocationAfter(n);
    int failed_before = machine_.memory().failed_allocations();
    DataFileImage image;
    const platform::Status result = Read(&image);
    if (machine_.memory().failed_allocations() == failed_before) {
      machine_.memory().FailAllocationAfter(-1);
      EXPECT_TRUE(result.ok());
      break;
    }
    EXPECT_EQ(result.code(), platform::kErrorOutOfMemory);
    EXPECT_EQ(machine_.memory().live_allocations(), 0u);
  }
}

}  // namespace
}  // namespace wanmeter

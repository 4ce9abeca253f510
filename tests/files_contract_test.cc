// The file contract of the seam, here on the simulated machine.
#include "tests/files_contract.h"

#include <cstring>

#include "platform/sim/sim_machine.h"

namespace wanmeter::testing {

void FilesContractTest::SetUp() {
  backend_ = GetParam()();
  path_ = backend_->Dir() + backend_->Separator() + L"file.dat";
}

platform::ErrorCode FilesContractTest::Save(const std::string& text) {
  std::unique_ptr<platform::StagedFile> staged;
  platform::ErrorCode code = fs().StageFile(path_.c_str(), &staged);
  if (code != 0) return code;
  code = staged->Write(text.data(), static_cast<std::uint32_t>(text.size()));
  if (code != 0) return code;
  return staged->Commit();
}

std::string FilesContractTest::Load() {
  std::unique_ptr<platform::ReadableFile> file;
  if (fs().OpenForReading(path_.c_str(), &file) != 0) return "<unreadable>";
  std::uint64_t size = 0;
  EXPECT_EQ(file->GetSize(&size), 0u);
  std::string text(size, '\0');
  std::uint32_t got = 0;
  EXPECT_EQ(file->Read(text.data(), static_cast<std::uint32_t>(size), &got), 0u);
  EXPECT_EQ(got, size);
  EXPECT_EQ(file->Read(text.data(), 1, &got), 0u);  // the end: success, 0 bytes
  EXPECT_EQ(got, 0u);
  return text;
}

namespace {

TEST_P(FilesContractTest, MissingFile) {
  std::unique_ptr<platform::ReadableFile> file;
  EXPECT_EQ(fs().OpenForReading(path_.c_str(), &file), platform::kErrorFileNotFound);
  EXPECT_FALSE(fs().Exists(path_.c_str()));
  EXPECT_EQ(fs().Delete(path_.c_str()), platform::kErrorFileNotFound);
}

TEST_P(FilesContractTest, SavesReplaceTheWholeFile) {
  ASSERT_EQ(Save("first content"), 0u);
  EXPECT_TRUE(fs().Exists(path_.c_str()));
  EXPECT_EQ(Load(), "first content");
  ASSERT_EQ(Save("second"), 0u);
  EXPECT_EQ(Load(), "second");
  EXPECT_EQ(fs().Delete(path_.c_str()), 0u);
  EXPECT_FALSE(fs().Exists(path_.c_str()));
}

TEST_P(FilesContractTest, StagedFileIsInvisibleUntilCommitted) {
  ASSERT_EQ(Save("old"), 0u);
  {
    std::unique_ptr<platform::StagedFile> staged;
    ASSERT_EQ(fs().StageFile(path_.c_str(), &staged), 0u);
    ASSERT_EQ(staged->Write("new", 3), 0u);
    EXPECT_EQ(Load(), "old");
  }
  EXPECT_EQ(Load(), "old");
}

TEST_P(FilesContractTest, ReadersShareAndKeepWritersAndDeletionOut) {
  ASSERT_EQ(Save("held"), 0u);
  std::unique_ptr<platform::ReadableFile> first, second;
  ASSERT_EQ(fs().OpenForReading(path_.c_str(), &first), 0u);
  ASSERT_EQ(fs().OpenForReading(path_.c_str(), &second), 0u);
  EXPECT_EQ(Save("replaced"), platform::kErrorSharingViolation);
  EXPECT_EQ(fs().Delete(path_.c_str()), platform::kErrorSharingViolation);
  first.reset();
  EXPECT_EQ(Save("replaced"), platform::kErrorSharingViolation);
  second.reset();
  EXPECT_EQ(Load(), "held");
  EXPECT_EQ(Save("replaced"), 0u);
  EXPECT_EQ(Load(), "replaced");
}

TEST_P(FilesContractTest, SeekAndShortReads) {
  ASSERT_EQ(Save("0123456789"), 0u);
  std::unique_ptr<platform::ReadableFile> file;
  ASSERT_EQ(fs().OpenForReading(path_.c_str(), &file), 0u);
  char buf[16] = {};
  std::uint32_t got = 0;
  ASSERT_EQ(file->Read(buf, 4, &got), 0u);
  EXPECT_EQ(std::string(buf, got), "0123");
  ASSERT_EQ(file->Read(buf, 16, &got), 0u);
  EXPECT_EQ(std::string(buf, got), "456789");
  ASSERT_EQ(file->SeekToStart(), 0u);
  ASSERT_EQ(file->Read(buf, 2, &got), 0u);
  EXPECT_EQ(std::string(buf, got), "01");
}

TEST_P(FilesContractTest, JoinPathCutsToTheBuffer) {
  const std::wstring sep(1, backend_->Separator());
  const std::wstring dir = sep + L"a" + sep + L"b";
  wchar_t out[12];
  fs().JoinPath(out, 12, dir.c_str(), L"name.dat");
  EXPECT_EQ(std::wstring(out), dir + sep + L"name.d");  // 11 characters and the zero
  wchar_t full[64];
  fs().JoinPath(full, 64, (dir + sep).c_str(), L"name.dat");
  EXPECT_EQ(std::wstring(full), dir + sep + L"name.dat");
}

struct SimBackend : FilesBackend {
  platform::sim::SimMachine machine;
  platform::FileSystem& files() override { return machine.files(); }
  std::wstring Dir() override { return L"/sim/dir"; }
  wchar_t Separator() override { return L'/'; }
};

INSTANTIATE_TEST_SUITE_P(Sim, FilesContractTest,
                         ::testing::Values(FilesBackendFactory(
                             [] { return std::unique_ptr<FilesBackend>(new SimBackend); })));

}  // namespace
}  // namespace wanmeter::testing

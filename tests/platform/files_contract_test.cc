// The file contract of the seam, here on the simulated machine.
#include "tests/platform/files_contract.h"

#include <algorithm>
#include <cstring>

#include "platform/sim/sim_machine.h"

namespace wanmeter::testing {

void FilesContractTest::SetUp() {
  backend_ = GetParam()();
  path_ = backend_->Dir() + backend_->Separator() + L"file.dat";
}

platform::ErrorCode FilesContractTest::Save(const std::string& text) {
  std::unique_ptr<platform::StagedFile> staged;
  platform::Status status = fs().StageFile(path_.c_str(), &staged);
  if (!status.ok()) return status.code();
  status = staged->Write(text.data(), static_cast<std::uint32_t>(text.size()));
  if (!status.ok()) return status.code();
  return staged->Commit().code();
}

std::string FilesContractTest::Load(const std::wstring& path) {
  std::unique_ptr<platform::ReadableFile> file;
  if (fs().OpenForReading(path.c_str(), &file).code() != 0) return "<unreadable>";
  std::uint64_t size = 0;
  EXPECT_EQ(file->GetSize(&size).code(), 0u);
  std::string text(size, '\0');
  std::uint32_t got = 0;
  EXPECT_EQ(file->Read(text.data(), static_cast<std::uint32_t>(size), &got).code(), 0u);
  EXPECT_EQ(got, size);
  EXPECT_EQ(file->Read(text.data(), 1, &got).code(), 0u);  // the end: success, 0 bytes
  EXPECT_EQ(got, 0u);
  return text;
}

namespace {

TEST_P(FilesContractTest, MissingFile) {
  std::unique_ptr<platform::ReadableFile> file;
  EXPECT_EQ(fs().OpenForReading(path_.c_str(), &file).code(), platform::kErrorFileNotFound);
  EXPECT_TRUE(fs().OpenForReading(path_.c_str(), &file).IsNotFound());
  EXPECT_FALSE(fs().Exists(path_.c_str()));
  EXPECT_EQ(fs().Delete(path_.c_str()).code(), platform::kErrorFileNotFound);
}

TEST_P(FilesContractTest, SavesReplaceTheWholeFile) {
  ASSERT_EQ(Save("first content"), 0u);
  EXPECT_TRUE(fs().Exists(path_.c_str()));
  EXPECT_EQ(Load(), "first content");
  ASSERT_EQ(Save("second"), 0u);
  EXPECT_EQ(Load(), "second");
  EXPECT_EQ(fs().Delete(path_.c_str()).code(), 0u);
  EXPECT_FALSE(fs().Exists(path_.c_str()));
}

TEST_P(FilesContractTest, StagedFileIsInvisibleUntilCommitted) {
  ASSERT_EQ(Save("old"), 0u);
  {
    std::unique_ptr<platform::StagedFile> staged;
    ASSERT_EQ(fs().StageFile(path_.c_str(), &staged).code(), 0u);
    ASSERT_EQ(staged->Write("new", 3).code(), 0u);
    EXPECT_EQ(Load(), "old");
  }
  EXPECT_EQ(Load(), "old");
}

TEST_P(FilesContractTest, ReadersShareAndKeepWritersAndDeletionOut) {
  ASSERT_EQ(Save("held"), 0u);
  std::unique_ptr<platform::ReadableFile> first, second;
  ASSERT_EQ(fs().OpenForReading(path_.c_str(), &first).code(), 0u);
  ASSERT_EQ(fs().OpenForReading(path_.c_str(), &second).code(), 0u);
  EXPECT_EQ(Save("replaced"), platform::kErrorSharingViolation);
  EXPECT_EQ(fs().Delete(path_.c_str()).code(), platform::kErrorSharingViolation);
  EXPECT_TRUE(fs().Delete(path_.c_str()).IsBusy());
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
  ASSERT_EQ(fs().OpenForReading(path_.c_str(), &file).code(), 0u);
  char buf[16] = {};
  std::uint32_t got = 0;
  ASSERT_EQ(file->Read(buf, 4, &got).code(), 0u);
  EXPECT_EQ(std::string(buf, got), "0123");
  ASSERT_EQ(file->Read(buf, 16, &got).code(), 0u);
  EXPECT_EQ(std::string(buf, got), "456789");
  ASSERT_EQ(file->SeekToStart().code(), 0u);
  ASSERT_EQ(file->Read(buf, 2, &got).code(), 0u);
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

TEST_P(FilesContractTest, MoveAsideRenamesButNeverReplaces) {
  const std::wstring taken = path_ + L".damaged-20260504-083000";
  const std::wstring free = taken + L"-2";
  ASSERT_EQ(Save("damaged"), 0u);
  backend_->PutFile(taken, "an earlier one");
  EXPECT_EQ(fs().MoveAside(path_.c_str(), taken.c_str()).code(), platform::kErrorAlreadyExists);
  EXPECT_EQ(Load(), "damaged");
  EXPECT_EQ(Load(taken), "an earlier one");

  EXPECT_EQ(fs().MoveAside(path_.c_str(), free.c_str()).code(), 0u);
  EXPECT_FALSE(fs().Exists(path_.c_str()));
  EXPECT_EQ(Load(free), "damaged");
  EXPECT_EQ(Load(taken), "an earlier one");
  EXPECT_EQ(fs().MoveAside(path_.c_str(), (free + L"x").c_str()).code(), platform::kErrorFileNotFound);
}

TEST_P(FilesContractTest, MoveAsideKeepsTheSharingRule) {
  const std::wstring aside = path_ + L".damaged-20260504-083000";
  ASSERT_EQ(Save("held"), 0u);
  {
    std::unique_ptr<platform::ReadableFile> reader;
    ASSERT_EQ(fs().OpenForReading(path_.c_str(), &reader).code(), 0u);
    EXPECT_EQ(fs().MoveAside(path_.c_str(), aside.c_str()).code(), platform::kErrorSharingViolation);
    EXPECT_FALSE(fs().Exists(aside.c_str()));
  }
  EXPECT_EQ(Load(), "held");
  EXPECT_EQ(fs().MoveAside(path_.c_str(), aside.c_str()).code(), 0u);
  EXPECT_EQ(Load(aside), "held");
}

TEST_P(FilesContractTest, SweepRemovesOnlyStagedFilesThatNoWriterHolds) {
  const std::wstring other = Beside(L"other.dat");
  const std::vector<std::wstring> left_by_the_dead = {
      path_ + L".0123456789abcdef.tmp",
      path_ + L".4242.7.tmp",  // as older saves named them
  };
  const std::vector<std::wstring> not_staged_files_of_the_target = {
      path_ + L".tmp",
      path_ + L".1.tmp.old",
      path_ + L".damaged-20260504-083000",
      other + L".0123456789abcdef.tmp",
  };
  for (const std::wstring& name : left_by_the_dead) backend_->PutFile(name, "dead");
  for (const std::wstring& name : not_staged_files_of_the_target) {
    backend_->PutFile(name, "keep");
  }
  ASSERT_EQ(Save("old"), 0u);
  const std::vector<std::wstring> without_live = backend_->List();
  std::unique_ptr<platform::StagedFile> live;
  ASSERT_EQ(fs().StageFile(path_.c_str(), &live).code(), 0u);
  ASSERT_EQ(live->Write("live", 4).code(), 0u);
  // The live save's file lies beside the target under a name that the
  // sweep takes for a staged file of the target's.
  std::vector<std::wstring> with_live = backend_->List();
  ASSERT_EQ(with_live.size(), without_live.size() + 1);
  for (const std::wstring& name : without_live) {
    with_live.erase(std::find(with_live.begin(), with_live.end(), name));
  }
  const std::wstring staged = with_live[0];
  EXPECT_EQ(staged.compare(0, 9, L"file.dat."), 0) << std::string(staged.begin(), staged.end());
  EXPECT_EQ(staged.substr(staged.size() - 4), L".tmp");
  const std::size_t before = without_live.size() + 1;

  EXPECT_EQ(fs().SweepStaged(path_.c_str()), left_by_the_dead.size());
  for (const std::wstring& name : left_by_the_dead) EXPECT_FALSE(fs().Exists(name.c_str()));
  for (const std::wstring& name : not_staged_files_of_the_target) {
    EXPECT_EQ(Load(name), "keep");
  }
  EXPECT_EQ(backend_->List().size(), before - left_by_the_dead.size());
  // The live writer's file is still there to be committed.
  EXPECT_EQ(live->Commit().code(), 0u);
  EXPECT_EQ(Load(), "live");
  EXPECT_EQ(fs().SweepStaged(path_.c_str()), 0u);
}

TEST_P(FilesContractTest, WhatIsNoRegularFileIsNeitherReadNorReplaced) {
  const std::wstring aside = path_ + L".damaged-20260504-083000";
  backend_->MakeDirectory(path_);
  std::unique_ptr<platform::ReadableFile> file;
  EXPECT_EQ(fs().OpenForReading(path_.c_str(), &file).code(), platform::kErrorAccessDenied);
  EXPECT_EQ(Save("through"), platform::kErrorAccessDenied);
  EXPECT_EQ(fs().Delete(path_.c_str()).code(), platform::kErrorAccessDenied);
  EXPECT_EQ(fs().MoveAside(path_.c_str(), aside.c_str()).code(), platform::kErrorAccessDenied);
  EXPECT_TRUE(fs().Exists(path_.c_str()));
  EXPECT_FALSE(fs().Exists(aside.c_str()));
  EXPECT_EQ(fs().OpenForReading(path_.c_str(), &file).code(), platform::kErrorAccessDenied);
  // The failed save left no staged file behind.
  EXPECT_EQ(backend_->List(), std::vector<std::wstring>{L"file.dat"});
}

struct SimBackend : FilesBackend {
  platform::sim::SimMachine machine;
  platform::FileSystem& files() override { return machine.files(); }
  std::wstring Dir() override { return L"/sim/dir"; }
  wchar_t Separator() override { return L'/'; }
  void PutFile(const std::wstring& path, const std::string& text) override {
    machine.files().SetFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  void MakeDirectory(const std::wstring& path) override { machine.files().SetSpecialFile(path); }
  std::vector<std::wstring> List() override {
    const std::wstring prefix = Dir() + Separator();
    std::vector<std::wstring> names;
    for (const std::wstring& path : machine.files().Paths()) {
      if (path.compare(0, prefix.size(), prefix) == 0) names.push_back(path.substr(prefix.size()));
    }
    return names;
  }
};

INSTANTIATE_TEST_SUITE_P(Sim, FilesContractTest, ::testing::Values(FilesBackendFactory([] {
                           return std::unique_ptr<FilesBackend>(new SimBackend);
                         })));

}  // namespace
}  // namespace wanmeter::testing

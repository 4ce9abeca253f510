// The data files beside a second real user of the machine: what the meter
// creates is its owner's alone, and a lock that only another user's process
// holds stops no save, while a reader of the owner's own still does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/helpers/native_files.h"

namespace wanmeter {
namespace {

using testing::OtherUser;

class LinuxUsersTest : public testing::NativeFilesTest {
 protected:
  // The data directory in a home as homes are made: others may enter it.
  void SetUp() override { ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0); }

  struct stat Look(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }
  std::wstring Wide(const std::string& path) { return std::wstring(path.begin(), path.end()); }

  const std::string today_ = dir_.path() + "/netmonmbtoday.dat";
  // Payloads of the today file's size (rewritten in place) and of one that
  // every save stages, as the history's.
  const std::string small_ = std::string(40, 'a');
  const std::string large_ = std::string(4000, 'h');
};

TEST_F(LinuxUsersTest, EveryFileTheMeterCreatesIsTheOwnersAloneWhateverTheUmask) {
  // 0277 would take the owner's own write access, which the in-place
  // rewrite needs.
  for (mode_t mask : {mode_t{022}, mode_t{002}, mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    for (const std::string* payload : {&small_, &large_}) {
      const std::string path = dir_.path() + "/file-" + std::to_string(mask) + "-" +
                               std::to_string(payload->size());
      const mode_t old_mask = ::umask(mask);
      const int saved = Write(Wide(path), *payload);
      ::umask(old_mask);
      ASSERT_EQ(saved, 1);
      EXPECT_EQ(Look(path).st_mode & 07777, 0600u);
      // The next save of the same size is the in-place rewrite.
      ASSERT_EQ(Write(Wide(path), *payload), 1);
      EXPECT_EQ(Look(path).st_mode & 07777, 0600u);
    }
  }
}

TEST_F(LinuxUsersTest, AnotherUserCanNeitherReadNorLockAFileTheMeterMade) {
  OtherUser other;
  if (!other.ok()) GTEST_SKIP() << other.why();
  ASSERT_EQ(Write(Wide(today_), small_), 1);
  for (bool exclusive : {false, true}) {
    OtherUser::Holder holder(other, today_, exclusive);
    EXPECT_EQ(holder.outcome(), "open: Permission denied");
  }
  // The directory itself the other user may read: the check is the file's.
  EXPECT_EQ(other.Run([&] { return ::access(dir_.path().c_str(), R_OK | X_OK) == 0 ? 0 : 1; }), 0);
}

// Who holds a data file that an older meter made with mode 0644 when the
// owner saves it, and whether the save goes through.
struct HeldCase {
  const char* name;
  bool large;            // a staged save, as the history's, or the in-place one
  bool other_shared;     // another user holds it as a reader (flock -s)
  bool other_exclusive;  // another user holds it exclusively (flock -x)
  bool owner_reader;     // a process of the owner reads it
  bool saved;
};

class LinuxUsersHeldTest : public LinuxUsersTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(LinuxUsersHeldTest, OnlyTheOwnersOwnProcessesKeepASaveOut) {
  const HeldCase& c = GetParam();
  OtherUser other;
  if (!other.ok()) GTEST_SKIP() << other.why();
  const std::string& before = c.large ? large_ : small_;
  const std::string after(before.size(), 'z');
  ASSERT_EQ(Write(Wide(today_), before), 1);
  ASSERT_EQ(::chmod(today_.c_str(), 0644), 0);
  const ino_t old_inode = Look(today_).st_ino;

  std::unique_ptr<OtherUser::Holder> foreign;
  if (c.other_shared || c.other_exclusive) {
    foreign = std::make_unique<OtherUser::Holder>(other, today_, c.other_exclusive);
    ASSERT_EQ(foreign->outcome(), "held");
  }
  std::unique_ptr<testing::HeldFile> own;
  if (c.owner_reader) {
    own = std::make_unique<testing::HeldFile>(today_, false);
    ASSERT_TRUE(own->holding());
  }
  // The owner reads it whatever another user holds, unless the owner's own
  // process writes it.
  EXPECT_EQ(Read(Wide(today_)), before);

  EXPECT_EQ(Write(Wide(today_), after), c.saved ? 1 : 0);
  own.reset();
  if (!c.saved) {
    // Kept out at once, as the sharing rule says, and nothing changed.
    EXPECT_EQ(Read(Wide(today_)), before);
    EXPECT_EQ(Look(today_).st_ino, old_inode);
    return;
  }
  EXPECT_EQ(Read(Wide(today_)), after);
  // Replaced, not rewritten: the other user's descriptor holds the old
  // file, and the one at the path is the owner's alone.
  const struct stat now = Look(today_);
  EXPECT_NE(now.st_ino, old_inode);
  EXPECT_EQ(now.st_mode & 07777, 0600u);
  OtherUser::Holder again(other, today_, false);
  EXPECT_EQ(again.outcome(), "open: Permission denied");
  // The next save of the today file's size is the in-place rewrite of a
  // file of the owner's.
  ASSERT_EQ(Write(Wide(today_), before), 1);
  if (!c.large) {
    EXPECT_EQ(Look(today_).st_ino, now.st_ino);
  }
  EXPECT_EQ(Read(Wide(today_)), before);
  EXPECT_EQ(Look(today_).st_mode & 07777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, LinuxUsersHeldTest,
    ::testing::Values(HeldCase{"NobodyInPlace", false, false, false, false, true},
                      HeldCase{"AnotherUsersReaderInPlace", false, true, false, false, true},
                      HeldCase{"AnotherUsersWriterInPlace", false, false, true, false, true},
                      HeldCase{"AnotherUsersReaderStaged", true, true, false, false, true},
                      HeldCase{"AnotherUsersWriterStaged", true, false, true, false, true},
                      HeldCase{"TheOwnersReader", false, false, false, true, false},
                      HeldCase{"TheOwnersReaderBesideAnotherUsers", false, true, false, true, false},
                      HeldCase{"TheOwnersReaderBesideAnotherUsersStaged", true, true, false, true, false}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wanmeter

// Where the meter's named objects live on Linux, and what it refuses there:
// a place that another user owns, a link, a FIFO or a file standing at the
// name, or a directory that others may enter. The "other user" is uid 65534,
// to which these tests (run as root) hand what they plant.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/linux/named_objects.h"
#include "platform/linux/sync.h"
#include "tests/platform/linux/linux_backend.h"
#include "tests/helpers/sync_calls.h"

namespace wanmeter::platform::linux_backend {
namespace {

using testing::ScratchDir;

const wchar_t kName[] = L"SDB{C02C1222-177D-4871-A7B2-87FF96AD4A09}";
constexpr uid_t kOtherUser = 65534;

// Two roots laid out as /run/user and /dev/shm are, in a scratch directory.
class NamedObjectPlaceTest : public ::testing::Test {
 protected:
  NamedObjectPlaceTest() {
    roots_.runtime = scratch_.path() + "/run-user";
    roots_.shared_memory = scratch_.path() + "/shm";
    ::mkdir(roots_.runtime.c_str(), 0755);
    ::mkdir(roots_.shared_memory.c_str(), 0777);
    ::chmod(roots_.shared_memory.c_str(), 01777);
  }
  ~NamedObjectPlaceTest() override {
    // ScratchDir removes files only; the folders go here, links unfollowed.
    std::error_code ignored;
    for (const std::string& dir : {roots_.runtime, roots_.shared_memory, Elsewhere()}) {
      std::filesystem::remove_all(dir, ignored);
    }
  }

  // Takes away what a case made or planted, whatever it holds by now.
  void Clear() {
    std::error_code ignored;
    for (const std::string& path : {RuntimeOfUser(), Fallback(), Elsewhere()}) {
      std::filesystem::remove_all(path, ignored);
    }
  }

  std::string Uid() const { return std::to_string(::geteuid()); }
  std::string RuntimeOfUser() const { return roots_.runtime + "/" + Uid(); }
  std::string Fallback() const { return roots_.shared_memory + "/wanmeter-" + Uid(); }
  std::string Elsewhere() const { return scratch_.path() + "/elsewhere"; }

  ScratchDir scratch_;
  NamedObjectRoots roots_;
};

bool NeedsRoot() { return ::geteuid() != 0; }

TEST_F(NamedObjectPlaceTest, TheRuntimeDirectoryIsUsedOnlyWhenItIsTheUsersAlone) {
  struct Case {
    const char* what;
    bool needs_root;
    void (*make)(const std::string& runtime, const std::string& elsewhere);
    bool uses_runtime;
  };
  const Case cases[] = {
      {"no runtime directory", false, [](const std::string&, const std::string&) {}, false},
      {"the user's own, 0700", false,
       [](const std::string& r, const std::string&) { ::mkdir(r.c_str(), 0700); }, true},
      {"the user's own, others may look in", false,
       [](const std::string& r, const std::string&) {
         ::mkdir(r.c_str(), 0700);
         ::chmod(r.c_str(), 0755);
       },
       true},
      {"the group may write", false,
       [](const std::string& r, const std::string&) {
         ::mkdir(r.c_str(), 0700);
         ::chmod(r.c_str(), 0770);
       },
       false},
      {"a link to a directory of the user", false,
       [](const std::string& r, const std::string& e) {
         ::mkdir(e.c_str(), 0700);
         ASSERT_EQ(0, ::symlink(e.c_str(), r.c_str()));
       },
       false},
      {"another user's", true,
       [](const std::string& r, const std::string&) {
         ::mkdir(r.c_str(), 0700);
         ASSERT_EQ(0, ::chown(r.c_str(), kOtherUser, kOtherUser));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && NeedsRoot()) continue;
    c.make(RuntimeOfUser(), Elsewhere());
    const mode_t old_mask = ::umask(0277);  // must not narrow what is made
    std::string directory = "(unset)";
    std::string problem = ResolveNamedObjectDirectory(&directory, roots_);
    ::umask(old_mask);
    EXPECT_EQ("", problem);
    const std::string expected = c.uses_runtime ? RuntimeOfUser() + "/wanmeter" : Fallback();
    EXPECT_EQ(expected, directory);
    struct stat st;
    ASSERT_EQ(0, ::lstat(expected.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(::geteuid(), st.st_uid);
    // Every process of the user finds the same place again.
    std::string again;
    EXPECT_EQ("", ResolveNamedObjectDirectory(&again, roots_));
    EXPECT_EQ(expected, again);
    // Nothing was made through a link.
    EXPECT_NE(0, ::access((Elsewhere() + "/wanmeter").c_str(), F_OK));

    Clear();
  }
}

// Goal: the meter's own processes, which know their data directory, never
// look in the shared folder, where another user can make the name first.
TEST_F(NamedObjectPlaceTest, BesideTheDataFilesWithoutARuntimeDirectoryWhateverTheSharedFolderHolds) {
  const std::string data = scratch_.path() + "/data";
  ASSERT_EQ(0, ::mkdir(data.c_str(), 0755));
  struct RemoveData {
    std::string path;
    ~RemoveData() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } remove_data{data};
  roots_.data = data;
  // What another user could have put there first.
  ASSERT_EQ(0, ::mkdir(Elsewhere().c_str(), 0700));
  ASSERT_EQ(0, ::symlink(Elsewhere().c_str(), Fallback().c_str()));
  std::string directory;
  EXPECT_EQ("", ResolveNamedObjectDirectory(&directory, roots_));
  EXPECT_EQ(data + "/named-objects", directory);
  struct stat st;
  ASSERT_EQ(0, ::lstat(directory.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  // A runtime directory of the user's own still comes first.
  ASSERT_EQ(0, ::mkdir(RuntimeOfUser().c_str(), 0700));
  EXPECT_EQ("", ResolveNamedObjectDirectory(&directory, roots_));
  EXPECT_EQ(RuntimeOfUser() + "/wanmeter", directory);
}

TEST_F(NamedObjectPlaceTest, RefusesAPlaceThatIsNotThePrivateDirectoryOfTheUser) {
  struct Case {
    const char* what;
    bool needs_root;
    void (*plant)(const std::string& path, const std::string& elsewhere);
    const char* says;
  };
  const Case cases[] = {
      {"another user's directory", true,
       [](const std::string& p, const std::string&) {
         ASSERT_EQ(0, ::mkdir(p.c_str(), 0700));
         ASSERT_EQ(0, ::chown(p.c_str(), kOtherUser, kOtherUser));
       },
       "belongs to uid 65534, not to you"},
      {"another user's file", true,
       [](const std::string& p, const std::string&) {
         int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
         ASSERT_GE(fd, 0);
         ::close(fd);
         ASSERT_EQ(0, ::chown(p.c_str(), kOtherUser, kOtherUser));
       },
       "is a file, not a directory"},
      {"a link to a directory of the user", false,
       [](const std::string& p, const std::string& e) {
         ASSERT_EQ(0, ::mkdir(e.c_str(), 0700));
         ASSERT_EQ(0, ::symlink(e.c_str(), p.c_str()));
       },
       "is a symbolic link, not a directory"},
      {"a FIFO", false,
       [](const std::string& p, const std::string&) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)); },
       "is a FIFO, not a directory"},
      {"a directory the group may write", false,
       [](const std::string& p, const std::string&) {
         ASSERT_EQ(0, ::mkdir(p.c_str(), 0700));
         ASSERT_EQ(0, ::chmod(p.c_str(), 0770));
       },
       "is open to other users (mode 0770); it must be 0700"},
      {"a directory others may enter", false,
       [](const std::string& p, const std::string&) {
         ASSERT_EQ(0, ::mkdir(p.c_str(), 0700));
         ASSERT_EQ(0, ::chmod(p.c_str(), 0701));
       },
       "is open to other users (mode 0701); it must be 0700"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && NeedsRoot()) continue;
    const std::string place = Fallback();
    c.plant(place, Elsewhere());
    struct stat planted;
    ASSERT_EQ(0, ::lstat(place.c_str(), &planted));

    std::string directory = "(unset)";
    EXPECT_EQ(place + " " + c.says, ResolveNamedObjectDirectory(&directory, roots_));
    EXPECT_EQ("(unset)", directory);
    // The semaphores of a meter there are refused before anything is made.
    LinuxSync sync(place);
    Status status;
    EXPECT_EQ(nullptr, testing::OpenSemaphore(sync, kName, 0, 5, &status));
    EXPECT_EQ(kErrorAccessDenied, status.code());

    // What was planted is as it was, and nothing went through it.
    struct stat after;
    ASSERT_EQ(0, ::lstat(place.c_str(), &after));
    EXPECT_EQ(planted.st_mode, after.st_mode);
    EXPECT_EQ(planted.st_uid, after.st_uid);
    EXPECT_EQ(planted.st_ino, after.st_ino);
    const std::string object =
        (S_ISLNK(planted.st_mode) ? Elsewhere() : place) + "/SDB{C02C1222-177D-4871-A7B2-87FF96AD4A09}";
    EXPECT_NE(0, ::access(object.c_str(), F_OK));

    Clear();
  }
}

TEST_F(NamedObjectPlaceTest, AMissingDirectoryThatCannotBeMadeIsNamed) {
  roots_.shared_memory = scratch_.path() + "/no-such-folder";
  std::string directory = "(unset)";
  EXPECT_EQ("cannot make " + roots_.shared_memory + "/wanmeter-" + Uid() + ": No such file or directory",
            ResolveNamedObjectDirectory(&directory, roots_));
  EXPECT_EQ("(unset)", directory);
}

// Goal: a squatter who fills every staging name that a process id and a
// counter could give cannot keep the meter from making its semaphore.
TEST_F(NamedObjectPlaceTest, SquattedStagingNamesDoNotKeepASemaphoreFromBeingMade) {
  const std::string place = Fallback();
  ASSERT_EQ(0, ::mkdir(place.c_str(), 0700));
  const std::string pid = std::to_string(::getpid());
  int squatted = 0;
  for (int serial = 0; serial < 300; ++serial) {
    for (const std::string& name : {"/wanmeter-" + Uid() + ".new-" + pid + "-" + std::to_string(serial),
                                    "/.new-" + pid + "-" + std::to_string(serial)}) {
      squatted += ::mkfifo((place + name).c_str(), 0600) == 0 ? 1 : 0;
    }
  }
  ASSERT_EQ(600, squatted);
  LinuxSync sync(place);
  Status status;
  auto semaphore = testing::OpenSemaphore(sync, kName, 0, 5, &status);
  ASSERT_TRUE(semaphore) << status.ToString();
  EXPECT_TRUE(semaphore->Release(1).ok());
  EXPECT_EQ(0u, testing::WaitOne(sync, *semaphore, 0));
  semaphore.reset();
  // The object and the squatters; no staging file is left behind.
  int entries = 0;
  for (int serial = 0; serial < 300; ++serial) {
    for (const std::string& name : {"/wanmeter-" + Uid() + ".new-" + pid + "-" + std::to_string(serial),
                                    "/.new-" + pid + "-" + std::to_string(serial)}) {
      entries += ::unlink((place + name).c_str()) == 0 ? 1 : 0;
    }
  }
  EXPECT_EQ(600, entries);
  EXPECT_EQ(0, ::unlink(NamedObjectPath(place, kName).c_str()));
  EXPECT_EQ(0, ::rmdir(place.c_str())) << "something else was left: " << std::strerror(errno);
}

}  // namespace
}  // namespace wanmeter::platform::linux_backend

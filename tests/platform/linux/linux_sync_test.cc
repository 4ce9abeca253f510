// What only the Linux backend's named semaphores have: they are files, so
// the guards on their names are its own (owner-only objects, and refusal of
// one that another user owns or could open, or of a file that holds no
// semaphore). What they share with the other backends, also between real
// processes, is the seam's contract (sync_contract_test.cc).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/errors.h"
#include "platform/linux/platform.h"
#include "tests/platform/linux/linux_backend.h"
#include "tests/helpers/sync_calls.h"

namespace wanmeter::platform::linux_backend {
namespace {

using testing::ScratchDir;

const wchar_t kName[] = L"SDB{C02C1222-177D-4871-A7B2-87FF96AD4A09}";
const char kNameText[] = "SDB{C02C1222-177D-4871-A7B2-87FF96AD4A09}";

class LinuxSemaphoreTest : public ::testing::Test {
 protected:
  LinuxSemaphoreTest() : sync_(dir_.path()) {}
  std::string Path() const { return NamedObjectPath(dir_.path(), kName); }

  ScratchDir dir_;
  LinuxSync sync_;
};

TEST(LinuxSemaphoreNames, TheObjectIsTheUsersOwnAndKeepsTheNameText) {
  LinuxPlatform platform;
  std::wstring name = std::wstring(kName) + L".test-" + std::to_wstring(::getpid());
  const std::string uid = std::to_string(::geteuid());
  const std::string runtime = "/run/user/" + uid + "/wanmeter";
  const std::string shared = "/dev/shm/wanmeter-" + uid;
  struct stat before;
  const bool had_directory = ::stat(runtime.c_str(), &before) == 0 || ::stat(shared.c_str(), &before) == 0;
  std::string directory;
  ASSERT_EQ("", ResolveNamedObjectDirectory(&directory));
  EXPECT_TRUE(directory == runtime || directory == shared) << directory;
  std::string path = NamedObjectPath(directory, name.c_str());
  struct Cleanup {
    std::string path, directory;
    bool remove_directory;
    ~Cleanup() {
      ::unlink(path.c_str());
      if (remove_directory) ::rmdir(directory.c_str());
    }
  } cleanup{path, directory, !had_directory};
  EXPECT_EQ(path, directory + "/" + kNameText + ".test-" + std::to_string(::getpid()));

  mode_t old_mask = ::umask(0277);  // would leave the owner no write access
  auto semaphore = testing::OpenSemaphore(*platform.env().sync, name.c_str(), 0, 1);
  ::umask(old_mask);
  ASSERT_TRUE(semaphore);
  struct stat st;
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(::geteuid(), st.st_uid);
  EXPECT_TRUE(semaphore->Release(1).ok());

  for (const wchar_t* bad : {L"a/b", L"..", L".", L".new-0123456789abcdef", L""}) {
    EXPECT_EQ("", NamedObjectPath(directory, bad));
  }
  EXPECT_EQ(nullptr, testing::OpenSemaphore(*platform.env().sync, L"../x", 0, 1));
}

TEST_F(LinuxSemaphoreTest, RefusesAnObjectThatAnotherUserOwnsOrCouldOpen) {
  struct Case {
    const char* what;
    bool needs_root;
    void (*plant)(const std::string& path, const std::string& dir);
    void (*restore)(const std::string& path);
  };
  const Case cases[] = {
      {"group may read", false, [](const std::string& p, const std::string&) { ::chmod(p.c_str(), 0640); },
       [](const std::string& p) { ::chmod(p.c_str(), 0600); }},
      {"others may write", false, [](const std::string& p, const std::string&) { ::chmod(p.c_str(), 0606); },
       [](const std::string& p) { ::chmod(p.c_str(), 0600); }},
      {"another user owns it", true,
       [](const std::string& p, const std::string&) { ASSERT_EQ(0, ::chown(p.c_str(), 65534, 65534)); },
       [](const std::string& p) { ASSERT_EQ(0, ::chown(p.c_str(), ::geteuid(), ::getegid())); }},
      {"a link stands under the name", false,
       [](const std::string& p, const std::string& dir) {
         std::string real = dir + "/elsewhere";
         ASSERT_EQ(0, ::rename(p.c_str(), real.c_str()));
         ASSERT_EQ(0, ::symlink(real.c_str(), p.c_str()));
       },
       [](const std::string& p) {
         std::string real = p.substr(0, p.rfind('/')) + "/elsewhere";
         ::unlink(p.c_str());
         ASSERT_EQ(0, ::rename(real.c_str(), p.c_str()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    // Held all along, so that the unit it was made with stays.
    auto made = testing::OpenSemaphore(sync_, kName, 1, 5);
    ASSERT_TRUE(made);
    c.plant(Path(), dir_.path());
    Status status;
    EXPECT_EQ(nullptr, testing::OpenSemaphore(sync_, kName, 0, 5, &status));
    EXPECT_EQ(kErrorAccessDenied, status.code());
    c.restore(Path());
    // The planted object was neither used nor replaced.
    auto again = testing::OpenSemaphore(sync_, kName, 0, 5);
    ASSERT_TRUE(again);
    EXPECT_EQ(0u, testing::WaitOne(sync_, *again, 0));
    EXPECT_EQ(kWaitTimeout, testing::WaitOne(sync_, *again, 0));
    again.reset();
    made.reset();
    ::unlink(Path().c_str());
  }
}

TEST_F(LinuxSemaphoreTest, RefusesAFileThatHoldsNoSemaphore) {
  {
    std::ofstream junk(Path());
    junk << std::string(64, 'x');
  }
  ::chmod(Path().c_str(), 0600);
  Status status;
  EXPECT_EQ(nullptr, testing::OpenSemaphore(sync_, kName, 0, 5, &status));
  EXPECT_EQ(kErrorInvalidHandle, status.code());
}

// Goal: the system, not the holder, ends a holding, so a holder killed
// without a chance to close counts as gone, and one that lives on (here a
// child blocked on a pipe) keeps the object for the next opener.
TEST_F(LinuxSemaphoreTest, AKilledHolderCountsAsGoneAndALiveOneKeepsTheUnits) {
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "the holder was killed" : "the holder lives");
    int hold[2];
    ASSERT_EQ(0, ::pipe(hold));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto semaphore = testing::OpenSemaphore(sync_, kName, 0, 5);
      if (!semaphore || !semaphore->Release(2).ok()) ::_exit(1);
      ::close(hold[0]);
      ::close(hold[1]);  // says the units are in place
      if (killed) ::raise(SIGKILL);
      ::pause();  // holds until killed
      ::_exit(0);
    }
    ::close(hold[1]);
    char byte;
    ASSERT_EQ(0, ::read(hold[0], &byte, 1));
    ::close(hold[0]);
    int status = 0;
    if (killed) {
      ASSERT_EQ(child, ::waitpid(child, &status, 0));
      ASSERT_TRUE(WIFSIGNALED(status));
    }
    auto semaphore = testing::OpenSemaphore(sync_, kName, 1, 5);
    ASSERT_TRUE(semaphore);
    int units = 0;
    while (TakeWithin(sync_, *semaphore, 0)) ++units;
    EXPECT_EQ(killed ? 1 : 2, units);
    if (!killed) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(child, ::waitpid(child, &status, 0));
    }
    semaphore.reset();
  }
}

}  // namespace
}  // namespace wanmeter::platform::linux_backend

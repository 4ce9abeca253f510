// The tray's lock over its data directory, on real files: what a second
// holder hears, and what stands at the lock file's name that is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "host/tray/tray_lock.h"
#include "tests/module/abi_host.h"

namespace wanmeter {
namespace {

using host::TrayLock;
using testing::TempDir;

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// TrayLock::Take, with what it says in `problem`.
bool Take(TrayLock& lock, const std::string& directory, std::string* problem) {
  const host::Result<> taken = lock.Take(directory);
  *problem = taken.error();
  return taken.ok();
}

TEST(TrayLockTest, OneHolderAtATimeAndTheSecondHearsTheFirstsProcess) {
  TempDir dir;
  const std::string path = dir.path() + "/" + host::kTrayLockFileName;
  // The file that a killed tray left, with its process id, blocks nobody.
  std::ofstream(path) << "999999\n";
  std::string problem;
  {
    TrayLock first;
    ASSERT_TRUE(Take(first, dir.path(), &problem)) << problem;
    EXPECT_EQ(Read(path), std::to_string(::getpid()) + "\n");

    TrayLock second;  // a lock of its own file description, as another tray has
    EXPECT_FALSE(Take(second, dir.path(), &problem));
    EXPECT_EQ(problem, "a tray already meters the files in " + dir.path() + " (process " +
                           std::to_string(::getpid()) +
                           "); stop it first, or give this one another module with --module");
  }
  TrayLock after;
  EXPECT_TRUE(Take(after, dir.path(), &problem)) << "the lock outlived its holder: " << problem;
}

TEST(TrayLockTest, RefusesWhatIsNoRegularFileAtTheLockFilesName) {
  struct Case {
    const char* what;
    void (*plant)(const std::string& path);
    const char* said;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, "Is a directory"},
      {"a symbolic link", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); },
       "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.path() + "/" + host::kTrayLockFileName;
    c.plant(path);
    TrayLock lock;
    std::string problem;
    EXPECT_FALSE(Take(lock, dir.path(), &problem));
    EXPECT_NE(problem.find(path), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "what stood there was replaced";
    ::unlink(path.c_str());
    ::rmdir(path.c_str());
  }
}

}  // namespace
}  // namespace wanmeter

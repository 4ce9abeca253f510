/*
 * Hands tests the sys, proc and run folders of a machine, either straight from the fixtures or
 * from a temporary copy whose lifetime is tied to a MachineCopy object.
 */
#include "tests/platform/linux/net/machine_tree.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace wanmeter::testing {

namespace fs = std::filesystem;

platform::linux_backend::SystemRoots FixtureRoots(const std::string& name) {
  fs::path base = fs::path(WANMETER_SYSFS_FIXTURES) / name;
  return {(base / "sys").string(), (base / "proc").string(), (base / "run").string()};
}

MachineCopy::MachineCopy(const std::string& fixture) {
  // mkdtemp replaces the X's in place, so the string must be writable and holds the real folder
  // name afterwards.
  std::string pattern = (fs::temp_directory_path() / "wanmeter-machine-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
  if (fixture.empty()) {
    for (const char* root : {"sys/class", "proc", "run"}) {
      fs::create_directories(dir_ / root);
    }
  } else {
    // Links are copied as links, not followed, so the copy keeps the tree's link structure.
    fs::copy(fs::path(WANMETER_SYSFS_FIXTURES) / fixture, dir_,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  roots_ = {(dir_ / "sys").string(), (dir_ / "proc").string(), (dir_ / "run").string()};
}

MachineCopy::~MachineCopy() {
  // Taking an error code keeps a failed clean-up from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void MachineCopy::Write(const std::string& rel, const std::string& text) const {
  fs::create_directories((dir_ / rel).parent_path());
  std::ofstream out(dir_ / rel, std::ios::trunc);
  out << text << '\n';
}

void MachineCopy::Remove(const std::string& rel) const { fs::remove_all(dir_ / rel); }

void MachineCopy::Rename(const std::string& from, const std::string& to) const {
  fs::rename(dir_ / from, dir_ / to);
}

}  // namespace wanmeter::testing

// Machine trees for the Linux network services: the checked-in fixtures,
// and writable copies of them that a test changes.
#pragma once

#include <filesystem>
#include <string>

#include "platform/linux/sysfs.h"

namespace wanmeter::testing {

// The roots of the checked-in machine `name` (dialup_3g, lte_qmi, laptop,
// vm_virtio).
platform::linux_backend::SystemRoots FixtureRoots(const std::string& name);

// A private copy of a fixture machine (or an empty machine) in a temporary
// directory, removed when the object goes.
class MachineCopy {
 public:
  // `fixture` empty: a machine with nothing but empty sys, proc and run.
  explicit MachineCopy(const std::string& fixture);
  ~MachineCopy();
  MachineCopy(const MachineCopy&) = delete;
  MachineCopy& operator=(const MachineCopy&) = delete;

  const platform::linux_backend::SystemRoots& roots() const { return roots_; }
  std::filesystem::path path(const std::string& rel) const { return dir_ / rel; }
  // Writes `text` (and a newline) to the file at `rel`, creating folders.
  void Write(const std::string& rel, const std::string& text) const;
  void Remove(const std::string& rel) const;
  // Renames within the tree.
  void Rename(const std::string& from, const std::string& to) const;

 private:
  std::filesystem::path dir_;
  platform::linux_backend::SystemRoots roots_;
};

}  // namespace wanmeter::testing

#include "tests/linux_net/machine_tree.h"

#include <stdlib.h>

#include <linux/if.h>

#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

namespace wanmeter::testing {

namespace fs = std::filesystem;
namespace lb = platform::linux_backend;

namespace {

std::uint8_t OperState(const std::string& text) {
  static const std::map<std::string, std::uint8_t> states = {
      {"unknown", IF_OPER_UNKNOWN},
      {"notpresent", IF_OPER_NOTPRESENT},
      {"down", IF_OPER_DOWN},
      {"lowerlayerdown", IF_OPER_LOWERLAYERDOWN},
      {"testing", IF_OPER_TESTING},
      {"dormant", IF_OPER_DORMANT},
      {"up", IF_OPER_UP}};
  auto it = states.find(text);
  return it == states.end() ? std::uint8_t{IF_OPER_UNKNOWN} : it->second;
}

class TreeLinkTable : public lb::LinkTable {
 public:
  explicit TreeLinkTable(lb::SystemRoots roots) : roots_(std::move(roots)) {}

  int Read(const std::uint32_t* indices, std::size_t count,
           lb::LinkState* states, bool* found) override {
    std::vector<std::string> names;
    const std::string net = roots_.sys + "/class/net";
    int error = lb::ListDirectory(net, &names);
    for (std::size_t i = 0; i < count; ++i) found[i] = false;
    if (error != 0) return error;
    for (const std::string& name : names) {
      const std::string dir = net + "/" + name;
      std::uint64_t index = 0, type = 0, flags = 0, rx = 0, tx = 0;
      if (lb::ReadNumber(dir + "/ifindex", &index) != 0 ||
          lb::ReadNumber(dir + "/type", &type) != 0 ||
          lb::ReadNumber(dir + "/statistics/rx_bytes", &rx) != 0 ||
          lb::ReadNumber(dir + "/statistics/tx_bytes", &tx) != 0) {
        continue;
      }
      lb::ReadNumber(dir + "/flags", &flags);
      std::string operstate;
      lb::ReadAttribute(dir + "/operstate", &operstate);
      for (std::size_t i = 0; i < count; ++i) {
        if (indices[i] != index) continue;
        lb::LinkState& s = states[i];
        s = lb::LinkState{};
        s.index = static_cast<std::uint32_t>(index);
        s.link_type = static_cast<std::uint32_t>(type);
        s.flags = static_cast<std::uint32_t>(flags);
        s.operstate = OperState(operstate);
        std::strncpy(s.name, name.c_str(), sizeof s.name - 1);
        s.rx_bytes = rx;
        s.tx_bytes = tx;
        found[i] = true;
      }
    }
    return 0;
  }

 private:
  lb::SystemRoots roots_;
};

}  // namespace

std::unique_ptr<lb::LinkTable> TreeLinks(const lb::SystemRoots& roots) {
  return std::make_unique<TreeLinkTable>(roots);
}

platform::linux_backend::SystemRoots FixtureRoots(const std::string& name) {
  fs::path base = fs::path(WANMETER_SYSFS_FIXTURES) / name;
  return {(base / "sys").string(), (base / "proc").string(),
          (base / "run").string()};
}

MachineCopy::MachineCopy(const std::string& fixture) {
  std::string pattern =
      (fs::temp_directory_path() / "wanmeter-machine-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  dir_ = pattern;
  if (fixture.empty()) {
    for (const char* root : {"sys/class", "proc", "run"}) {
      fs::create_directories(dir_ / root);
    }
  } else {
    fs::copy(fs::path(WANMETER_SYSFS_FIXTURES) / fixture, dir_,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  roots_ = {(dir_ / "sys").string(), (dir_ / "proc").string(),
            (dir_ / "run").string()};
}

MachineCopy::~MachineCopy() {
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

void MachineCopy::Write(const std::string& rel, const std::string& text) const {
  fs::create_directories((dir_ / rel).parent_path());
  std::ofstream out(dir_ / rel, std::ios::trunc);
  out << text << '\n';
}

void MachineCopy::Remove(const std::string& rel) const {
  fs::remove_all(dir_ / rel);
}

void MachineCopy::Rename(const std::string& from, const std::string& to) const {
  fs::rename(dir_ / from, dir_ / to);
}

}  // namespace wanmeter::testing

// The file contract of the seam on this machine's real files.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/linux/platform.h"
#include "tests/platform/files_contract.h"
#include "tests/helpers/test_util.h"

namespace wanmeter::testing {
namespace {

std::string Narrow(const std::wstring& path) { return std::string(path.begin(), path.end()); }

struct LinuxBackend : FilesBackend {
  platform::linux_backend::LinuxPlatform platform;
  TempDir dir;
  // TempDir removes files only; a test may leave a directory behind.
  ~LinuxBackend() override {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), error)) {
      std::filesystem::remove_all(entry.path(), error);
    }
  }
  platform::FileSystem& files() override { return *platform.env().files; }
  std::wstring Dir() override { return dir.wpath(); }
  wchar_t Separator() override { return L'/'; }
  void PutFile(const std::wstring& path, const std::string& text) override {
    std::ofstream(Narrow(path), std::ios::binary) << text;
  }
  void MakeDirectory(const std::wstring& path) override { std::filesystem::create_directory(Narrow(path)); }
  std::vector<std::wstring> List() override {
    std::vector<std::wstring> names;
    for (const std::string& name : dir.List()) names.emplace_back(name.begin(), name.end());
    std::sort(names.begin(), names.end());
    return names;
  }
};

INSTANTIATE_TEST_SUITE_P(Linux, FilesContractTest, ::testing::Values(FilesBackendFactory([] {
                           return std::unique_ptr<FilesBackend>(new LinuxBackend);
                         })));

}  // namespace
}  // namespace wanmeter::testing

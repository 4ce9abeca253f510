// The file contract of the seam on the real Windows files.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/win32/platform.h"
#include "tests/files_contract.h"
#include "tests/test_util.h"

namespace wanmeter::testing {
namespace {

struct Win32Backend : FilesBackend {
  platform::win32_backend::Win32Platform platform;
  TempDir dir;
  platform::FileSystem& files() override { return *platform.env().files; }
  std::wstring Dir() override { return dir.wpath(); }
  wchar_t Separator() override { return L'\\'; }
  void PutFile(const std::wstring& path, const std::string& text) override {
    std::ofstream(std::filesystem::path(path), std::ios::binary) << text;
  }
  void MakeDirectory(const std::wstring& path) override {
    std::filesystem::create_directory(std::filesystem::path(path));
  }
  std::vector<std::wstring> List() override {
    std::vector<std::wstring> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path(), error)) {
      names.push_back(entry.path().filename().wstring());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

INSTANTIATE_TEST_SUITE_P(Win32, FilesContractTest,
                         ::testing::Values(FilesBackendFactory(
                             [] { return std::unique_ptr<FilesBackend>(new Win32Backend); })));

}  // namespace
}  // namespace wanmeter::testing

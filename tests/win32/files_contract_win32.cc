// The file contract of the seam on the real Windows files, and what only the
// Windows backend does with a path.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/win32/platform.h"
#include "tests/platform/files_contract.h"
#include "tests/helpers/test_util.h"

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

INSTANTIATE_TEST_SUITE_P(Win32, FilesContractTest, ::testing::Values(FilesBackendFactory([] {
                           return std::unique_ptr<FilesBackend>(new Win32Backend);
                         })));

// The system's join knows the system's path limit, which Linux does not
// have: there a join is only cut to the buffer (FilesContractTest).
TEST(Win32Files, AJoinPastTheSystemLimitGivesNoPath) {
  // A cut name would point at another file; the system's join gives none.
  platform::win32_backend::Win32Platform platform;
  const std::wstring long_dir = L"C:\\" + std::wstring(250, L'd');
  wchar_t out[300];
  platform.env().files->JoinPath(out, 300, long_dir.c_str(), L"netmonmbtoday.dat");
  EXPECT_EQ(std::wstring(out), L"");
  platform.env().files->JoinPath(out, 300, L"C:\\apps\\suite", L"netmonmbtoday.dat");
  EXPECT_EQ(std::wstring(out), L"C:\\apps\\suite\\netmonmbtoday.dat");
}

}  // namespace
}  // namespace wanmeter::testing

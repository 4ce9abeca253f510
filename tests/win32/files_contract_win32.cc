// The file contract of the seam on the real Windows files.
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
};

INSTANTIATE_TEST_SUITE_P(Win32, FilesContractTest,
                         ::testing::Values(FilesBackendFactory(
                             [] { return std::unique_ptr<FilesBackend>(new Win32Backend); })));

}  // namespace
}  // namespace wanmeter::testing

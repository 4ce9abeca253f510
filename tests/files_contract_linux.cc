// The file contract of the seam on this machine's real files.
#include "platform/linux/platform.h"
#include "tests/files_contract.h"
#include "tests/test_util.h"

namespace wanmeter::testing {
namespace {

struct LinuxBackend : FilesBackend {
  platform::linux_backend::LinuxPlatform platform;
  TempDir dir;
  platform::FileSystem& files() override { return *platform.env().files; }
  std::wstring Dir() override { return dir.wpath(); }
  wchar_t Separator() override { return L'/'; }
};

INSTANTIATE_TEST_SUITE_P(Linux, FilesContractTest,
                         ::testing::Values(FilesBackendFactory(
                             [] { return std::unique_ptr<FilesBackend>(new LinuxBackend); })));

}  // namespace
}  // namespace wanmeter::testing

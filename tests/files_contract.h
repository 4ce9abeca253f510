// The file contract of the seam, written once. files_contract_test.cc holds
// the tests and runs them on the simulated machine; each native backend that
// can run on the build's system instantiates them in a file of its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/files.h"

namespace wanmeter::testing {

struct FilesBackend {
  virtual ~FilesBackend() = default;
  virtual platform::FileSystem& files() = 0;
  // A directory of the backend's own in which the test may make files.
  virtual std::wstring Dir() = 0;
  // The separator that the backend's JoinPath puts between names.
  virtual wchar_t Separator() = 0;
};

using FilesBackendFactory = std::function<std::unique_ptr<FilesBackend>()>;

class FilesContractTest : public ::testing::TestWithParam<FilesBackendFactory> {
 protected:
  void SetUp() override;

  platform::FileSystem& fs() { return backend_->files(); }
  platform::ErrorCode Save(const std::string& text);
  std::string Load();

  std::unique_ptr<FilesBackend> backend_;
  std::wstring path_;
};

}  // namespace wanmeter::testing

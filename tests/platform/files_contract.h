// The file contract of the seam, written once. files_contract_test.cc holds
// the tests and runs them on the simulated machine; each native backend that
// can run on the build's system instantiates them in a file of its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace wanmeter::testing {

struct FilesBackend {
  virtual ~FilesBackend() = default;
  virtual platform::FileSystem& files() = 0;
  // A directory of the backend's own in which the test may make files.
  virtual std::wstring Dir() = 0;
  // The separator that the backend's JoinPath puts between names.
  virtual wchar_t Separator() = 0;
  // Puts a file holding `text` at `path`, as another program would, and
  // closes it again: a file that nobody holds.
  virtual void PutFile(const std::wstring& path, const std::string& text) = 0;
  // Makes a directory at `path`: something there that is no regular file.
  virtual void MakeDirectory(const std::wstring& path) = 0;
  // The names of everything in Dir(), in order.
  virtual std::vector<std::wstring> List() = 0;
};

using FilesBackendFactory = std::function<std::unique_ptr<FilesBackend>()>;

class FilesContractTest : public ::testing::TestWithParam<FilesBackendFactory> {
 protected:
  void SetUp() override;

  platform::FileSystem& fs() { return backend_->files(); }
  platform::ErrorCode Save(const std::string& text);
  std::string Load() { return Load(path_); }
  std::string Load(const std::wstring& path);
  // A name beside the test's file.
  std::wstring Beside(const std::wstring& name) { return backend_->Dir() + backend_->Separator() + name; }

  std::unique_ptr<FilesBackend> backend_;
  std::wstring path_;
};

}  // namespace wanmeter::testing

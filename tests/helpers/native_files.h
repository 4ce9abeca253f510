// The data files on the real files of the system that runs the tests, for
// the tests that meet them there: native_files_test.cc on both systems, and
// what only one system can show (linux_files_test.cc).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/data_file.h"
#include "tests/helpers/native_platform.h"
#include "tests/helpers/test_util.h"

namespace wanmeter::testing {

class NativeFilesTest : public ::testing::Test {
 protected:
  NativeFilesTest() : native_(MakeNativePlatform()) {}
  const platform::Env& env() { return native_->env(); }

  // Saves `text` as a data file's payload at `path`; 1, or 0 on failure.
  int Write(const std::wstring& path, const std::string& text) {
    const std::uint8_t key = 0x11;
    return WriteDataFile(env(), path.c_str(), reinterpret_cast<const std::uint8_t*>(text.data()),
                         static_cast<std::uint32_t>(text.size()), &key)
                   .ok()
               ? 1
               : 0;
  }

  // The payload of the data file at `path`, or "<error N>" with the reason.
  std::string Read(const std::wstring& path) {
    DataFileImage image;
    const platform::Status status = ReadDataFile(env(), &image, path.c_str());
    if (!status.ok()) return "<error " + std::to_string(status.code()) + ">";
    return std::string(reinterpret_cast<const char*>(image.payload()), image.payload_length());
  }

  // The path that another process is given; both systems take '/'.
  std::string Native(const char* name) { return dir_.path() + "/" + name; }

  std::unique_ptr<NativePlatform> native_;
  TempDir dir_;
};

}  // namespace wanmeter::testing

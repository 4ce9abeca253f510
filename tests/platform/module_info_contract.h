// The contract of what the module knows of itself and of its host process,
// written once in module_info_contract_test.cc; each backend's file runs it
// (backends.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/backends.h"

namespace wanmeter::platform {

class ModuleInfoContract : public testing::KernelContract {
 protected:
  ModuleInfo& module() { return backend_->module(); }
  // The module's file name as a buffer of `capacity` characters, filled
  // with '?' beforehand, holds it.
  std::wstring ModuleFileName(std::uint32_t capacity = 4096) {
    std::wstring buffer(capacity, L'?');
    module().ModuleFileName(buffer.data(), capacity);
    return buffer.c_str();
  }
};

}  // namespace wanmeter::platform

// The contract of the seam's threads, written once in
// threads_contract_test.cc; each backend's file runs it (backends.h).
#pragma once

#include <gtest/gtest.h>

#include "tests/platform/backends.h"

namespace wanmeter::platform {

class ThreadsContract : public testing::KernelContract {
 protected:
  Threads& threads() { return backend_->threads(); }
  Sync& sync() { return backend_->sync(); }
};

}  // namespace wanmeter::platform

// The contract of the seam's events, named semaphores, waits and threads,
// written once. sync_contract_test.cc holds the tests and runs them on the
// simulated machine; a native backend that keeps the contract instantiates
// them in a file of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/notify/backends.h"

namespace wanmeter::platform {

class SyncContract : public ::testing::TestWithParam<testing::SyncBackendKind> {
 protected:
  void SetUp() override { backend_ = GetParam().make(); }
  Sync& sync() { return backend_->sync(); }
  // Takes units without waiting until none is left; how many it took.
  int Drain(Waitable& object) {
    int taken = 0;
    while (taken < 100 && sync().WaitForOne(object, 0) == 0) ++taken;
    return taken;
  }

  std::unique_ptr<testing::SyncBackend> backend_;
};

}  // namespace wanmeter::platform

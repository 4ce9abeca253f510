// The contract of the seam's events, named semaphores and waits, written
// once in sync_contract_test.cc: SyncContract on every backend, and
// SyncBetweenProcesses on the backends whose objects meet other processes
// (Linux, Windows). Each backend's file instantiates them (backends.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/platform/backends.h"

namespace wanmeter::platform {

class SyncContract : public testing::KernelContract {
 protected:
  Sync& sync() { return backend_->sync(); }
  // The test's names for the flush handshake's two semaphores.
  std::wstring Name() { return backend_->Name(L"SDB{C02C1222-177D-4871-A7B2-87FF96AD4A09}"); }
  std::wstring OtherName() { return backend_->Name(L"SDE{70C2C39D-A9E5-497f-B9B7-1762274F2111}"); }
  // Takes units without waiting until none is left; how many it took.
  int Drain(Waitable& object) {
    int taken = 0;
    while (taken < 100 && TakeWithin(sync(), object, 0)) ++taken;
    return taken;
  }
};

class SyncBetweenProcesses : public SyncContract {};

}  // namespace wanmeter::platform

#include "notify/notify_cb.h"

namespace wanmeter {

CNotifyCbI::CNotifyCbI(platform::Threads* threads) : threads_(threads) {}

CNotifyCbI::~CNotifyCbI() { WaitForDispatch(); }

void CNotifyCbI::OnNotify() {
  std::lock_guard<std::mutex> hold(dispatch_lock_);
  if (dispatch_thread_ != nullptr || threads_ == nullptr) return;
  // The lock is held until the handle is stored, so the thread cannot reach
  // its clean-up before the field holds it.
  threads_->Start(&CNotifyCbI::DispatchMain, this, &dispatch_thread_);
}

void CNotifyCbI::DispatchMain(void* raw) {
  auto* self = static_cast<CNotifyCbI*>(raw);
  self->NotifyWork();
  std::lock_guard<std::mutex> hold(self->dispatch_lock_);
  // The thread closes its own handle; it goes on to its end unjoined.
  self->dispatch_thread_.reset();
  self->dispatch_ended_.notify_all();
}

bool CNotifyCbI::dispatching() {
  std::lock_guard<std::mutex> hold(dispatch_lock_);
  return dispatch_thread_ != nullptr;
}

void CNotifyCbI::WaitForDispatch() {
  std::unique_lock<std::mutex> hold(dispatch_lock_);
  dispatch_ended_.wait(hold, [this] { return dispatch_thread_ == nullptr; });
}

}  // namespace wanmeter

#include "platform/linux/threads.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/linux/files.h"
#include "platform/sync.h"

namespace wanmeter::platform::linux_backend {

namespace {

// Shared by the thread and its handle; the last of the two frees it.
struct ThreadState {
  void (*body)(void*) = nullptr;
  void* argument = nullptr;
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;
  std::atomic<int> holders{2};

  void Drop() {
    if (holders.fetch_sub(1) == 1) delete this;
  }
};

void* Trampoline(void* raw) {
  auto* state = static_cast<ThreadState*>(raw);
  state->body(state->argument);
  {
    std::lock_guard<std::mutex> hold(state->mutex);
    state->ended = true;
    state->ended_changed.notify_all();
  }
  state->Drop();
  return nullptr;
}

class LinuxThread : public Thread {
 public:
  LinuxThread(pthread_t thread, ThreadState* state)
      : thread_(thread), state_(state) {}
  ~LinuxThread() override {
    if (!joined_) ::pthread_detach(thread_);
    state_->Drop();
  }

  bool Join(std::uint32_t timeout_ms) override {
    if (joined_) return true;
    {
      std::unique_lock<std::mutex> hold(state_->mutex);
      auto ended = [this] { return state_->ended; };
      if (timeout_ms == kInfinite) {
        state_->ended_changed.wait(hold, ended);
      } else if (!state_->ended_changed.wait_for(
                     hold, std::chrono::milliseconds(timeout_ms), ended)) {
        return false;
      }
    }
    joined_ = ::pthread_join(thread_, nullptr) == 0;
    return joined_;
  }

 private:
  pthread_t thread_;
  ThreadState* state_;
  bool joined_ = false;
};

}  // namespace

Status LinuxThreads::Start(void (*body)(void*), void* argument,
                           std::unique_ptr<Thread>* started) {
  started->reset();
  // Everything is allocated before the thread runs, so nothing fails after.
  auto* state = new (std::nothrow) ThreadState;
  auto* handle = static_cast<LinuxThread*>(
      ::operator new(sizeof(LinuxThread), std::nothrow));
  if (state == nullptr || handle == nullptr) {
    delete state;
    ::operator delete(handle);
    return Status(kErrorNotEnoughMemory);
  }
  state->body = body;
  state->argument = argument;
  pthread_t thread;
  int rc = ::pthread_create(&thread, nullptr, &Trampoline, state);
  if (rc != 0) {
    delete state;
    ::operator delete(handle);
    return Status(rc == EAGAIN ? kErrorNotEnoughMemory : TranslateErrno(rc),
                  rc);
  }
  started->reset(new (handle) LinuxThread(thread, state));
  return Status::Ok();
}

}  // namespace wanmeter::platform::linux_backend

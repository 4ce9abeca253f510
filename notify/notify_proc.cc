#include "notify/notify_proc.h"

#include <algorithm>
#include <cwchar>
#include <new>

#include "platform/ascii.h"

namespace wanmeter {

using platform::Event;
using platform::kErrorIoPending;
using platform::kErrorSuccess;
using platform::kInfinite;
using platform::kWaitFailed;
using platform::kWaitTimeout;
using platform::Waitable;

namespace {

// Whether the host's command line holds `part`, ASCII letters compared
// without case; a command line the module cannot tell holds nothing.
bool CommandLineHolds(const wchar_t* command_line, const wchar_t* part) {
  return command_line != nullptr &&
         platform::ContainsNoCase(command_line, std::wcslen(command_line), part,
                                  std::wcslen(part));
}

// Whether `timeout_ms` passed with the stop event unset; a set stop and a
// failed wait both end the notifier's work.
bool TimedOut(platform::Sync& sync, Event& stop, std::uint32_t timeout_ms) {
  std::uint32_t signalled = kWaitFailed;
  return sync.WaitForOne(stop, timeout_ms, &signalled).ok() &&
         signalled == kWaitTimeout;
}

}  // namespace

CNotifyProc::CNotifyProc(const platform::Env& env) : env_(env) {}

CNotifyProc::~CNotifyProc() {
  if (run_ != nullptr) {
    // Never stopped: stopping here, and waiting, keeps the thread off the
    // freed notifier. The start's SocketsStartup gets its cleanup.
    run_->stop->Set();
    if (run_->thread != nullptr) run_->thread->Join(kInfinite);
    delete run_;
    run_ = nullptr;
    env_.address_changes->SocketsCleanup();
  }
  ReapRetired(true);
}

CNotifyProc* CNotifyProc::Create(const platform::Env& env) {
  if (env.memory == nullptr || env.sync == nullptr || env.threads == nullptr ||
      env.module == nullptr || env.address_changes == nullptr) {
    return nullptr;
  }
  void* place = env.memory->Allocate(sizeof(CNotifyProc));
  if (place == nullptr) return nullptr;
  return new (place) CNotifyProc(env);
}

bool CNotifyProc::Accepts(const CNotifyProc& notifier,
                          const platform::Env& env) {
  const platform::Env& own = notifier.env_;
  return own.memory == env.memory && own.sync == env.sync &&
         own.threads == env.threads && own.module == env.module &&
         own.address_changes == env.address_changes;
}

void CNotifyProc::Destroy(CNotifyProc* notifier) {
  platform::Memory* memory = notifier->env_.memory;
  notifier->~CNotifyProc();
  memory->Free(notifier);
}

std::vector<CNotifyCb*> CNotifyProc::Observers() {
  std::lock_guard<platform::RecursiveLock> hold(observer_lock_);
  return observers_;
}

void CNotifyProc::ReapRetired(bool wait) {
  Run** link = &retired_;
  while (*link != nullptr) {
    Run* run = *link;
    if (run->thread->Join(wait ? kInfinite : 0)) {
      *link = run->next_retired;
      delete run;
    } else {
      link = &run->next_retired;
    }
  }
}

void CNotifyProc::ThreadMain(void* raw) {
  Run* run = static_cast<Run*>(raw);
  CNotifyProc& self = *run->notifier;
  platform::Sync& sync = *self.env_.sync;
  // The stop event of this run, not the notifier's field: a later start may
  // have put another run there while this thread finishes a handler.
  Event& stop = *run->stop;

  const wchar_t* command_line = self.env_.module->CommandLine();
  if (CommandLineHolds(command_line, kStartSwitch) &&
      !TimedOut(sync, stop, kStartDelayMs)) {
    return;
  }
  std::unique_ptr<Event> change;
  if (!sync.MakeEvent(false, false, &change).ok()) return;
  std::unique_ptr<Event> first_pass;
  if (!sync.MakeEvent(false, true, &first_pass).ok()) return;

  // Declared after the events it points to, so it goes (and is cancelled)
  // before them.
  std::unique_ptr<platform::AddressChangeRequest> request;
  for (;;) {
    platform::ErrorCode code =
        self.env_.address_changes->RequestNotification(*change, &request)
            .code();
    if (code != kErrorSuccess && code != kErrorIoPending) break;
    Waitable* objects[] = {&stop, change.get(), first_pass.get()};
    std::uint32_t woke = kWaitFailed;
    if (!sync.WaitForAny(objects, 3, kInfinite, &woke).ok()) break;
    if (woke != 1 && woke != 2) break;  // the stop
    self.RunPass(stop);
  }
}

void CNotifyProc::RunPass(Event& stop) {
  std::lock_guard<platform::RecursiveLock> hold(observer_lock_);
  // By index, the size read afresh: a handler on this thread may change the
  // list under the re-entrant lock.
  for (std::size_t i = 0; i < observers_.size(); ++i) {
    if (!TimedOut(*env_.sync, stop, kObserverPauseMs)) return;
    observers_[i]->OnNotify();
  }
}

CNotifyProc* AcquireNotifyProc(const platform::Env& env) {
  return CSingleton<CNotifyProc>::Acquire(env);
}

int ReleaseNotifyProc() { return CSingleton<CNotifyProc>::Release(); }

platform::Status StartNotifyThread(CNotifyProc* notifier) {
  using platform::Status;
  if (notifier == nullptr) return Status(platform::kErrorInvalidParameter);
  notifier->ReapRetired(false);
  if (notifier->run_ != nullptr) {
    StopNotifyThread(notifier);
    return Status(platform::kErrorAlreadyExists);
  }
  platform::AddressChanges& changes = *notifier->env_.address_changes;
  changes.SocketsStartup();
  CNotifyProc::Run* run = new (std::nothrow) CNotifyProc::Run;
  const Status made =
      run == nullptr ? Status(platform::kErrorNotEnoughMemory)
                     : notifier->env_.sync->MakeEvent(true, false, &run->stop);
  if (!made.ok()) {
    delete run;
    changes.SocketsCleanup();
    return made;
  }
  run->notifier = notifier;
  notifier->run_ = run;
  const Status started = notifier->env_.threads->Start(
      &CNotifyProc::ThreadMain, run, &run->thread);
  if (!started.ok()) StopNotifyThread(notifier);
  return started;
}

void StopNotifyThread(CNotifyProc* notifier) {
  if (notifier == nullptr || notifier->run_ == nullptr) return;
  CNotifyProc::Run* run = notifier->run_;
  notifier->run_ = nullptr;
  if (run->thread != nullptr) {
    run->stop->Set();
    if (!run->thread->Join(kStopWaitMs)) {
      // Still inside a handler: the thread keeps its stop event and the
      // notifier until it ends; the destructor waits for it.
      run->next_retired = notifier->retired_;
      notifier->retired_ = run;
      run = nullptr;
    }
  }
  delete run;
  notifier->env_.address_changes->SocketsCleanup();
}

int AddObserver(CNotifyProc* notifier, CNotifyCb* observer) {
  if (notifier == nullptr) return 0;
  std::lock_guard<platform::RecursiveLock> hold(notifier->observer_lock_);
  try {
    notifier->observers_.push_back(observer);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void RemoveObserver(CNotifyProc* notifier, CNotifyCb* observer) {
  if (notifier == nullptr) return;
  std::lock_guard<platform::RecursiveLock> hold(notifier->observer_lock_);
  auto& list = notifier->observers_;
  list.erase(std::remove(list.begin(), list.end(), observer), list.end());
}

}  // namespace wanmeter

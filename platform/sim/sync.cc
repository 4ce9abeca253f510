/*
 * Implements waits, events and semaphores on one shared list of blocked waiters guarded by the
 * kernel's mutex. Handles made by SimSync carry a shared kernel object, and SimSync unwraps them
 * before passing a wait to the kernel. A wait either takes an object at once or joins the list
 * until a signal or a clock step completes it. Whoever completes a waiter stores its result and
 * removes it from the list under the lock, so the list holds just the threads that are still
 * blocked.
 */
#include "platform/errors.h"
#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

namespace {

// What the kernel needs of an event or semaphore handle of this backend.
class SimHandle {
 public:
  explicit SimHandle(std::shared_ptr<SimObject> object)
      : object_(std::move(object)) {}
  // The virtual destructor makes the class polymorphic, which the dynamic_cast in WaitForAny
  // relies on.
  virtual ~SimHandle() = default;
  const std::shared_ptr<SimObject>& object() const { return object_; }

 private:
  std::shared_ptr<SimObject> object_;
};

class SimEvent : public Event, public SimHandle {
 public:
  SimEvent(SimKernel& kernel, std::shared_ptr<SimObject> object)
      : SimHandle(std::move(object)), kernel_(kernel) {}
  void Set() override { kernel_.SetEvent(object()); }
  void Reset() override { kernel_.ResetEvent(object()); }

 private:
  SimKernel& kernel_;
};

class SimSemaphore : public Semaphore, public SimHandle {
 public:
  SimSemaphore(SimKernel& kernel, std::shared_ptr<SimObject> object)
      : SimHandle(std::move(object)), kernel_(kernel) {}
  Status Release(std::int32_t count) override {
    return kernel_.ReleaseSemaphore(object(), count);
  }

 private:
  SimKernel& kernel_;
};

}  // namespace

bool SimFaultSwitch::Fire() {
  int left = fail_after_.load();
  while (left >= 0) {
    // Concurrent calls each claim a different value, since a failed exchange reloads `left` and
    // tries again. From 2, two calls return false as the count goes to 1 and 0, the third fires
    // and leaves -1, which disarms the switch.
    if (fail_after_.compare_exchange_weak(left, left - 1)) {
      if (left > 0) return false;
      ++fired_;
      return true;
    }
  }
  return false;
}

SimKernel::SimKernel(SimClock& clock) : clock_(clock) {}

bool SimKernel::TryTake(SimObject& object) {
  switch (object.kind) {
    case SimObject::Kind::kSemaphore:
      if (object.count == 0) return false;
      --object.count;
      return true;
    case SimObject::Kind::kEvent:
    case SimObject::Kind::kThreadEnd:
      if (!object.signaled) return false;
      // An auto-reset object releases one waiter per signal; a manual-reset one stays signalled
      // for the others.
      if (!object.manual_reset) object.signaled = false;
      return true;
  }
  return false;
}

bool SimKernel::TrySatisfy(Waiter& waiter) {
  // The lowest index wins when several objects are ready, and the rest are left untouched, so one
  // wait never uses up two signals.
  for (std::size_t i = 0; i < waiter.objects.size(); ++i) {
    if (TryTake(*waiter.objects[i])) {
      waiter.result = static_cast<std::uint32_t>(i);
      waiter.done = true;
      return true;
    }
  }
  return false;
}

void SimKernel::SatisfyWaiters() {
  bool any = false;
  // Oldest waiter first, as Wait appends to the end. The pass goes on after a success because a
  // manual-reset event or several semaphore units can release more than one waiter.
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (TrySatisfy(**it)) {
      it = waiters_.erase(it);
      any = true;
    } else {
      ++it;
    }
  }
  // Every blocked thread shares this condition variable, so all must wake and check their own
  // `done`; notify_one could wake the wrong one.
  if (any) changed_.notify_all();
}

Status SimKernel::Wait(const std::shared_ptr<SimObject>* objects,
                       std::uint32_t count, std::uint32_t timeout_ms,
                       std::uint32_t* signalled) {
  *signalled = kWaitFailed;
  if (objects == nullptr || count == 0 || count > kMaxWaitObjects) {
    return Status(kErrorInvalidParameter);
  }
  Waiter waiter;
  // These copies keep the objects alive while the thread is blocked, even if their handles are
  // destroyed meanwhile.
  waiter.objects.assign(objects, objects + count);
  for (const auto& object : waiter.objects) {
    if (object == nullptr) return Status(kErrorInvalidHandle);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // The objects are tried before the time-out is looked at, so a wait of 0 ms still takes an
  // object that is ready and reports kWaitTimeout otherwise.
  if (TrySatisfy(waiter) || timeout_ms == 0) {
    *signalled = waiter.done ? waiter.result : kWaitTimeout;
    return Status::Ok();
  }
  if (timeout_ms != kInfinite) {
    waiter.timed = true;
    // The deadline is read and the waiter listed under one hold of mutex_. TimeChanged needs the
    // same lock, so a clock step in between cannot miss this waiter.
    waiter.deadline = clock_.MonotonicMs() + timeout_ms;
  }
  // The list points into this stack frame. That is sound because `done` is set together with
  // removal from the list, before this function can return.
  waiters_.push_back(&waiter);
  changed_.notify_all();  // a test may be waiting for this thread to block
  changed_.wait(lock, [&waiter] { return waiter.done; });
  *signalled = waiter.result;
  return Status::Ok();
}

void SimKernel::SetEvent(const std::shared_ptr<SimObject>& object) {
  std::lock_guard<std::mutex> hold(mutex_);
  object->signaled = true;
  // A blocked waiter takes an auto-reset signal before this call returns, so a ResetEvent that
  // follows cannot take the wake-up back.
  SatisfyWaiters();
}

void SimKernel::ResetEvent(const std::shared_ptr<SimObject>& object) {
  std::lock_guard<std::mutex> hold(mutex_);
  object->signaled = false;
}

Status SimKernel::ReleaseSemaphore(const std::shared_ptr<SimObject>& object,
                                   std::int32_t count) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (count <= 0) return Status(kErrorInvalidParameter);
  // Subtracting from the maximum avoids the overflow that adding to the count could cause. With a
  // maximum of 5 and 4 units present, releasing 2 compares 4 with 3 and is refused with nothing
  // added.
  if (object->count > object->maximum - count) {
    return Status(kErrorTooManyPosts);
  }
  object->count += count;
  SatisfyWaiters();
  return Status::Ok();
}

std::shared_ptr<SimObject> SimKernel::NamedSemaphore(const std::wstring& name,
                                                     std::int32_t initial,
                                                     std::int32_t maximum) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The map holds weak pointers, so it does not keep a semaphore alive. While one lives, `initial`
  // and `maximum` are ignored and the existing object is shared.
  std::weak_ptr<SimObject>& slot = named_[name];
  std::shared_ptr<SimObject> object = slot.lock();
  if (object == nullptr) {
    object = std::make_shared<SimObject>();
    object->kind = SimObject::Kind::kSemaphore;
    object->count = initial;
    object->maximum = maximum;
    slot = object;
  }
  return object;
}

void SimKernel::TimeChanged() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::uint64_t now = clock_.MonotonicMs();
  bool any = false;
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    Waiter& waiter = **it;
    // No object needs checking here: signals are handed over as they happen, so a waiter still
    // listed had nothing to take.
    if (waiter.timed && waiter.deadline <= now) {
      waiter.result = kWaitTimeout;
      waiter.done = true;
      it = waiters_.erase(it);
      any = true;
    } else {
      ++it;
    }
  }
  if (any) changed_.notify_all();
}

int SimKernel::blocked() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<int>(waiters_.size());
}

bool SimKernel::WaitUntilBlocked(int count, std::uint32_t real_cap_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(real_cap_ms), [&] {
    return static_cast<int>(waiters_.size()) >= count;
  });
}

bool SimKernel::AdvanceToNextDeadline(std::uint64_t* moved_ms) {
  std::uint64_t step = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    bool found = false;
    std::uint64_t earliest = 0;
    for (const Waiter* waiter : waiters_) {
      if (waiter->timed && (!found || waiter->deadline < earliest)) {
        earliest = waiter->deadline;
        found = true;
      }
    }
    if (!found) return false;
    std::uint64_t now = clock_.MonotonicMs();
    // With the clock at 300 and deadlines at 500 and 800, the step is 200. A deadline already
    // reached gives 0 instead of wrapping round.
    step = earliest > now ? earliest - now : 0;
  }
  // The lock is released by now because the clock calls TimeChanged, which takes mutex_ itself;
  // holding it here would deadlock.
  clock_.Advance(step);
  if (moved_ms != nullptr) *moved_ms = step;
  return true;
}

std::int32_t SimKernel::SemaphoreCount(const std::wstring& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = named_.find(name);
  std::shared_ptr<SimObject> object =
      it == named_.end() ? nullptr : it->second.lock();
  // A name whose last handle is gone still has its map entry, but the expired pointer locks to
  // null and so reads as -1.
  return object == nullptr ? -1 : object->count;
}

Status SimSync::MakeEvent(bool manual_reset, bool initially_set,
                          std::unique_ptr<Event>* event) {
  event->reset();
  if (event_faults_.Fire()) return Status(kErrorNotEnoughMemory);
  auto object = std::make_shared<SimObject>();
  object->kind = SimObject::Kind::kEvent;
  object->manual_reset = manual_reset;
  object->signaled = initially_set;
  ++events_created_;
  *event = std::make_unique<SimEvent>(kernel_, std::move(object));
  return Status::Ok();
}

Status SimSync::CreateNamedSemaphore(const wchar_t* name, std::int32_t initial,
                                     std::int32_t maximum,
                                     std::unique_ptr<Semaphore>* semaphore) {
  semaphore->reset();
  if (name == nullptr || *name == 0 || maximum < 1 || initial < 0 ||
      initial > maximum) {
    return Status(kErrorInvalidParameter);
  }
  // Arguments are checked first, so an invalid call does not use up an armed failure.
  if (semaphore_faults_.Fire()) return Status(kErrorNotEnoughMemory);
  *semaphore = std::make_unique<SimSemaphore>(
      kernel_, kernel_.NamedSemaphore(name, initial, maximum));
  return Status::Ok();
}

Status SimSync::WaitForOne(Waitable& object, std::uint32_t timeout_ms,
                           std::uint32_t* signalled) {
  Waitable* objects[] = {&object};
  return WaitForAny(objects, 1, timeout_ms, signalled);
}

Status SimSync::WaitForAny(Waitable* const* objects, std::uint32_t count,
                           std::uint32_t timeout_ms, std::uint32_t* signalled) {
  *signalled = kWaitFailed;
  if (objects == nullptr || count == 0 || count > kMaxWaitObjects) {
    return Status(kErrorInvalidParameter);
  }
  std::shared_ptr<SimObject> states[kMaxWaitObjects];
  for (std::uint32_t i = 0; i < count; ++i) {
    // The cast goes sideways from Waitable to the SimHandle base of the same object, and yields
    // null for a waitable that is not of this backend.
    auto* handle =
        objects[i] == nullptr ? nullptr : dynamic_cast<SimHandle*>(objects[i]);
    if (handle == nullptr) return Status(kErrorInvalidHandle);
    states[i] = handle->object();
  }
  return kernel_.Wait(states, count, timeout_ms, signalled);
}

}  // namespace wanmeter::platform::sim

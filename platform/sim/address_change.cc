/*
 * Simulates one-shot notices of address changes. RequestNotification links a request into the
 * pending list, and FireAddressChange sets the events of the pending requests and empties that
 * list. Destroying a request that is still pending unlinks it. One mutex guards the list and the
 * requests' flags, so the owner must outlive its requests.
 */
#include "platform/sim/sim_machine.h"

namespace wanmeter::platform::sim {

class SimAddressRequest : public AddressChangeRequest {
 public:
  SimAddressRequest(SimAddressChanges& owner, Event& event)
      : owner_(owner), event_(event) {}
  ~SimAddressRequest() override {
    std::lock_guard<std::mutex> hold(owner_.mutex_);
    if (pending_) owner_.pending_.erase(at_);
  }

  SimAddressChanges& owner_;
  Event& event_;
  bool pending_ = false;
  std::list<SimAddressRequest*>::iterator at_;
};

Status SimAddressChanges::RequestNotification(
    Event& event, std::unique_ptr<AddressChangeRequest>* request) {
  // The exchange disarms the failure as it reads it, so one armed code fails one call.
  ErrorCode failure = fail_code_.exchange(kErrorSuccess);
  if (failure != kErrorSuccess) {
    ++faults_fired_;
    return Status(failure);
  }
  auto made = std::make_unique<SimAddressRequest>(*this, event);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    made->at_ = pending_.insert(pending_.end(), made.get());
    made->pending_ = true;
  }
  ++registrations_;
  *request = std::move(made);
  return Status(kErrorIoPending);
}

int SimAddressChanges::FireAddressChange() {
  std::lock_guard<std::mutex> hold(mutex_);
  int notified = 0;
  // Under the lock, so no request (and no event it points to) goes away
  // while it is being completed.
  for (SimAddressRequest* request : pending_) {
    request->pending_ = false;
    request->event_.Set();
    ++notified;
  }
  // The iterators in at_ die here; the cleared pending_ flags keep the destructors from erasing
  // through them.
  pending_.clear();
  return notified;
}

int SimAddressChanges::pending() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<int>(pending_.size());
}

}  // namespace wanmeter::platform::sim

#include "discovery/classify.h"

#include <atomic>
#include <cstring>
#include <new>

namespace wanmeter {

namespace {

// The one interface row that serves all rows of a classification.
class WorkRow {
 public:
  explicit WorkRow(platform::Memory& memory)
      : memory_(memory),
        row_(static_cast<platform::InterfaceRow*>(
            memory.AllocateZeroed(sizeof(platform::InterfaceRow)))) {}
  ~WorkRow() { memory_.Free(row_); }
  WorkRow(const WorkRow&) = delete;
  WorkRow& operator=(const WorkRow&) = delete;
  platform::InterfaceRow* get() const { return row_; }

 private:
  platform::Memory& memory_;
  platform::InterfaceRow* row_;
};

bool IsCandidateType(std::uint32_t type) {
  return type == kIfTypeEthernet || type == kIfTypePpp || type == kIfTypeWwan;
}

// Walks the candidates in ascending order of index and appends those that
// are up to `list`, then 0 once when a PPP link qualified. Returns the state
// that the walk found. Throws std::bad_alloc when `list` cannot grow.
std::uint32_t WalkCandidates(CWanmeter* meter,
                             const AdapterCandidates& candidates,
                             platform::InterfaceRow* row,
                             std::vector<std::uint32_t>* list) {
  std::uint32_t state = ConnectionDown;
  bool ppp_seen = false;
  for (const auto& [index, marked] : candidates) {
    std::memset(row, 0, sizeof *row);
    row->index = index;
    if (meter->env().adapters->GetInterfaceRow(index, row) !=
        platform::kErrorSuccess) {
      continue;
    }
    if (!marked) {
      if (!IsCandidateType(row->type)) continue;
      if (row->speed == 0 || row->speed >= meter->SpeedThreshold) continue;
      if (row->type == kIfTypePpp) {
        // A PPP link is metered through the dial-up connections, not through
        // its own interface, and whether that interface is up plays no part.
        ppp_seen = true;
        continue;
      }
    }
    if (row->oper_status >= kIfOperStatusConnected) {
      state = ConnectionUp;
      list->push_back(index);
    }
  }
  if (ppp_seen) {
    state = ConnectionUp;
    list->push_back(0);
  }
  return state;
}

}  // namespace

void RescanInterfaces(CWanmeter* meter) {
  std::vector<std::uint32_t> list;
  if (ClassifyInterfaces(meter, &list) == 1) {
    ReplaceMonitoredInterfaces(meter, list);
  }
}

int ClassifyInterfaces(CWanmeter* meter, std::vector<std::uint32_t>* list) {
  // Two classifications of one meter may overlap (a start while the notifier
  // runs a pass); both fields are read and written as atomics so that they
  // report each change of state exactly once.
  std::atomic_ref<std::uint32_t> modem_present(meter->ModemPresent);
  std::atomic_ref<std::uint32_t> last_state(meter->LastConnectionState);

  std::uint32_t state = ConnectionDown;
  std::uint32_t modem = ModemDevicePresent(meter->env()) == 1 ? 1 : 0;
  modem_present.store(modem);
  if (modem == 1) {
    AdapterCandidates candidates;
    if (ScanAdapters(meter, &candidates) != 1) {
      modem = 0;
      modem_present.store(0);
    } else {
      WorkRow row(*meter->env().memory);
      if (row.get() == nullptr) return 0;
      try {
        state = WalkCandidates(meter, candidates, row.get(), list);
      } catch (const std::bad_alloc&) {
        list->clear();
        return 0;
      }
    }
  }
  if (last_state.exchange(state) != state && meter->sink_ != nullptr) {
    meter->sink_->OnMeterEvent(MeterEventConnection,
                               &meter->LastConnectionState);
  }
  return static_cast<int>(modem);
}

void ReplaceMonitoredInterfaces(CWanmeter* meter,
                                const std::vector<std::uint32_t>& list) {
  // Copied before the lock is taken, so that a sampling pass waits for no
  // allocation and a copy that fails leaves the old list whole.
  std::vector<std::uint32_t> copy;
  try {
    copy = list;
  } catch (const std::bad_alloc&) {
    return;
  }
  std::lock_guard<platform::RecursiveLock> hold(meter->monitored_lock_);
  meter->MonitoredInterfaces.swap(copy);
}

}  // namespace wanmeter

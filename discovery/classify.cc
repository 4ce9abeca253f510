#include "discovery/classify.h"

#include <atomic>
#include <cstring>
#include <new>

namespace wanmeter {

namespace {

bool IsCandidateType(std::uint32_t type) {
  return type == kIfTypeEthernet || type == kIfTypePpp || type == kIfTypeWwan;
}

// Walks the candidates in ascending order of index and appends those that
// are up to `list`, then 0 once when a PPP link qualified. Returns the state
// that the walk found. Throws std::bad_alloc when `list` cannot grow.
std::uint32_t WalkCandidates(const InterfaceSet& set, const platform::Env& env,
                             const AdapterCandidates& candidates,
                             platform::InterfaceRow* row,
                             std::vector<std::uint32_t>* list,
                             std::vector<platform::InterfaceRow>* idle,
                             ClassificationRecord* record) {
  std::uint32_t state = ConnectionDown;
  bool ppp_seen = false;
  for (const auto& [index, marked] : candidates) {
    AdapterRecord* why = nullptr;
    if (record != nullptr) {
      // The candidates map keeps the last adapter of an index, as the
      // record's last entry of that index is.
      for (AdapterRecord& entry : record->adapters) {
        if (entry.entry.index == index) why = &entry;
      }
    }
    auto step = [why, row](CandidateStep taken) {
      if (why == nullptr) return;
      why->step = taken;
      if (taken != CandidateStep::kNoRow) why->row_read = true, why->row = *row;
    };
    std::memset(row, 0, sizeof *row);
    row->index = index;
    if (!env.adapters->GetInterfaceRow(index, row).ok()) {
      step(CandidateStep::kNoRow);
      continue;
    }
    if (!marked) {
      if (!IsCandidateType(row->type)) {
        step(CandidateStep::kRowType);
        continue;
      }
      if (row->speed == 0 || row->speed >= set.speed_threshold()) {
        // Many modems know no speed while they are down; one may be
        // monitored once it is up.
        if (row->speed == 0 && idle != nullptr) idle->push_back(*row);
        step(row->speed == 0 ? CandidateStep::kSpeedZero
                             : CandidateStep::kSpeedHigh);
        continue;
      }
      if (row->type == kIfTypePpp) {
        // A PPP link is metered through the dial-up connections, not through
        // its own interface, and whether that interface is up plays no part.
        ppp_seen = true;
        step(CandidateStep::kDialUp);
        continue;
      }
    }
    if (row->oper_status >= kIfOperStatusConnected) {
      state = ConnectionUp;
      list->push_back(index);
      step(CandidateStep::kMonitored);
    } else {
      if (idle != nullptr) idle->push_back(*row);
      step(CandidateStep::kNotUp);
    }
  }
  if (ppp_seen) {
    state = ConnectionUp;
    list->push_back(0);
  }
  return state;
}

}  // namespace

std::uint32_t InterfaceSet::last_connection_state() const {
  return std::atomic_ref<std::uint32_t>(last_connection_state_).load();
}

void InterfaceSet::set_last_connection_state(std::uint32_t state) {
  std::atomic_ref<std::uint32_t>(last_connection_state_).store(state);
}

std::uint32_t InterfaceSet::modem_present() const {
  return std::atomic_ref<std::uint32_t>(modem_present_).load();
}

void InterfaceSet::set_modem_present(std::uint32_t present) {
  std::atomic_ref<std::uint32_t>(modem_present_).store(present);
}

void InterfaceSet::ReadMonitored(
    platform::FunctionRef<void(const std::vector<std::uint32_t>&)> pass) {
  std::lock_guard<platform::RecursiveLock> hold(monitored_lock_);
  pass(monitored_);
}

std::vector<std::uint32_t> InterfaceSet::monitored_interfaces() const {
  std::lock_guard<platform::RecursiveLock> hold(monitored_lock_);
  return monitored_;
}

void InterfaceSet::ClearMonitored() {
  std::lock_guard<platform::RecursiveLock> hold(monitored_lock_);
  monitored_.clear();
}

void RescanInterfaces(InterfaceSet* set, const platform::Env& env,
                      CMobileSinkInt* sink,
                      std::vector<platform::InterfaceRow>* idle) {
  std::vector<std::uint32_t> list;
  if (ClassifyInterfaces(set, env, sink, &list, nullptr, idle).ok()) {
    ReplaceMonitoredInterfaces(set, list);
  }
}

platform::Status ClassifyInterfaces(InterfaceSet* set, const platform::Env& env,
                                    CMobileSinkInt* sink,
                                    std::vector<std::uint32_t>* list,
                                    ClassificationRecord* record,
                                    std::vector<platform::InterfaceRow>* idle) {
  using platform::Status;
  // Two classifications of one meter may overlap (a start while the notifier
  // runs a pass); both fields are read and written as atomics so that they
  // report each change of state exactly once.
  std::atomic_ref<std::uint32_t> modem_present(set->modem_present_);
  std::atomic_ref<std::uint32_t> last_state(set->last_connection_state_);

  std::uint32_t state = ConnectionDown;
  bool list_read = false;
  std::uint32_t modem = ModemDevicePresent(env, &list_read) == 1 ? 1 : 0;
  Status result = modem == 1 ? Status::Ok()
                             : Status(platform::kErrorDeviceNotConnected);
  if (record != nullptr) {
    record->device_list_read = list_read;
    record->modem_found = modem == 1;
  }
  modem_present.store(modem);
  if (modem == 1 || record != nullptr) {
    // Without a modem only a record is filled, from a list of its own.
    std::vector<std::uint32_t> shown;
    std::vector<std::uint32_t>* walked = modem == 1 ? list : &shown;
    AdapterCandidates candidates;
    const Status scanned = ScanAdapters(set, env, &candidates, record);
    if (record != nullptr) record->adapters_read = scanned.ok();
    if (!scanned.ok()) {
      // Without a modem device the list was read for the record only, and
      // the missing modem stays the reason.
      if (modem == 1) result = scanned;
      modem = 0;
      modem_present.store(0);
    } else {
      // The one interface row that serves all rows of the classification.
      platform::OwnedBuffer<platform::InterfaceRow> row(*env.memory);
      if (!row.Resize(1)) return Status(platform::kErrorNotEnoughMemory);
      try {
        const std::uint32_t found =
            WalkCandidates(*set, env, candidates, row.data(), walked,
                           modem == 1 ? idle : nullptr, record);
        if (modem == 1) state = found;
      } catch (const std::bad_alloc&) {
        list->clear();
        if (idle != nullptr) idle->clear();
        return Status(platform::kErrorNotEnoughMemory);
      }
    }
  }
  if (record != nullptr) {
    record->state = state;
    if (modem == 1) record->monitored = *list;
  }
  if (last_state.exchange(state) != state && sink != nullptr) {
    sink->OnMeterEvent(MeterEventConnection, &set->last_connection_state_);
  }
  return result;
}

void ReplaceMonitoredInterfaces(InterfaceSet* set,
                                const std::vector<std::uint32_t>& list) {
  // Copied before the lock is taken, so that a sampling pass waits for no
  // allocation and a copy that fails leaves the old list whole.
  std::vector<std::uint32_t> copy;
  try {
    copy = list;
  } catch (const std::bad_alloc&) {
    return;
  }
  std::lock_guard<platform::RecursiveLock> hold(set->monitored_lock_);
  set->monitored_.swap(copy);
}

}  // namespace wanmeter

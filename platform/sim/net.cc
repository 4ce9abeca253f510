/*
 * Simulates the adapter list, the interface rows and the driver queries of one machine. Adapters
 * and rows are stored apart, so an adapter may have no row and a row no adapter. An opened device
 * keeps just its adapter's name and looks the adapter up at each query. One mutex guards all of
 * it, and the SimNetAdapters must outlive the devices it opens.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/sim/sim_net.h"

namespace wanmeter::platform::sim {

namespace {

// Copies `text` into a fixed field, cut to fit and always terminated, as the
// adapter list fills its entries.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

// The two NDIS objects the simulated drivers answer.
constexpr std::uint32_t kMediumInUse = 0x00010104u;
constexpr std::uint32_t kPhysicalMedium = 0x00010202u;

}  // namespace

// An opened adapter device; it answers from the machine's current media, so
// a test may change them while the device is open.
class SimAdapterDevice : public AdapterDevice {
 public:
  SimAdapterDevice(SimNetAdapters& net, std::string name)
      : net_(net), name_(std::move(name)) {}

  bool QueryOid(std::uint32_t oid, std::uint32_t* value) override {
    std::lock_guard<std::mutex> hold(net_.mutex_);
    // Searched by name each time, since a pointer into the adapter list would not survive
    // additions and removals.
    for (const SimAdapter& a : net_.adapters_) {
      if (a.name != name_) continue;
      bool answers = false;
      if (oid == kMediumInUse) {
        answers = a.medium_answers;
        *value = answers ? a.medium : *value;
      } else if (oid == kPhysicalMedium) {
        answers = a.physical_medium_answers;
        *value = answers ? a.physical_medium : *value;
      } else {
        return false;  // no driver here knows other objects
      }
      // A medium set not to answer counts as a fault, while an object unknown to the drivers does
      // not. In both cases the value stays as the caller left it.
      if (!answers) ++net_.faults_fired_;
      return answers;
    }
    return false;  // the adapter went away while its device was open
  }

 private:
  SimNetAdapters& net_;
  std::string name_;
};

Status SimNetAdapters::ListAdapters(AdapterEntry* entries,
                                    std::uint32_t* count) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Counts failed calls too, so asking for the size and then reading makes two.
  ++list_calls_;
  const std::uint32_t have = static_cast<std::uint32_t>(adapters_.size());
  Status result;
  if (have == 0) {
    result = Status(kErrorNoData);
  } else if (*count < have) {
    *count = have;
    result = Status(kErrorBufferOverflow);
  } else {
    for (std::uint32_t i = 0; i < have; ++i) {
      AdapterEntry& e = entries[i];
      // Clears the rest of the fields, so nothing of the caller's old buffer remains behind the
      // short texts.
      std::memset(&e, 0, sizeof e);
      CopyField(e.name, adapters_[i].name);
      CopyField(e.description, adapters_[i].description);
      e.index = adapters_[i].index;
      e.type = adapters_[i].type;
    }
    *count = have;
  }
  // Runs after the answer is made, so the caller holds an outdated count. With 2 adapters the
  // first call reports 2, a third then appears, and a second call with room for 2 gets
  // kErrorBufferOverflow and a count of 3.
  if (change_after_next_list_) {
    change_after_next_list_ = false;
    ++faults_fired_;
    std::uint32_t index = 1;
    // One above the highest index in use, so it clashes with none: 4 and 9 give 10, and an empty
    // list gives 1.
    for (const SimAdapter& a : adapters_) index = std::max(index, a.index + 1);
    SimAdapter added;
    added.name = "{added-between-calls}";
    added.description = "Adapter plugged in between two calls";
    added.index = index;
    // The new adapter gets no interface row, so unless one was set for its index GetInterfaceRow
    // gives kErrorFileNotFound.
    adapters_.push_back(added);
  }
  return result;
}

Status SimNetAdapters::GetInterfaceRow(std::uint32_t index, InterfaceRow* row) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto failing = failing_rows_.find(index);
  // Checked before the row is looked up, so a marked index fails even without a row. A mark set
  // back to false stays in the map, hence the test of its value.
  if (failing != failing_rows_.end() && failing->second) {
    ++faults_fired_;
    return Status(kErrorGenFailure);
  }
  auto it = rows_.find(index);
  if (it == rows_.end())
    return Status(kErrorFileNotFound);  // as GetIfEntry reports
  *row = it->second;
  return Status(kErrorSuccess);
}

std::unique_ptr<AdapterDevice> SimNetAdapters::OpenAdapterDevice(
    const char* name) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++device_opens_;
  for (const SimAdapter& a : adapters_) {
    if (a.name != name) continue;
    // A refused open counts as a fault; an unknown name below gives null without one.
    if (!a.device_opens) {
      ++faults_fired_;
      return nullptr;
    }
    return std::unique_ptr<AdapterDevice>(new (std::nothrow)
                                              SimAdapterDevice(*this, name));
  }
  return nullptr;
}

void SimNetAdapters::AddAdapter(const SimAdapter& adapter) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (SimAdapter& a : adapters_) {
    // The index is the identity: an adapter with the same index is replaced in its place, which
    // keeps the list order.
    if (a.index == adapter.index) {
      a = adapter;
      return;
    }
  }
  adapters_.push_back(adapter);
}

void SimNetAdapters::RemoveAdapter(std::uint32_t index) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The interface row stays, and queries on a device still open for this adapter start to return
  // false.
  std::erase_if(adapters_,
                [index](const SimAdapter& a) { return a.index == index; });
}

void SimNetAdapters::SetInterfaceRow(const InterfaceRow& row) {
  std::lock_guard<std::mutex> hold(mutex_);
  rows_[row.index] = row;
}

void SimNetAdapters::RemoveInterfaceRow(std::uint32_t index) {
  std::lock_guard<std::mutex> hold(mutex_);
  rows_.erase(index);
}

void SimNetAdapters::SetCounters(std::uint32_t index, std::uint64_t in_octets,
                                 std::uint64_t out_octets) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = rows_.find(index);
  // Without a row there is nothing to update, and none is created. In an existing row the type,
  // speed and status stay as they are.
  if (it == rows_.end()) return;
  it->second.in_octets = in_octets;
  it->second.out_octets = out_octets;
}

void SimNetAdapters::ChangeAdaptersBetweenCalls() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Holds for one ListAdapters call, which clears it even when that call fails.
  change_after_next_list_ = true;
}

void SimNetAdapters::FailInterfaceRow(std::uint32_t index, bool fail) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Lasts until it is set back to false; replacing or removing the row does not lift it.
  failing_rows_[index] = fail;
}

int SimNetAdapters::faults_fired() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return faults_fired_;
}

int SimNetAdapters::device_opens() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return device_opens_;
}

int SimNetAdapters::list_calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return list_calls_;
}

}  // namespace wanmeter::platform::sim

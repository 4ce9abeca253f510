// Reading the monitored interfaces' byte counters and turning two readings
// into the traffic between them.
//
// The CounterSnapshot below owns the previous cycle's samples and the last
// counters of interfaces that left them; the meter owns one, and the record
// lock (the UsageStore's) guards it. The monitored list belongs to the
// classification: sampling reaches it only through a MonitoredRead that the
// meter hands down, so it needs nothing of discovery.
//
// Each cycle reads the counters of every monitored index under the
// monitored-list lock, lets that lock go, and then, under the record lock,
// measures them against the snapshot and makes them the new snapshot. The
// two locks are never held together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "accounting/traffic.h"
#include "platform/env.h"
#include "platform/function_ref.h"
#include "platform/lock.h"

namespace wanmeter {

// A pass of the sampling over the monitored interface indices.
using MonitoredPass =
    platform::FunctionRef<void(const std::vector<std::uint32_t>& indices)>;
// Runs a pass over the monitored indices, in the list's order, while their
// owner holds the monitored-list lock (the meter's InterfaceSet does).
using MonitoredRead = platform::FunctionRef<void(MonitoredPass pass)>;

// The buffers one pass hands to the system: the indices it asks rows for,
// the rows and their results, from the platform's memory. A pass sizes them
// for its list and keeps them, so that passes over a list no longer than
// before allocate nothing.
class SampleBuffers {
 public:
  SampleBuffers() = default;
  ~SampleBuffers();
  SampleBuffers(const SampleBuffers&) = delete;
  SampleBuffers& operator=(const SampleBuffers&) = delete;

  // Room for `count` rows from `memory`; false when it cannot be had (the
  // buffers are then empty).
  bool Reserve(platform::Memory& memory, std::size_t count);

  std::uint32_t* indices() const { return indices_; }
  platform::InterfaceRow* rows() const { return rows_; }
  platform::Status* results() const { return results_; }
  // Gives the buffers back to their memory.
  void Release();

 private:
  platform::Memory* memory_ = nullptr;
  void* block_ = nullptr;
  std::size_t room_ = 0;
  std::uint32_t* indices_ = nullptr;
  platform::InterfaceRow* rows_ = nullptr;
  platform::Status* results_ = nullptr;
};

class CounterSnapshot {
 public:
  // `record_lock` guards the snapshot and must outlive it.
  explicit CounterSnapshot(platform::RecursiveLock* record_lock)
      : record_lock_(*record_lock) {}
  CounterSnapshot(const CounterSnapshot&) = delete;
  CounterSnapshot& operator=(const CounterSnapshot&) = delete;

  // A copy of the samples, in order. Takes the record lock.
  std::vector<IfCounterSample> samples() const;
  // How many departed interfaces' counters are kept. Takes the record lock.
  std::size_t departed_count() const;
  // Empties the samples, as ClearLists does, and gives back the storage and
  // buffers that cycles keep (unless a cycle is using them); the departed
  // counters stay. Takes the record lock.
  void Clear();

 private:
  friend int TakeDelta(CounterSnapshot* snapshot, const platform::Env& env,
                       MonitoredRead monitored, TrafficDelta* delta);
  friend TrafficDelta ComputeDelta(CounterSnapshot* snapshot,
                                   const std::vector<IfCounterSample>& current);
  friend void ReplaceSnapshot(CounterSnapshot* snapshot,
                              std::vector<IfCounterSample>&& current);
  friend void ForgetDepartedCounters(CounterSnapshot* snapshot);
  friend void NoteIdleCounters(CounterSnapshot* snapshot,
                               const IfCounterSample* idle, std::size_t count);

  platform::RecursiveLock& record_lock_;
  // The previous cycle's samples.
  std::vector<IfCounterSample> samples_;
  // The last samples of interfaces that left the snapshot, so that one that
  // comes back counts only what passed since.
  DepartedCounters departed_ = {};
  // The storage of the samples before the previous ones, and the pass's
  // buffers, which the next cycle takes again rather than allocating anew.
  std::vector<IfCounterSample> spare_;
  SampleBuffers buffers_;
  bool buffers_busy_ = false;  // a cycle is using buffers_
};

// The dial-up device type whose connections the pseudo-interface 0 sums.
inline constexpr wchar_t kModemDeviceType[] = L"modem";

// The most dial-up entries the second enumeration asks room for: the
// entries' bytes must fit 32 bits at 1368 bytes an entry, as on Windows.
inline constexpr std::uint32_t kMaxDialUpEntries = 0xFFFFFFFFu / 1368u;

// Samples the monitored interfaces and, when at least one was read, writes
// the traffic since the previous sample to `*delta` (unless `delta` is null:
// a baseline) and makes the samples the new snapshot. When nothing can be
// read, `*delta` and the snapshot stay as they were. Always returns 1.
// Takes the record lock briefly, the monitored-list lock (through
// `monitored`), lets it go, then takes the record lock. Once a cycle has
// read the list, cycles over a list no longer than it allocate nothing.
int TakeDelta(CounterSnapshot* snapshot, const platform::Env& env,
              MonitoredRead monitored, TrafficDelta* delta);

// Appends to `samples` (passed empty) one sample per readable monitored
// index, in the list's order: an interface's row counters, all read with one
// GetInterfaceCounters call, or for index 0 the summed dial-up modem
// connections. Runs one pass through `monitored`, which holds the
// monitored-list lock for the whole of it. Returns 1 when at least one
// sample was appended; 0 when none was, or when the buffers (`buffers`, or
// buffers of its own when null) or the list's memory cannot be had
// (`samples` is then empty).
int SampleCounters(const platform::Env& env, MonitoredRead monitored,
                   std::vector<IfCounterSample>* samples,
                   SampleBuffers* buffers = nullptr);

// Adds the counters of every active dial-up connection whose device type
// contains "modem" (in any letter case) to `*sample`, which the caller set
// to zero. Returns 1 when at least one connection was read, 0 otherwise,
// also for a null `sample`. A connection whose statistics fail is skipped.
int SampleDialUpCounters(const platform::Env& env, IfCounterSample* sample);

// The traffic between the previous samples and `current`: per sample,
// against the first snapshot entry of the same index, or else the last
// counters kept of that index when it left the snapshot, each direction's
// difference, or the whole counter when it went down (it wrapped or
// restarted) or the index was never seen. Snapshot entries without a current
// sample add nothing. The sums stop at the largest figure. Takes the record
// lock (again, when the caller holds it).
TrafficDelta ComputeDelta(CounterSnapshot* snapshot,
                          const std::vector<IfCounterSample>& current);

// Under the record lock, the snapshot becomes `current`, in its order.
// Snapshot entries whose index `current` lacks are kept among the departed
// counters (the newest kMaxDepartedInterfaces of them), and indices that
// `current` holds leave that list. It takes `current`'s storage over and
// leaves the previous samples' storage in `current`, so it allocates nothing
// and cannot fail.
void ReplaceSnapshot(CounterSnapshot* snapshot,
                     std::vector<IfCounterSample>&& current);

// Forgets the counters of departed interfaces, as a meter that starts afresh
// has seen none. Takes the record lock.
void ForgetDepartedCounters(CounterSnapshot* snapshot);

// The counters of interfaces that the classification found present but does
// not monitor (a modem that is not connected): each one the snapshot knows
// nothing of is kept among the departed counters, so that when it comes up
// only what passed since counts, and not everything since it was made. One
// the snapshot knows keeps what it knows, which may be older and so holds
// traffic not yet counted. Only an interface that was not there when the
// meter last looked counts from zero. Takes the record lock; allocates
// nothing.
void NoteIdleCounters(CounterSnapshot* snapshot, const IfCounterSample* idle,
                      std::size_t count);

}  // namespace wanmeter

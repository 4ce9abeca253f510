#include "accounting/sampling.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "platform/ascii.h"

namespace wanmeter {

namespace {

// Whether `text` contains "modem", letters compared without regard to case.
bool IsModemDeviceType(const wchar_t* text, std::size_t room) {
  return platform::ContainsNoCase(text, wcsnlen(text, room), kModemDeviceType,
                                  std::size(kModemDeviceType) - 1);
}

std::uint64_t Grown(std::uint64_t current, std::uint64_t previous) {
  return current < previous ? current : current - previous;
}

const IfCounterSample* FindIndex(const IfCounterSample* begin,
                                 const IfCounterSample* end,
                                 std::uint32_t index) {
  for (const IfCounterSample* s = begin; s != end; ++s) {
    if (s->interface_index == index) return s;
  }
  return nullptr;
}

void RemoveDeparted(DepartedCounters* departed, std::uint32_t index) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < departed->count; ++i) {
    if (departed->samples[i].interface_index != index) {
      departed->samples[kept++] = departed->samples[i];
    }
  }
  departed->count = kept;
}

// Keeps `sample` as the newest departed counters, forgetting the oldest when
// the list is full.
void AddDeparted(DepartedCounters* departed, const IfCounterSample& sample) {
  RemoveDeparted(departed, sample.interface_index);
  if (departed->count == kMaxDepartedInterfaces) {
    for (std::size_t i = 1; i < departed->count; ++i) {
      departed->samples[i - 1] = departed->samples[i];
    }
    --departed->count;
  }
  departed->samples[departed->count++] = sample;
}

}  // namespace

std::vector<IfCounterSample> CounterSnapshot::samples() const {
  std::lock_guard<platform::RecursiveLock> hold(record_lock_);
  return samples_;
}

std::size_t CounterSnapshot::departed_count() const {
  std::lock_guard<platform::RecursiveLock> hold(record_lock_);
  return departed_.count;
}

void CounterSnapshot::Clear() {
  std::lock_guard<platform::RecursiveLock> hold(record_lock_);
  samples_.clear();
  std::vector<IfCounterSample>().swap(spare_);
  if (!buffers_busy_) buffers_.Release();
}

SampleBuffers::~SampleBuffers() { Release(); }

void SampleBuffers::Release() {
  if (memory_ != nullptr) memory_->Free(block_);
  block_ = nullptr;
  room_ = 0;
  indices_ = nullptr;
  rows_ = nullptr;
  results_ = nullptr;
}

bool SampleBuffers::Reserve(platform::Memory& memory, std::size_t count) {
  // At least one row, so that an empty list is a pass like any other.
  if (count == 0) count = 1;
  if (block_ != nullptr && room_ >= count && memory_ == &memory) return true;
  Release();
  // One block: the rows first, for their alignment, then the results and
  // the indices.
  const std::size_t bytes =
      count * (sizeof(platform::InterfaceRow) + sizeof(platform::Status) +
               sizeof(std::uint32_t));
  block_ = memory.AllocateZeroed(bytes);
  if (block_ == nullptr) return false;
  memory_ = &memory;
  room_ = count;
  auto* bytes_at = static_cast<unsigned char*>(block_);
  rows_ = reinterpret_cast<platform::InterfaceRow*>(bytes_at);
  results_ = reinterpret_cast<platform::Status*>(
      bytes_at + count * sizeof(platform::InterfaceRow));
  indices_ = reinterpret_cast<std::uint32_t*>(
      bytes_at +
      count * (sizeof(platform::InterfaceRow) + sizeof(platform::Status)));
  return true;
}

int TakeDelta(CounterSnapshot* snapshot, const platform::Env& env,
              MonitoredRead monitored, TrafficDelta* delta) {
  // The storage and buffers of the cycles before, taken under the record
  // lock; a cycle that runs beside another works with buffers of its own.
  std::vector<IfCounterSample> samples;
  bool own_buffers = false;
  {
    std::lock_guard<platform::RecursiveLock> hold(snapshot->record_lock_);
    samples = std::move(snapshot->spare_);
    snapshot->spare_.clear();
    if (!snapshot->buffers_busy_) {
      snapshot->buffers_busy_ = true;
      own_buffers = true;
    }
  }
  samples.clear();
  // The buffers stay the snapshot's; only this cycle touches them until it
  // hands them back below.
  const int read = SampleCounters(env, monitored, &samples,
                                  own_buffers ? &snapshot->buffers_ : nullptr);
  std::lock_guard<platform::RecursiveLock> hold(snapshot->record_lock_);
  if (own_buffers) snapshot->buffers_busy_ = false;
  if (read != 1) {
    snapshot->spare_ = std::move(samples);
    return 1;
  }
  if (delta != nullptr) *delta = ComputeDelta(snapshot, samples);
  // ReplaceSnapshot hands back the previous samples' storage in `samples`.
  ReplaceSnapshot(snapshot, std::move(samples));
  samples.clear();
  snapshot->spare_ = std::move(samples);
  return 1;
}

int SampleCounters(const platform::Env& env, MonitoredRead monitored,
                   std::vector<IfCounterSample>* samples,
                   SampleBuffers* buffers) {
  SampleBuffers local;
  if (buffers == nullptr) buffers = &local;

  monitored([&](const std::vector<std::uint32_t>& indices) {
    // Room for every index up front: no allocation between platform calls,
    // and none at all when the buffers of the cycle before suffice.
    if (!buffers->Reserve(*env.memory, indices.size())) return;
    try {
      samples->reserve(indices.size());
    } catch (const std::bad_alloc&) {
      return;
    }
    std::uint32_t* asked = buffers->indices();
    std::uint32_t count = 0;
    for (std::uint32_t index : indices) {
      if (index != 0) asked[count++] = index;
    }
    platform::InterfaceRow* rows = buffers->rows();
    platform::Status* results = buffers->results();
    for (std::uint32_t i = 0; i < count; ++i) {
      std::memset(&rows[i], 0, sizeof rows[i]);
      rows[i].index = asked[i];
      results[i] = platform::Status(platform::kErrorGenFailure);
    }
    env.adapters->GetInterfaceCounters(asked, count, rows, results);
    std::uint32_t next = 0;
    for (std::uint32_t index : indices) {
      IfCounterSample sample = {index, 0, 0};
      if (index == 0) {
        if (SampleDialUpCounters(env, &sample) == 1) samples->push_back(sample);
        continue;
      }
      const std::uint32_t i = next++;
      if (!results[i].ok()) continue;
      samples->push_back(
          {rows[i].index, rows[i].in_octets, rows[i].out_octets});
    }
  });
  return samples->empty() ? 0 : 1;
}

int SampleDialUpCounters(const platform::Env& env, IfCounterSample* sample) {
  if (sample == nullptr) return 0;
  // One entry on the stack serves the usual cases, none or one connection;
  // the heap is asked only when the system reports more.
  platform::DialUpConnection local = {};
  platform::DialUpConnection* entries = &local;
  std::uint32_t count = 1;
  platform::Status result = env.dialup->EnumConnections(&local, &count);
  platform::OwnedBuffer<platform::DialUpConnection> heap(*env.memory);
  if (result.code() == platform::kErrorBufferTooSmall) {
    if (count == 0 || count > kMaxDialUpEntries) return 0;
    if (!heap.Resize(count)) return 0;
    entries = heap.data();
    const std::uint32_t room = count;
    if (!env.dialup->EnumConnections(entries, &count).ok()) return 0;
    if (count > room) count = room;
  } else if (!result.ok()) {
    return 0;
  } else if (count > 1) {
    count = 1;
  }

  int read = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const platform::DialUpConnection& c = entries[i];
    if (!IsModemDeviceType(c.device_type, std::size(c.device_type))) continue;
    platform::DialUpStatistics statistics = {};
    if (!env.dialup->GetStatistics(c.handle, &statistics).ok()) continue;
    sample->bytes_received += statistics.bytes_received;
    sample->bytes_sent += statistics.bytes_sent;
    read = 1;
  }
  return read;
}

TrafficDelta ComputeDelta(CounterSnapshot* snapshot,
                          const std::vector<IfCounterSample>& current) {
  std::lock_guard<platform::RecursiveLock> hold(snapshot->record_lock_);
  const std::vector<IfCounterSample>& previous_samples = snapshot->samples_;
  const DepartedCounters& departed = snapshot->departed_;
  TrafficDelta delta = {0, 0};
  for (const IfCounterSample& sample : current) {
    const IfCounterSample* previous =
        FindIndex(previous_samples.data(),
                  previous_samples.data() + previous_samples.size(),
                  sample.interface_index);
    if (previous == nullptr) {
      // An interface that was down or unreadable for a while keeps its
      // counter; only a restarted one starts again from zero.
      previous = FindIndex(departed.samples, departed.samples + departed.count,
                           sample.interface_index);
    }
    const std::uint64_t received =
        previous == nullptr
            ? sample.bytes_received
            : Grown(sample.bytes_received, previous->bytes_received);
    const std::uint64_t sent =
        previous == nullptr ? sample.bytes_sent
                            : Grown(sample.bytes_sent, previous->bytes_sent);
    delta.bytes_received = SaturatingAdd(delta.bytes_received, received);
    delta.bytes_sent = SaturatingAdd(delta.bytes_sent, sent);
  }
  return delta;
}

void ReplaceSnapshot(CounterSnapshot* snapshot,
                     std::vector<IfCounterSample>&& current) {
  std::lock_guard<platform::RecursiveLock> hold(snapshot->record_lock_);
  DepartedCounters* departed = &snapshot->departed_;
  for (const IfCounterSample& sample : current) {
    RemoveDeparted(departed, sample.interface_index);
  }
  const std::vector<IfCounterSample>& old = snapshot->samples_;
  for (std::size_t i = 0; i < old.size(); ++i) {
    const std::uint32_t index = old[i].interface_index;
    // Only the first entry of an index is ever measured against.
    if (FindIndex(old.data(), old.data() + i, index) != nullptr) continue;
    if (FindIndex(current.data(), current.data() + current.size(), index) ==
        nullptr) {
      AddDeparted(departed, old[i]);
    }
  }
  // A swap: `current` keeps the old storage, for the caller to use again.
  snapshot->samples_.swap(current);
}

void NoteIdleCounters(CounterSnapshot* snapshot, const IfCounterSample* idle,
                      std::size_t count) {
  std::lock_guard<platform::RecursiveLock> hold(snapshot->record_lock_);
  const std::vector<IfCounterSample>& samples = snapshot->samples_;
  DepartedCounters* departed = &snapshot->departed_;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t index = idle[i].interface_index;
    if (index == 0) continue;  // the dial-up sum has no counter of its own
    if (FindIndex(samples.data(), samples.data() + samples.size(), index) !=
            nullptr ||
        FindIndex(departed->samples, departed->samples + departed->count,
                  index) != nullptr) {
      continue;
    }
    AddDeparted(departed, idle[i]);
  }
}

void ForgetDepartedCounters(CounterSnapshot* snapshot) {
  std::lock_guard<platform::RecursiveLock> hold(snapshot->record_lock_);
  snapshot->departed_.count = 0;
}

}  // namespace wanmeter

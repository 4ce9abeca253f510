#include "accounting/sampling.h"

#include <cstring>
#include <cwchar>
#include <new>

namespace wanmeter {

namespace {

// Whether `text` contains "modem", letters compared without regard to case.
bool IsModemDeviceType(const wchar_t* text, std::size_t room) {
  const std::size_t want = std::size(kModemDeviceType) - 1;
  const std::size_t length = wcsnlen(text, room);
  auto fold = [](wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
  };
  for (std::size_t start = 0; start + want <= length; ++start) {
    std::size_t i = 0;
    while (i < want && fold(text[start + i]) == kModemDeviceType[i]) ++i;
    if (i == want) return true;
  }
  return false;
}

// Memory from the platform for the length of one operation.
class Block {
 public:
  explicit Block(platform::Memory& memory) : memory_(memory) {}
  ~Block() { memory_.Free(data_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  // Takes `bytes` zeroed bytes; null when they cannot be had.
  template <typename T>
  T* Allocate(std::size_t bytes) {
    memory_.Free(data_);
    data_ = memory_.AllocateZeroed(bytes);
    return static_cast<T*>(data_);
  }

 private:
  platform::Memory& memory_;
  void* data_ = nullptr;
};

std::uint64_t Grown(std::uint64_t current, std::uint64_t previous) {
  return current < previous ? current : current - previous;
}

}  // namespace

int TakeDelta(CWanmeter* meter, TrafficDelta* delta) {
  std::vector<IfCounterSample> samples;
  if (SampleCounters(meter, &samples) != 1) return 1;
  std::lock_guard<platform::RecursiveLock> hold(meter->record_lock_);
  if (delta != nullptr) *delta = ComputeDelta(meter, samples);
  ReplaceSnapshot(meter, std::move(samples));
  return 1;
}

int SampleCounters(CWanmeter* meter, std::vector<IfCounterSample>* samples) {
  const platform::Env& env = meter->env();
  Block row_block(*env.memory);
  auto* row = row_block.Allocate<platform::InterfaceRow>(
      sizeof(platform::InterfaceRow));
  if (row == nullptr) return 0;

  std::lock_guard<platform::RecursiveLock> hold(meter->monitored_lock_);
  try {
    // Room for every index up front: no allocation between platform calls.
    samples->reserve(meter->MonitoredInterfaces.size());
  } catch (const std::bad_alloc&) {
    return 0;
  }
  for (std::uint32_t index : meter->MonitoredInterfaces) {
    IfCounterSample sample = {index, 0, 0};
    if (index == 0) {
      if (SampleDialUpCounters(env, &sample) == 1) samples->push_back(sample);
      continue;
    }
    std::memset(row, 0, sizeof *row);
    row->index = index;
    if (env.adapters->GetInterfaceRow(index, row) != platform::kErrorSuccess) {
      continue;
    }
    samples->push_back({row->index, row->in_octets, row->out_octets});
  }
  return samples->empty() ? 0 : 1;
}

int SampleDialUpCounters(const platform::Env& env, IfCounterSample* sample) {
  if (sample == nullptr) return 0;
  // One entry on the stack serves the usual cases, none or one connection;
  // the heap is asked only when the system reports more.
  platform::DialUpConnection local = {};
  platform::DialUpConnection* entries = &local;
  std::uint32_t count = 1;
  platform::ErrorCode result = env.dialup->EnumConnections(&local, &count);
  Block heap(*env.memory);
  if (result == platform::kErrorBufferTooSmall) {
    if (count == 0 || count > kMaxDialUpEntries) return 0;
    entries = heap.Allocate<platform::DialUpConnection>(
        std::size_t{count} * sizeof(platform::DialUpConnection));
    if (entries == nullptr) return 0;
    const std::uint32_t room = count;
    if (env.dialup->EnumConnections(entries, &count) !=
        platform::kErrorSuccess) {
      return 0;
    }
    if (count > room) count = room;
  } else if (result != platform::kErrorSuccess) {
    return 0;
  } else if (count > 1) {
    count = 1;
  }

  int read = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const platform::DialUpConnection& c = entries[i];
    if (!IsModemDeviceType(c.device_type, std::size(c.device_type))) continue;
    platform::DialUpStatistics statistics = {};
    if (env.dialup->GetStatistics(c.handle, &statistics) !=
        platform::kErrorSuccess) {
      continue;
    }
    sample->bytes_received += statistics.bytes_received;
    sample->bytes_sent += statistics.bytes_sent;
    read = 1;
  }
  return read;
}

TrafficDelta ComputeDelta(CWanmeter* meter,
                          const std::vector<IfCounterSample>& current) {
  std::lock_guard<platform::RecursiveLock> hold(meter->record_lock_);
  TrafficDelta delta = {0, 0};
  for (const IfCounterSample& sample : current) {
    const IfCounterSample* previous = nullptr;
    for (const IfCounterSample& old : meter->CounterSnapshot) {
      if (old.interface_index == sample.interface_index) {
        previous = &old;
        break;
      }
    }
    if (previous == nullptr) {
      delta.bytes_received += sample.bytes_received;
      delta.bytes_sent += sample.bytes_sent;
      continue;
    }
    delta.bytes_received += Grown(sample.bytes_received, previous->bytes_received);
    delta.bytes_sent += Grown(sample.bytes_sent, previous->bytes_sent);
  }
  return delta;
}

void ReplaceSnapshot(CWanmeter* meter, std::vector<IfCounterSample>&& current) {
  std::lock_guard<platform::RecursiveLock> hold(meter->record_lock_);
  meter->CounterSnapshot = std::move(current);
}

}  // namespace wanmeter

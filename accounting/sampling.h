// Reading the monitored interfaces' byte counters and turning two readings
// into the traffic between them.
//
// Each cycle reads the counters of every index in `MonitoredInterfaces`
// under the monitored-list lock, lets that lock go, and then, under the
// record lock, measures them against `CounterSnapshot` and makes them the new
// snapshot. The two locks are never held together.
#pragma once

#include <cstdint>
#include <vector>

#include "accounting/traffic.h"
#include "meter/wanmeter.h"
#include "platform/env.h"

namespace wanmeter {

// The dial-up device type whose connections the pseudo-interface 0 sums.
inline constexpr wchar_t kModemDeviceType[] = L"modem";

// The most dial-up entries the second enumeration asks room for: the
// entries' bytes must fit 32 bits at 1368 bytes an entry, as on Windows.
inline constexpr std::uint32_t kMaxDialUpEntries = 0xFFFFFFFFu / 1368u;

// Samples the monitored interfaces and, when at least one was read, writes
// the traffic since the previous sample to `*delta` (unless `delta` is null:
// a baseline) and makes the samples the new `CounterSnapshot`. When nothing
// can be read, `*delta` and the snapshot stay as they were. Always returns 1.
// Takes the monitored-list lock, lets it go, then takes the record lock.
int TakeDelta(CWanmeter* meter, TrafficDelta* delta);

// Appends to `samples` (passed empty) one sample per readable entry of
// `MonitoredInterfaces`, in the list's order: an interface's row counters,
// or for index 0 the summed dial-up modem connections. Holds the
// monitored-list lock for the whole pass. Returns 1 when at least one sample
// was appended; 0 when none was, or when the work row or the list's memory
// cannot be had (`samples` is then empty).
int SampleCounters(CWanmeter* meter, std::vector<IfCounterSample>* samples);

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
TrafficDelta ComputeDelta(CWanmeter* meter,
                          const std::vector<IfCounterSample>& current);

// Under the record lock, `CounterSnapshot` becomes `current`, in its order.
// Snapshot entries whose index `current` lacks are kept among the departed
// counters (the newest kMaxDepartedInterfaces of them), and indices that
// `current` holds leave that list. It takes `current`'s storage over, so it
// allocates nothing and cannot fail.
void ReplaceSnapshot(CWanmeter* meter, std::vector<IfCounterSample>&& current);

// Forgets the counters of departed interfaces, as a meter that starts afresh
// has seen none. Takes the record lock.
void ForgetDepartedCounters(CWanmeter* meter);

}  // namespace wanmeter

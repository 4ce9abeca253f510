/*
 * Simulates the system's list of dial-up connections and their byte counters. Tests add, change
 * and end connections; EnumConnections and GetStatistics report what is there at the moment of the
 * call, so a connection may end between the two. One mutex guards the connections, the armed
 * failures and the counts.
 */
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "platform/sim/sim_net.h"

namespace wanmeter::platform::sim {

Status SimDialUp::EnumConnections(DialUpConnection* entries,
                                  std::uint32_t* count) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++enumerations_;
  // The countdown is -1 when disarmed. Armed with 2, it drops to 1 and 0 over two calls, and the
  // third call fails and disarms it.
  if (fail_enum_after_ == 0) {
    fail_enum_after_ = -1;
    ++faults_fired_;
    return Status(fail_enum_code_);
  }
  if (fail_enum_after_ > 0) --fail_enum_after_;
  const std::uint32_t have = static_cast<std::uint32_t>(connections_.size());
  // Too little room leaves the entries untouched and hands back the needed count. Such a call has
  // already moved the countdown.
  if (*count < have) {
    *count = have;
    return Status(kErrorBufferTooSmall);
  }
  for (std::uint32_t i = 0; i < have; ++i) {
    DialUpConnection& e = entries[i];
    std::memset(&e, 0, sizeof e);
    e.handle = connections_[i].handle;
    const std::wstring& type = connections_[i].device_type;
    // Cut to the field less one, which leaves room for the terminating zero.
    std::size_t n = std::min(type.size(), std::size(e.device_type) - 1);
    std::wmemcpy(e.device_type, type.data(), n);
    e.device_type[n] = 0;
  }
  *count = have;
  return Status::Ok();
}

Status SimDialUp::GetStatistics(std::uint64_t handle,
                                DialUpStatistics* statistics) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Connection& c : connections_) {
    if (c.handle != handle) continue;
    // Unlike the enumeration failure, this one stays until FailStatistics turns it off.
    if (c.statistics_fail) {
      ++faults_fired_;
      return Status(kErrorGenFailure);
    }
    statistics->bytes_received = c.bytes_received;
    statistics->bytes_sent = c.bytes_sent;
    return Status::Ok();
  }
  return Status(kErrorInvalidHandle);  // the connection has ended
}

void SimDialUp::AddConnection(std::uint64_t handle,
                              const std::wstring& device_type,
                              std::uint64_t bytes_received,
                              std::uint64_t bytes_sent) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Handles are not checked for duplicates. With two connections of one handle GetStatistics reads
  // the first, while the setters and EndConnection act on both.
  connections_.push_back(
      Connection{handle, device_type, bytes_received, bytes_sent, false});
}

void SimDialUp::SetConnectionCounters(std::uint64_t handle,
                                      std::uint64_t bytes_received,
                                      std::uint64_t bytes_sent) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (Connection& c : connections_) {
    // A handle that matches nothing is passed over without an error.
    if (c.handle != handle) continue;
    c.bytes_received = bytes_received;
    c.bytes_sent = bytes_sent;
  }
}

void SimDialUp::EndConnection(std::uint64_t handle) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::erase_if(connections_,
                [handle](const Connection& c) { return c.handle == handle; });
}

void SimDialUp::FailStatistics(std::uint64_t handle, bool fail) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (Connection& c : connections_) {
    if (c.handle == handle) c.statistics_fail = fail;
  }
}

void SimDialUp::FailEnumerationAfter(int after, ErrorCode code) {
  std::lock_guard<std::mutex> hold(mutex_);
  fail_enum_after_ = after;
  fail_enum_code_ = code;
}

int SimDialUp::faults_fired() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return faults_fired_;
}

int SimDialUp::enumerations() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return enumerations_;
}

}  // namespace wanmeter::platform::sim

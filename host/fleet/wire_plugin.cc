// wanmeter-fleet.so: the HTTP client of the fleet's push behind the C
// functions of wire_plugin.h.
#include "host/fleet/wire_plugin.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "host/fleet/sender.h"

namespace wanmeter::host {
namespace {

void CopyOut(const std::string& text, char* out, std::size_t size) {
  if (size == 0) return;
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

RemoteWriter* Client(void* client) { return static_cast<RemoteWriter*>(client); }

void* Open(const WanmeterFleetWireSettings* settings, char* error, std::size_t error_size) {
  try {
    FleetSettings fleet;
    fleet.remote_write_url = settings->remote_write_url;
    fleet.bearer_token_file = settings->bearer_token_file;
    fleet.basic_auth_user = settings->basic_auth_user;
    fleet.password_file = settings->password_file;
    fleet.ca_file = settings->ca_file;
    fleet.timeout_seconds = settings->timeout_seconds;
    Result<std::unique_ptr<RemoteWriter>> made = MakeHttpRemoteWriter(fleet);
    if (!made) {
      CopyOut(made.error(), error, error_size);
      return nullptr;
    }
    return std::move(made).value().release();
  } catch (const std::exception& failure) {
    CopyOut(std::string("the fleet's client failed: ") + failure.what(), error, error_size);
    return nullptr;
  }
}

void Send(void* client, const char* request, std::size_t size, WanmeterFleetWireOutcome* outcome) {
  SendOutcome sent;
  try {
    sent = Client(client)->Send(std::string(request, size));
  } catch (const std::exception& failure) {
    sent.kind = SendOutcome::kLater;
    sent.message = std::string("the fleet's client failed: ") + failure.what();
  }
  outcome->kind = sent.kind;
  outcome->status = sent.status;
  outcome->attempts = sent.attempts;
  CopyOut(sent.message, outcome->message, sizeof outcome->message);
}

void Stop(void* client) { Client(client)->Stop(); }
std::uint64_t TakeWireBytes(void* client) { return Client(client)->TakeWireBytes(); }
void Close(void* client) { delete Client(client); }

constexpr WanmeterFleetWire kWire = {kWanmeterFleetWireVersion, Open, Send, Stop, TakeWireBytes, Close};

}  // namespace
}  // namespace wanmeter::host

extern "C" __attribute__((visibility("default"))) const WanmeterFleetWire* wanmeter_fleet_wire() {
  return &wanmeter::host::kWire;
}

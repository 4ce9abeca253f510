// The client for the tray's program: wanmeter-fleet.so, loaded at the first
// push and kept for the process's life. A tray without a [fleet] section
// never loads it, nor the HTTP client, TLS and the shared C++ runtime on
// which it stands.
#include <unistd.h>

#include <string>

#include "host/common/module_loader.h"
#include "host/common/system.h"
#include "host/fleet/sender.h"
#include "host/fleet/wire_plugin.h"

namespace wanmeter::host {
namespace {

// The library's place: where an install puts it from the program, else
// beside the program (a build's folder).
std::string WirePath() {
  const std::string directory = ProgramDirectory();
  if (directory.empty()) return "wanmeter-fleet.so";
  const std::string installed = directory + "/" WANMETER_FLEET_WIRE_FROM_PROGRAM;
  if (::access(installed.c_str(), F_OK) == 0) return installed;
  return directory + "/wanmeter-fleet.so";
}

// The library's functions, or why it cannot be had; loaded once.
struct Wire {
  const WanmeterFleetWire* functions = nullptr;
  std::string problem;
};

const Wire& LoadWire() {
  static const Wire wire = [] {
    Wire loaded;
    const std::string path = WirePath();
    Result<void*> library = OpenLibrary(path);
    if (!library) {
      loaded.problem = "cannot load the fleet's client " + path + ": " + library.error();
      return loaded;
    }
    using Entry = const WanmeterFleetWire* (*)();
    const auto entry = reinterpret_cast<Entry>(FindSymbol(library.value(), kWanmeterFleetWireEntry));
    const WanmeterFleetWire* functions = entry != nullptr ? entry() : nullptr;
    if (functions == nullptr || functions->version != kWanmeterFleetWireVersion) {
      loaded.problem = path + " is not the fleet's client of this program's version";
      return loaded;
    }
    loaded.functions = functions;
    return loaded;
  }();
  return wire;
}

class LoadedRemoteWriter : public RemoteWriter {
 public:
  LoadedRemoteWriter(std::string url, const WanmeterFleetWire& wire, void* client)
      : RemoteWriter(std::move(url)), wire_(wire), client_(client) {}
  ~LoadedRemoteWriter() override { wire_.close(client_); }

  SendOutcome Send(const std::string& request) override {
    WanmeterFleetWireOutcome out{};
    wire_.send(client_, request.data(), request.size(), &out);
    SendOutcome outcome;
    outcome.kind = static_cast<SendOutcome::Kind>(out.kind);
    outcome.status = out.status;
    outcome.attempts = out.attempts;
    outcome.message = out.message;
    return outcome;
  }
  void Stop() override { wire_.stop(client_); }
  std::uint64_t TakeWireBytes() override { return wire_.take_wire_bytes(client_); }

 private:
  const WanmeterFleetWire& wire_;
  void* const client_;
};

}  // namespace

Result<std::unique_ptr<RemoteWriter>> RemoteWriter::Make(const FleetSettings& fleet) {
  const Wire& wire = LoadWire();
  if (wire.functions == nullptr) return Error{wire.problem};
  const WanmeterFleetWireSettings settings{
      .remote_write_url = fleet.remote_write_url.c_str(),
      .bearer_token_file = fleet.bearer_token_file.c_str(),
      .basic_auth_user = fleet.basic_auth_user.c_str(),
      .password_file = fleet.password_file.c_str(),
      .ca_file = fleet.ca_file.c_str(),
      .timeout_seconds = fleet.timeout_seconds,
  };
  char error[kWanmeterFleetWireMessage] = {};
  void* client = wire.functions->open(&settings, error, sizeof error);
  if (client == nullptr) return Error{error};
  return std::unique_ptr<RemoteWriter>(
      std::make_unique<LoadedRemoteWriter>(fleet.remote_write_url, *wire.functions, client));
}

}  // namespace wanmeter::host

// What wanmeter-fleet.so offers the tray's program: one receiver's client
// (the HTTP client, TLS and snappy) behind C functions. The tray's program
// carries its own C++ runtime and the library stands on the shared one, so
// nothing of C++ crosses between them: the settings go in as C strings,
// the outcome comes back in a plain struct, and each side frees only what
// it made.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Raised whenever a function's meaning or a struct's layout changes; the
// program refuses a library of another version.
inline constexpr std::uint32_t kWanmeterFleetWireVersion = 1;

struct WanmeterFleetWireSettings {
  const char* remote_write_url;
  const char* bearer_token_file;  // "" for none
  const char* basic_auth_user;    // "" for none
  const char* password_file;
  const char* ca_file;            // "" for the system's store alone
  std::int64_t timeout_seconds;
};

inline constexpr std::size_t kWanmeterFleetWireMessage = 2048;

struct WanmeterFleetWireOutcome {
  int kind;      // SendOutcome::Kind
  int status;
  int attempts;
  char message[kWanmeterFleetWireMessage];  // cut to fit, always ended
};

struct WanmeterFleetWire {
  std::uint32_t version;
  // The client, or null with why in `error` (cut to `error_size`, ended).
  void* (*open)(const WanmeterFleetWireSettings* settings, char* error, std::size_t error_size);
  // SendOutcome Send(request) of the client.
  void (*send)(void* client, const char* request, std::size_t size, WanmeterFleetWireOutcome* outcome);
  // From any thread, as RemoteWriter::Stop.
  void (*stop)(void* client);
  std::uint64_t (*take_wire_bytes)(void* client);
  void (*close)(void* client);
};

// The library's one export.
const WanmeterFleetWire* wanmeter_fleet_wire();
inline constexpr char kWanmeterFleetWireEntry[] = "wanmeter_fleet_wire";

}  // extern "C"

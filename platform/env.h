// The bundle of operating-system services that the meter calls.
//
// One Env is handed to the module at entry; the meter and everything it owns
// reach the system only through it. A backend (linux/, sim/, win32/) fills
// the services it implements; a service that a backend does not provide is
// null, and the module refuses to start without the ones it needs.
#pragma once

#include "platform/address_change.h"
#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/dialup.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/module_info.h"
#include "platform/net.h"
#include "platform/stream.h"
#include "platform/sync.h"
#include "platform/threads.h"

namespace wanmeter::platform {

struct Env {
  Memory* memory = nullptr;
  FileSystem* files = nullptr;
  StreamFactory* streams = nullptr;
  Clock* clock = nullptr;
  Sync* sync = nullptr;
  Threads* threads = nullptr;
  ModuleInfo* module = nullptr;
  NetAdapters* adapters = nullptr;
  Devices* devices = nullptr;
  DialUp* dialup = nullptr;
  AddressChanges* address_changes = nullptr;
};

}  // namespace wanmeter::platform

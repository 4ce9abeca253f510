// The bundle of operating-system services that the meter calls.
//
// Each meter is given one Env when it is made (the module makes its own at
// the first factory call); the meter and everything it owns reach the system
// through it, but for what each build links in for its system: the thread's
// last-error value (errors.h), the re-entrant locks (lock.h) and the C++
// heap, which holds the meter's own small lists (memory.h says which
// allocations go through the Env). Every backend (linux/, sim/, win32/)
// fills every service, and the meter takes each one as given.
//
// Threads: every service of every backend may be called from any number of
// threads at once, but for the simulated machine's files and streams, which
// its tests drive from one thread and the meter calls only under its record
// lock. What a service hands out (a file, a staged file, a stream, a device
// list, a thread handle) is used by one thread at a time, but for events
// and semaphores, which any thread may use at once (sync.h). Each service's
// header says what its calls return on failure.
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

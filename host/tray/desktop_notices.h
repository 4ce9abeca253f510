// The desktop's notices on Linux: the session's org.freedesktop.Notifications
// service over D-Bus (libsystemd's sd-bus, which the tray's program loads at
// its first notice); the module knows nothing of it.
#pragma once

#include <memory>

#include "host/tray/notice_sink.h"

namespace wanmeter::host {

// A sink that shows each notice on the desktop, as the application
// "wanmeter", with the urgency normal (critical for the quota reached); a
// later notice of the plan replaces the one shown before rather than
// stacking beside it, as does a day's budget the day's before. Without a
// session bus or without a notification service on it (a gateway without
// a desktop, a system service) the notice goes to stderr, with why once,
// and the sink tries the bus again at the next notice. Each call waits at
// most a few seconds for the service. Used from one thread.
std::unique_ptr<NoticeSink> MakeDesktopNotices();

}  // namespace wanmeter::host

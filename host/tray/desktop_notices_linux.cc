#include "host/tray/desktop_notices.h"

#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace wanmeter::host {
namespace {

// How long a notice waits for the notification service's answer.
constexpr std::uint64_t kNotifyTimeoutMicroseconds = 5 * 1000 * 1000;
constexpr char kAppName[] = "wanmeter";
// The "urgency" hint's values that the desktop's notification service takes.
constexpr std::uint8_t kUrgencyNormal = 1;
constexpr std::uint8_t kUrgencyCritical = 2;

// The few functions of sd-bus that a notice takes, from libsystemd loaded
// at the first notice: a tray that never shows one never maps libsystemd
// and the libraries it stands on. Kept for the process's life.
struct SdBus {
  decltype(&sd_bus_open_user) open_user;
  decltype(&sd_bus_flush_close_unref) flush_close_unref;
  decltype(&sd_bus_message_new_method_call) new_method_call;
  decltype(&sd_bus_message_append) append;
  decltype(&sd_bus_call) call;
  decltype(&sd_bus_message_read) read;
  decltype(&sd_bus_error_free) error_free;
  decltype(&sd_bus_message_unref) message_unref;
  std::string problem;  // why it cannot be had, or empty
};

const SdBus& LoadSdBus() {
  static const SdBus bus = [] {
    SdBus loaded{};
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      loaded.problem = std::string("no libsystemd to reach the session bus: ") + (why != nullptr ? why : "");
      return loaded;
    }
    bool found = true;
    const auto take = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      found = found && function != nullptr;
    };
    take(loaded.open_user, "sd_bus_open_user");
    take(loaded.flush_close_unref, "sd_bus_flush_close_unref");
    take(loaded.new_method_call, "sd_bus_message_new_method_call");
    take(loaded.append, "sd_bus_message_append");
    take(loaded.call, "sd_bus_call");
    take(loaded.read, "sd_bus_message_read");
    take(loaded.error_free, "sd_bus_error_free");
    take(loaded.message_unref, "sd_bus_message_unref");
    if (!found) loaded.problem = "libsystemd.so.0 lacks the session bus's functions";
    return loaded;
  }();
  return bus;
}

class DesktopNotices : public NoticeSink {
 public:
  ~DesktopNotices() override {
    if (bus_ != nullptr) LoadSdBus().flush_close_unref(bus_);
  }

  void Deliver(const Notice& notice) override {
    std::uint32_t& shown = notice.kind == NoticeKind::kDailyBudget ? budget_id_ : plan_id_;
    const std::string failed = Notify(notice, &shown);
    if (failed.empty()) {
      if (!told_.empty()) {
        std::fprintf(stderr, "wanmeter: notices go to the desktop again\n");
        told_.clear();
      }
      return;
    }
    // The bus or the service went away: the next notice connects afresh,
    // and a notification it no longer knows is not replaced.
    if (bus_ != nullptr) bus_ = LoadSdBus().flush_close_unref(bus_);
    shown = 0;
    if (failed != told_) {
      std::fprintf(stderr, "wanmeter: %s; notices go to stderr\n", failed.c_str());
      told_ = failed;
    }
    stderr_.Deliver(notice);
  }

 private:
  // Shows `notice` in place of the notification `*shown` (0: none);
  // empty, with `*shown` the new one, or why not.
  std::string Notify(const Notice& notice, std::uint32_t* shown) {
    const SdBus& sd = LoadSdBus();
    if (!sd.problem.empty()) return sd.problem;
    if (bus_ == nullptr) {
      if (const int r = sd.open_user(&bus_); r < 0) {
        bus_ = nullptr;
        return std::string("no session bus to tell the desktop: ") + std::strerror(-r);
      }
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd.new_method_call(bus_, &call, "org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                           "Notify");
    if (r >= 0) {
      r = sd.append(call, "susss", kAppName, *shown, "", notice.summary.c_str(),
                                notice.message.c_str());
    }
    if (r >= 0) r = sd.append(call, "as", 0);
    if (r >= 0) {
      r = sd.append(call, "a{sv}", 1, "urgency", "y",
                                notice.critical ? kUrgencyCritical : kUrgencyNormal);
    }
    if (r >= 0) r = sd.append(call, "i", -1);
    std::string why;
    if (r < 0) {
      why = std::string("cannot make the desktop's notice: ") + std::strerror(-r);
    } else if ((r = sd.call(bus_, call, kNotifyTimeoutMicroseconds, &error, &reply)) < 0) {
      why = std::string("no notification service answers on the session bus: ") +
            (error.message != nullptr ? error.message : std::strerror(-r));
    } else if (std::uint32_t id = 0; sd.read(reply, "u", &id) >= 0) {
      *shown = id;
    }
    sd.error_free(&error);
    sd.message_unref(reply);
    sd.message_unref(call);
    return why;
  }

  sd_bus* bus_ = nullptr;
  std::uint32_t plan_id_ = 0;
  std::uint32_t budget_id_ = 0;
  std::string told_;
  StderrNoticeSink stderr_;
};

}  // namespace

std::unique_ptr<NoticeSink> MakeDesktopNotices() { return std::make_unique<DesktopNotices>(); }

}  // namespace wanmeter::host

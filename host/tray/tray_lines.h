// What the tray says besides the meter's own events: which interfaces it
// meters (at the start and after each change of the connection that the
// meter reports), and today's totals as it stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/common/native.h"
#include "module/mobile_api.h"

namespace wanmeter::host {

// "metering wwan0: ..." or "metering nothing: ..." for the module whose files
// lie in `module_directory`, on this machine as it is now (MeteringLine of
// the meter's own classification).
std::string DescribeMetering(const std::string& module_directory);

// Follows what the tray meters. The meter rescans after every address
// change but tells its host only of a change of the connection's state, so
// the tray also waits for address changes itself (the same notification the
// meter's notifier registers for) and classifies again, as the meter does.
// Used by the tray's own thread alone.
class MeteringWatch {
 public:
  explicit MeteringWatch(std::string module_directory);
  MeteringWatch(const MeteringWatch&) = delete;
  MeteringWatch& operator=(const MeteringWatch&) = delete;

  // The line for the machine as it is now; registers for the next change.
  std::string Start();
  // What is wrong with the settings file beside the module, as Start found
  // it (KeywordFileFault), or empty when the meter takes its keywords.
  const std::string& settings_fault() const { return settings_fault_; }
  // The event that an address change sets (manual-reset, so that a wait on
  // it leaves it for Poll), or null when none could be made.
  platform::Waitable* change_event() const { return changed_.get(); }
  // The line to print now, or empty: after a change of the connection that
  // the meter reported (`connection_changed`) always, after an address
  // change when what is metered is no longer what was last said. Never
  // waits.
  std::string Poll(bool connection_changed);

 private:
  void Register();

  std::string module_directory_;
  NativePlatform platform_;
  std::unique_ptr<platform::Event> changed_;
  std::unique_ptr<platform::AddressChangeRequest> request_;
  std::string last_;
  std::string settings_fault_;
};

// Tells of the data files that the meter keeps aside as damaged. The meter
// moves a damaged file aside without a word (its contract logs nothing), and
// what the file held is not counted until `wanmeter repair` merges it back,
// so the tray says so when a file appears under a damaged name. It looks at
// the directory's list only when the directory changed, which a cycle that
// saves the today file in place does not do; a look that finds nothing new
// allocates nothing. Thread-safe: the tray's thread and the meter's call it.
// The meter's reports look at most once in kKeptAsideLookInterval, so a
// file kept aside is told of within a minute.
inline constexpr std::chrono::seconds kKeptAsideLookInterval{50};

class KeptAsideWatch {
 public:
  explicit KeptAsideWatch(std::string data_directory);
  KeptAsideWatch(const KeptAsideWatch&) = delete;
  KeptAsideWatch& operator=(const KeptAsideWatch&) = delete;

  // Notes the files kept aside before the meter starts, and returns the
  // views' note on them (WaitingRepairNote), or empty.
  std::string Start();
  // A line for each file kept aside since the last look.
  std::vector<std::string> Poll();
  // As Poll, but nothing without a look when the last look through it was
  // less than kKeptAsideLookInterval before `now`: a look costs a call,
  // and the meter reports every ten seconds.
  std::vector<std::string> PollAtMost(std::chrono::steady_clock::time_point now);

 private:
  const std::string directory_;
  std::mutex mutex_;
  std::int64_t stamp_ = 0;
  std::set<std::string> known_;
  bool looked_ = false;
  std::chrono::steady_clock::time_point last_look_;
};

// "today at stop: received X, sent Y, total Z" from the today file in
// `data_directory`, which a stopped meter has saved; a day in the file other
// than `today` counts as nothing metered today. When the file cannot be read,
// the figures the meter last reported (`last_reported`), said to be those;
// without them, why none can be given.
std::string TodayAtStopLine(const std::string& data_directory, const SYSTEMTIME& today,
                            const std::optional<UsageTotals>& last_reported);

// What a stopped tray says on stderr when its meter reported at the stop
// that it could not save `unsaved`, today's totals: which figures are lost,
// what the today file keeps instead, and what stands in the way of a save,
// where that can be told. Empty when the today file of `data_directory`
// holds them after all (a report of the cycle that met the stop).
std::string UnsavedAtStopLine(const std::string& data_directory, const SYSTEMTIME& today,
                              const UsageTotals& unsaved);

}  // namespace wanmeter::host

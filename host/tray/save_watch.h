// The tray host's watch over the today file: whether the figures that the
// meter reports have reached the file, and if not, for how long and what
// stands in the way.
//
// The meter saves today's record in the cycle that changes it, before it
// reports the totals, so the today file holds what the sink last heard
// unless a save failed. The watch compares the two, reading the file
// read-only through the container reader, and says so once when the file
// has lagged for longer than its limit and once when it is saved again.
//
// A tray runs all day, so a report and a check that find the file in step
// allocate nothing: the file is read whole into a buffer of the watch's own
// (a today file of more than one sector, which this meter never writes, is
// read the allocating way), and only the lines it says build strings.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/common/calendar.h"
#include "host/common/data_files.h"
#include "module/mobile_api.h"
#include "platform/files.h"

namespace wanmeter::host {

// How long the today file may lag the reported figures before the tray
// says so; a save that meets a reader fails and is tried again next cycle,
// so a short lag is no news.
inline constexpr std::chrono::seconds kSaveLagLimit{60};
// The tray host looks when the meter reports figures that differ from the
// last ones, at most once in half the limit while the file held what it
// last looked for, and at every report while the file lags: the meter
// reports at each cycle, so the watch needs no timer of its own and wakes no
// thread, and a meter that saves at every cycle with traffic is not read
// after each save.
//
// A look is one look at the file's entry (StampFile) while the file keeps
// up: the meter saves in the cycle that it reports, right before it reports,
// and only the meter rewrites the today file in place. So the same file as
// the one the last read found in step, of the same size, changed since that
// read and less than the settle time before the look, holds what the meter
// just saved and reported; anything else (no change, a file put in its
// place, another size, a change of uncertain date) is read as before.

class SaveWatch {
 public:
  using Clock = std::chrono::steady_clock;

  SaveWatch(std::string today_path, Clock::duration limit);

  // The totals that the meter reported, for the local day `day`; the next
  // Check compares them with the file when they differ from the last ones.
  // Called on the sink's threads.
  void Report(const UsageTotals& totals, const SYSTEMTIME& day);

  // Compares the latest totals with the today file when new ones came or the
  // file lags. Returns the line to say (without the program's name), or an
  // empty string, which allocates nothing. Called from one thread at a time.
  std::string Check(Clock::time_point now);

 private:
  enum class Holds { kYes, kNo, kCannotTell };
  Holds FileHolds(const UsageTotals& totals, const SYSTEMTIME& day);
  // The read that FileHolds makes unless the file's stamp answers.
  Holds ReadHolds(const UsageTotals& totals, const SYSTEMTIME& day);

  HostFiles files_;
  const std::string path_;
  const std::wstring wide_path_;
  // The image of the today file as the last look read it.
  std::uint8_t image_[platform::kMaxInPlaceBytes];
  const Clock::duration limit_;

  std::mutex mutex_;  // guards the four below, which the sink sets
  UsageTotals totals_ = {};
  SYSTEMTIME day_ = {};
  bool reported_ = false;
  bool fresh_ = false;

  bool lagging_ = false;
  bool told_ = false;
  Clock::time_point lagging_since_;
  bool looked_ = false;
  Clock::time_point last_look_;
  // The file's stamp before the last read that found it in step, if that
  // read was the last look's.
  FileStamp in_step_;
  bool in_step_known_ = false;
};

}  // namespace wanmeter::host

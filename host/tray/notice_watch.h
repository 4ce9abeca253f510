// The tray's watch over the plan: it judges the notices (host/report/
// notices.h) at the start and after each cycle that changed the figures,
// hands those due to its sinks and remembers them in the notices file.
//
// It knows the cycle's use without reading the history at every cycle: it
// keeps the history's days of the current cycle, read at the start and
// again only when the data folder changed (the meter's rollover and the
// views' repair replace the history file, which a save of the today file in
// place does not) or the day or the settings changed, and adds the totals
// that the meter reports for today. The settings file is read at the start
// and again after it changed: the meter's reports look at its stamp at most
// once in kSettingsLookInterval. Without a quota to judge (no usable
// settings, notices off, no quota) new totals give the tray's thread nothing
// to do, and only a change of the settings wakes it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/common/settings.h"
#include "host/report/figures.h"
#include "host/report/notices.h"
#include "host/tray/notice_sink.h"
#include "module/mobile_api.h"

namespace wanmeter::host {

// How often at most the meter's reports look whether the settings file
// changed. The meter reports at least every ten seconds, so the look
// comes at the first report this long after the last one, and a change is
// read within a minute, as the settings' manual says.
inline constexpr std::chrono::seconds kSettingsLookInterval{50};

class NoticeWatch {
 public:
  // The data files and the notices file in `data_directory`, the settings
  // in `settings_path`; the notices go to each of `sinks` (borrowed; null
  // ones are left out), and to the command of the settings, which the
  // watch runs itself with the time limit `command_limit`.
  NoticeWatch(std::string data_directory, std::string settings_path, std::vector<NoticeSink*> sinks,
              std::chrono::milliseconds command_limit = kNoticeCommandLimit);
  NoticeWatch(const NoticeWatch&) = delete;
  NoticeWatch& operator=(const NoticeWatch&) = delete;

  // Reads the settings, the notices file and the recorded days, and judges
  // once. Called from the tray's thread after the meter started.
  void Start();
  // Today's totals as the meter reported them, for the local day `day`.
  // True when Judge has something to judge: the first report, new totals
  // while the settings ask for notices of a quota, or a settings file that
  // changed since it was last looked at. Called on the sink's threads;
  // allocates nothing.
  bool Report(const UsageTotals& totals, const SYSTEMTIME& day);
  // Judges with the latest report, gives the notices due and remembers
  // them. Called from the tray's thread.
  void Judge();

 private:
  struct Stamp {
    std::int64_t changed = 0, size = -1, inode = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp SettingsStamp(const std::string& path);
  void ReloadSettings();
  // Whether the settings as read ask for notices of a quota.
  bool Judges() const;
  void ReadHistory(DayNumber today);
  void Give(const std::vector<Notice>& notices);

  const std::string data_directory_;
  const std::string settings_path_;
  const std::vector<NoticeSink*> sinks_;
  const std::chrono::milliseconds command_limit_;
  std::unique_ptr<NoticeSink> command_;
  std::vector<std::string> command_line_;

  std::mutex mutex_;  // guards the four below, which the sink's threads set
  UsageTotals totals_ = {};
  DayNumber day_ = 0;
  bool reported_ = false;
  Stamp settings_stamp_;
  bool looked_ = false;
  std::chrono::steady_clock::time_point last_look_;
  // Judges() of the settings as last read, for the sink's threads.
  std::atomic<bool> judges_{false};

  Settings settings_;
  bool settings_usable_ = false;
  std::string settings_fault_;  // as last said
  Stamp loaded_stamp_;
  NoticeState state_;
  std::string state_fault_;  // as last said
  // The history's days from the start of today's cycle on, as last read.
  std::vector<DayFigures> cycle_days_;
  std::vector<Adjustment> adjustments_;  // the carrier's counts, read with the history
  std::optional<DayUsageRecord> today_file_;  // read at the start only
  DayNumber history_day_ = 0;
  int history_cycle_start_day_ = 0;
  std::int64_t history_stamp_ = -1;
  std::string history_fault_;  // as last said
};

}  // namespace wanmeter::host

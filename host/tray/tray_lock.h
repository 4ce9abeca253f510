// One tray per data directory.
//
// Two trays on the same data files would each save their own idea of today
// over the other's, so a tray holds an exclusive lock (flock; on Windows a
// handle shared with readers only) on a lock file beside
// the data files for as long as it runs, and writes its process id into it
// for the one that is refused. The system drops the lock when the process
// ends, however it ends, so the lock file that a crashed tray leaves (with
// its old process id in it) blocks nobody.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/common/result.h"

namespace wanmeter::host {

inline constexpr char kTrayLockFileName[] = "wanmeter-tray.lock";

class TrayLock {
 public:
  TrayLock() = default;
  ~TrayLock();
  TrayLock(const TrayLock&) = delete;
  TrayLock& operator=(const TrayLock&) = delete;

  // Takes the lock of the data files in `directory` for this process. Ok
  // when it holds it; else fails saying why in one sentence, naming the
  // process id of the tray that holds it ("a tray already meters the files
  // in DIR (process 1234)"), or what is wrong with the lock file. Never
  // waits.
  Result<> Take(const std::string& directory);

 private:
  // The lock file's descriptor, or on Windows its handle; one file per
  // system: tray_lock_posix.cc and tray_lock_win32.cc.
  static constexpr std::intptr_t kNoLock = -1;
  std::intptr_t lock_ = kNoLock;
};

// The tray that holds the lock of the data files in `directory`, as
// "process 1234 (wanmeter-tray)", whether or not it still answers; empty
// when none holds it or that cannot be told. It only looks: the lock is
// never taken, so that a tray starting meanwhile is not refused. On Windows,
// where the system names no holder, it is the process whose id the lock
// file holds while that process runs a program named wanmeter.
std::string TrayHolder(const std::string& directory);

// Removes the staged files that saves of killed writers left beside the data
// files in `directory`; a staged file that a live writer holds stays. Only
// the holder of the directory's TrayLock calls it, at its start, before its
// meter's first save would sweep them. Returns how many were removed.
unsigned SweepKilledSaves(const std::string& directory);

// Makes each data file in `directory` that another user could open (one an
// older meter made with mode 0644) the owner's alone: it is replaced by a
// copy of mode 0600, so that a process of another user that opened it keeps
// only the old file and its lock stops no save. Only the holder of the
// directory's TrayLock calls it, at its start. Returns one line per file it
// replaced or could not replace; nothing on Windows, where the files take
// the private access of the user's profile.
std::vector<std::string> MakeDataFilesPrivate(const std::string& directory);

}  // namespace wanmeter::host

// A host of the built module as the suite's hosts are: it loads the module by
// its file, finds the two factories by name and reaches the meter through
// them and the interfaces only. It links none of the module's code. The host
// is module_host.cc over each system's calls (ModuleSystem, below), which
// abi_host_linux.cc (dlopen) and win32/abi_host_win32.cc (LoadLibrary) make,
// with what the tests need of the system; the tests' helpers are in
// abi_host.cc.
//
// module/mobile_api.h brings the system's declarations on Windows, as it does
// for every host of the module.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "module/mobile_api.h"
#include "tests/helpers/test_util.h"

namespace wanmeter::testing {

class ModuleHost {
 public:
  // The module's file name on this system ("wanmeter.so", "wanmeter.dll").
  static const char* const kFileName;

  // The module's file at `path`.
  explicit ModuleHost(std::string path) : path_(std::move(path)) {}
  // A copy of the built module in `dir`, under kFileName, made here: a
  // directory of the host's own, beside which the module keeps its files.
  explicit ModuleHost(const TempDir& dir);
  // Unloads the module if it is loaded.
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // Loads the module and finds the two factories by name. False, with the
  // system's reason in error(), when the file does not load or lacks a
  // factory; nothing is loaded then.
  bool Load();
  // Unloads the module, whose factories go with it. Every meter made through
  // them must have been released.
  void Unload();
  bool loaded() const { return handle_ != nullptr; }
  // The export of that name, or null when the module has none.
  void* Export(const char* name) const;
  // The system's handle of the loaded module, for what only one system has.
  void* handle() const { return handle_; }

  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  CreateQorMobileTrayIntFn create_tray = nullptr;
  CreateQorMobileUiIntFn create_ui = nullptr;

 private:
  std::string path_;
  void* handle_ = nullptr;
  std::string error_;
};

// What each system's file gives the host.
namespace module_system {
// Loads the module at `path`; its handle, or null with the reason in
// `*error`.
void* Load(const std::string& path, std::string* error);
// What the module at `path`, loaded as `handle`, exports as `name` itself,
// or null.
void* Find(void* handle, const std::string& path, const char* name);
void Unload(void* handle);
}  // namespace module_system

// The module file that the build made.
std::string BuiltModulePath();
// The directory of the running program.
std::string ProgramDirectory();
// The local date `days_back` days before today at `hour`, as the module's
// clock reads it.
SYSTEMTIME LocalDate(int days_back, int hour = 8);

// Runs `body` where the named objects that its meters and processes meet
// are theirs alone, so that no other meter of the machine answers or takes
// the units of their handshake: on Linux in a mount namespace of its own
// (private_mounts.h), on Windows in the Wine prefix of the run
// (scripts/wine-test.sh). Returns why not when there is no such place (the
// namespace takes root); the body has not run then.
std::string WithPrivateNamedObjects(const std::function<void()>& body);

// A host's sink that keeps what it hears; the meter calls it from its own
// threads.
class KeepingSink : public CMobileSinkInt {
 public:
  void OnMeterEvent(int code, void* data) override;
  // Waits up to 30 s for the first MeterEventConnection.
  bool WaitForConnectionReport();
  std::vector<std::uint32_t> states();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> states_;
};

// The path of `name` in `dir`.
std::string Beside(const TempDir& dir, const char* name);

// Writes a today file holding `record` into `dir`, as the meter writes one.
void SeedToday(const TempDir& dir, const DayUsageRecord& record);

// The records of the data file at `path`, read from its bytes: the header's
// length and scramble key, the payload unscrambled. Empty, with a test
// failure, when the file is missing or its layout is off.
std::vector<DayUsageRecord> ReadRecords(const std::string& path);

}  // namespace wanmeter::testing

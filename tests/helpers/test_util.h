// Helpers shared by the store's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "module/mobile_api.h"

namespace wanmeter::testing {

// A record of `year`-`month`-`day` with the given counters.
DayUsageRecord MakeRecord(int year, int month, int day, std::uint64_t received = 0, std::uint64_t sent = 0);

// The bytes of a container as the writer lays it out, built independently of
// the store's own code: header fields as given, CRC computed bit by bit.
struct ContainerSpec {
  std::uint32_t magic = 0x516F7244u;
  std::uint32_t header_size = 60;
  std::uint32_t version = 1;
  std::int64_t payload_length = -1;  // -1: the real length
  std::uint32_t scramble_flag = 0;
  std::uint8_t key = 0;
  bool fix_crc = true;
};
std::vector<std::uint8_t> BuildContainer(const std::vector<std::uint8_t>& payload,
                                         const ContainerSpec& spec = {});

// The CRC of the data files, bit by bit: a reference for the table version.
std::uint32_t ReferenceCrc(const std::uint8_t* data, std::size_t length);
// Recomputes and stores the CRC of a container in place.
void FixCrc(std::vector<std::uint8_t>* file);

std::vector<std::uint8_t> RecordBytes(const std::vector<DayUsageRecord>& records);

// This process's id, as the system counts it.
int CurrentProcessId();

// A fresh directory under the system's temporary directory, removed with its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::wstring wpath() const;
  std::wstring File(const char* name) const;
  std::vector<std::string> List() const;

 private:
  std::string path_;
};

// Another process holding a file as a reader or a writer would, until the
// object goes. Blocks until the process holds it.
class HeldFile {
 public:
  HeldFile(const std::string& path, bool exclusive);
  ~HeldFile();
  bool holding() const { return holding_; }

  // Linux only. The holder in `mode`: "read", "write", or "stage" (a writer
  // in the middle of a save of `path`, which commits at the end of its
  // input).
  HeldFile(const std::string& path, const char* mode);
  // Linux only. Ends the holder at once with SIGKILL, as a writer that
  // dies: a staged file stays behind, never committed.
  void Kill();
  // Linux only. Ends the holder's input, so that it lets go (a stage
  // commits), and waits for it; its exit status, or -1 when it did not exit
  // by itself or is gone already.
  int Finish();

 private:
  int pid_ = -1;
  int to_child_ = -1;
  bool holding_ = false;
};

// Linux only. A second real user of the machine for as long as the object
// lives: made with useradd (no home, no shell) and removed with userdel when
// the object goes, also when its test fails. ok() is false, with why(), when
// no user can be made here (it takes root).
class OtherUser {
 public:
  OtherUser();
  ~OtherUser();
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  bool ok() const { return uid_ >= 0; }
  const std::string& why() const { return why_; }
  int uid() const { return uid_; }
  const std::string& name() const { return name_; }

  // Runs `body` in a child process of this user (its uid and group alone)
  // and returns what the body returns, or -1 when the child did not get
  // there. The child shares the caller's namespaces.
  int Run(const std::function<int()>& body) const;

  // A process of this user that opens the regular file at `path` for
  // reading and takes a flock on it without waiting (shared, or exclusive),
  // then holds it until the object goes.
  class Holder {
   public:
    Holder(const OtherUser& user, const std::string& path, bool exclusive);
    ~Holder();
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    // "held", or which step failed and why: "open: Permission denied".
    const std::string& outcome() const { return outcome_; }

   private:
    int pid_ = -1;
    std::string outcome_;
  };

 private:
  std::string name_;
  int uid_ = -1;
  int gid_ = -1;
  std::string why_;
};

}  // namespace wanmeter::testing

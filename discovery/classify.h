// Which of the machine's interfaces are mobile-broadband interfaces, and
// whether one of them is up.
//
// A classification combines five signs: a present device of the modem setup
// class, keywords in the adapter's description, the interface type, the NDIS
// media that the adapter's driver reports, and the link speed. Dial-up links
// over a modem are not sampled through their own interface but through the
// dial-up pseudo-interface, index 0.
//
// The InterfaceSet below owns the classification's state: the keyword lists
// with the keyword lock, the monitored list with the monitored-list lock,
// the speed threshold, the connection state last reported and whether a
// modem was present. The meter owns one; sampling reads the monitored list
// through ReadMonitored.
//
// The classification takes the keyword lock only inside MatchesKeyword and
// the monitored-list lock only inside ReplaceMonitoredInterfaces; the device
// walk, the adapter list, the device opens and the interface rows run with
// no lock of the meter held, and so does the call of the sink.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/net.h"

#include "module/mobile_api.h"
#include "platform/env.h"
#include "platform/function_ref.h"
#include "platform/lock.h"
#include "platform/status.h"

namespace wanmeter {

// The link speed below which an interface that no keyword marks may count as
// mobile broadband, bits per second.
inline constexpr std::uint32_t kSpeedThreshold = 30000000;

// The two keyword lists of an InterfaceSet.
enum class KeywordList { kMobile, kExcluded };

struct ClassificationRecord;

class InterfaceSet {
 public:
  InterfaceSet() = default;
  InterfaceSet(const InterfaceSet&) = delete;
  InterfaceSet& operator=(const InterfaceSet&) = delete;

  // The link-speed threshold of the classification, bits per second. Set by
  // Init, before any classification runs.
  std::uint32_t speed_threshold() const { return speed_threshold_; }
  void set_speed_threshold(std::uint32_t bits_per_second) {
    speed_threshold_ = bits_per_second;
  }
  // The connection state last reported to the sink: 0 (none yet),
  // ConnectionDown or ConnectionUp. Read and written atomically, as the
  // classification does.
  std::uint32_t last_connection_state() const;
  void set_last_connection_state(std::uint32_t state);
  // Whether the last classification found a modem device (1) or not (0).
  // Read and written atomically.
  std::uint32_t modem_present() const;
  void set_modem_present(std::uint32_t present);

  // Copies of the keyword lists, in order. Take the keyword lock.
  std::vector<std::string> mobile_keywords() const;
  std::vector<std::string> excluded_keywords() const;
  // Empties both keyword lists under the keyword lock.
  void ClearKeywords();

  // Runs `pass` over the monitored interface indices (0 for the dial-up
  // pseudo-interface), holding the monitored-list lock for the whole pass.
  void ReadMonitored(
      platform::FunctionRef<void(const std::vector<std::uint32_t>&)> pass);
  // A copy of the monitored list. Takes the monitored-list lock.
  std::vector<std::uint32_t> monitored_interfaces() const;
  // Empties the monitored list under its lock.
  void ClearMonitored();

  // The two locks, for a check that none is held while the sink is called.
  platform::RecursiveLock& keyword_lock() { return keyword_lock_; }
  platform::RecursiveLock& monitored_lock() { return monitored_lock_; }

 private:
  friend platform::Status ClassifyInterfaces(
      InterfaceSet* set, const platform::Env& env, CMobileSinkInt* sink,
      std::vector<std::uint32_t>* list, ClassificationRecord* record,
      std::vector<platform::InterfaceRow>* idle);
  friend bool MatchesKeyword(InterfaceSet* set, KeywordList which,
                             const char* description, std::string* matched);
  friend void ReplaceMonitoredInterfaces(
      InterfaceSet* set, const std::vector<std::uint32_t>& list);
  friend int AddMobileKeyword(InterfaceSet* set, const char* keyword);
  friend int AddExcludedKeyword(InterfaceSet* set, const char* keyword);
  friend int FillKeywordLists(InterfaceSet* set);

  // Adapter-description keywords; keyword_lock_.
  std::vector<std::string> mobile_keywords_;
  std::vector<std::string> excluded_keywords_;
  mutable platform::RecursiveLock keyword_lock_;
  // The interface indices that are sampled; monitored_lock_.
  std::vector<std::uint32_t> monitored_;
  mutable platform::RecursiveLock monitored_lock_;
  std::uint32_t speed_threshold_ = kSpeedThreshold;
  // Two classifications may overlap (a start while the notifier runs a
  // pass), so these two are only reached through std::atomic_ref; mutable,
  // so that the const readers can make one too. The address of
  // `last_connection_state_` is what MeterEventConnection carries.
  mutable std::uint32_t last_connection_state_ = 0;
  mutable std::uint32_t modem_present_ = 0;
};

// Keywords of the adapter descriptions, in the order the lists hold them. The
// mobile keywords carry one space on each side, so " 3G " matches "HSPA 3G
// Modem" but not "3GPP" nor a description that starts or ends with "3G".
inline constexpr const char* kMobileKeywords[] = {
    " 3G ", " WCDMA ", " CDMA2000 ", " CMCC ", " UNICOM "};
inline constexpr const char* kExcludedKeywords[] = {"WiFi", "Bluetooth", "1394",
                                                    "Gigabit", "VMware"};

// Interface types, as the adapter list and the interface row report them.
inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypePpp = 23;
inline constexpr std::uint32_t kIfTypeWwan = 243;

// Operational status from which an interface counts as up (connected 4,
// operational 5).
inline constexpr std::int32_t kIfOperStatusConnected = 4;

// The NDIS objects queried on an adapter's device, and the values accepted
// for an Ethernet or mobile-broadband adapter that no keyword decides.
inline constexpr std::uint32_t kOidGenMediaInUse = 0x00010104;
inline constexpr std::uint32_t kOidGenPhysicalMedium = 0x00010202;
inline constexpr std::uint32_t kNdisMedium8023 = 0;
inline constexpr std::uint32_t kNdisMediumWan = 3;
inline constexpr std::uint32_t kNdisMediumWirelessWan = 9;
inline constexpr std::uint32_t kNdisPhysicalMediumUnspecified = 0;
inline constexpr std::uint32_t kNdisPhysicalMediumWirelessWan = 8;
inline constexpr std::uint32_t kNdisPhysicalMediumWiMax = 12;
// Stands in for the value of a query that failed; no test accepts it.
inline constexpr std::uint32_t kNdisQueryFailed = 0xFFFFFFF0;

// The device path of an adapter is "\\.\" and its name in a buffer of this
// many bytes; a name that does not fit counts as a device that cannot be
// opened.
inline constexpr std::size_t kDevicePathBytes = 256;
inline constexpr std::size_t kDevicePathPrefixLength = 4;

// The setup class GUID of modem devices, in lower case.
inline constexpr wchar_t kModemClassGuid[] =
    L"{4d36e96d-e325-11ce-bfc1-08002be10318}";

// The adapters of one classification that may be monitored, by ascending
// interface index: true when a mobile keyword marked the adapter (its type
// and speed are then not tested), false when its type and media (or being a
// PPP adapter) made it a candidate.
using AdapterCandidates = std::map<std::uint32_t, bool>;

// Why the classification decided an adapter as it did, for a host that
// shows the verdicts (`wanmeter interfaces`). The classification fills one
// only when it is handed one; the meter hands none and decides the same.
//
// The rule of the adapter list that decided an adapter:
enum class AdapterRule {
  kMarkedByKeyword,    // a mobile keyword is in its description
  kExcludedByKeyword,  // an excluded keyword is (and no mobile one)
  kOtherType,          // its type is none of Ethernet, PPP and WWAN
  kDeviceNotOpened,    // its device could not be opened for the media queries
  kMediaRejected,      // the media it reports are not those of a modem
  kCandidateByMedia,   // an Ethernet or WWAN adapter with accepted media
  kCandidatePpp,       // a PPP adapter
};
// What the walk over the candidates' interface rows made of a candidate:
enum class CandidateStep {
  kNotWalked,  // no candidate, or the walk did not come to it
  kNoRow,      // its interface row could not be read
  kRowType,    // the row's type is none of Ethernet, PPP and WWAN
  kSpeedZero,  // no link speed is known (0): not counted
  kSpeedHigh,  // its speed is at or above the threshold
  kDialUp,     // a PPP link, counted through the dial-up pseudo-interface
  kNotUp,      // its operational status is below connected
  kMonitored,  // up, and sampled through its own interface
};

struct AdapterRecord {
  platform::AdapterEntry entry = {};
  AdapterRule rule = AdapterRule::kOtherType;
  std::string keyword;         // the keyword that marked or excluded it
  bool media_queried = false;  // its device was opened and asked
  std::uint32_t medium = kNdisQueryFailed;
  std::uint32_t physical_medium = kNdisQueryFailed;
  CandidateStep step = CandidateStep::kNotWalked;
  bool row_read = false;
  platform::InterfaceRow row = {};
};

struct ClassificationRecord {
  bool device_list_read = false;  // false: the modem was taken to be there
  bool modem_found = false;
  bool adapters_read = false;
  // The adapters in the order of the adapter list. Without a modem device
  // the meter does not look at them; the record still walks them with the
  // same rules and a list of its own, to show what a modem would change.
  std::vector<AdapterRecord> adapters;
  // What the meter would monitor, as ClassifyInterfaces returns it.
  std::vector<std::uint32_t> monitored;
  std::uint32_t state = ConnectionDown;
};

// The meter's notification handler: classifies the interfaces and, when the
// classification succeeds, makes the set's monitored list the new list.
// Otherwise (no modem device, no adapter list, no memory) the meter goes on
// sampling the interfaces of the last successful classification. Runs on the
// host's thread at start and on the notifier's thread after address changes.
// A non-null `idle` (passed empty) receives, from a classification that
// succeeded, the rows of the candidates that are present but not monitored
// (not up, or of no known speed yet), so that the meter knows their counters
// before one comes up.
void RescanInterfaces(InterfaceSet* set, const platform::Env& env,
                      CMobileSinkInt* sink,
                      std::vector<platform::InterfaceRow>* idle = nullptr);

// Appends to `list` (which the caller passes empty) the indices to monitor:
// the qualifying interfaces that are up, in ascending order, then 0 once when
// a PPP link qualified. Sets whether a modem is present, and when the
// connection state differs from the one last reported stores it and reports
// MeterEventConnection, with the address of the set's stored state, to
// `sink` unless it is null. Returns ok when a modem is present (and the
// set says so); otherwise the set says no modem and the result says why:
// kErrorDeviceNotConnected when the device list holds no modem, or the
// reason ScanAdapters gives for the adapter list. When the work row or the
// list's memory cannot be had, returns kErrorNotEnoughMemory with `list`
// empty and no report. A non-null `record` is filled with why each adapter
// was decided as it was; it changes no decision, but a classification with a
// record may throw std::bad_alloc. A non-null `idle` (passed empty)
// receives, when a modem is present, the rows of the candidates that are
// not monitored because they are not up or know no speed, in ascending
// order of index; it is empty when the classification failed for want of
// memory.
platform::Status ClassifyInterfaces(
    InterfaceSet* set, const platform::Env& env, CMobileSinkInt* sink,
    std::vector<std::uint32_t>* list, ClassificationRecord* record = nullptr,
    std::vector<platform::InterfaceRow>* idle = nullptr);

// Reads the adapter list and enters every adapter that may be monitored in
// `candidates`. Returns ok when the list was read and walked; otherwise the
// reason it cannot be read: kErrorNoData (no adapter), kErrorNotEnoughMemory,
// or the failure of a second list call (as when the adapter set changed
// between the two calls). A non-null `record` gets an entry per adapter with
// the rule that decided it.
platform::Status ScanAdapters(InterfaceSet* set, const platform::Env& env,
                              AdapterCandidates* candidates,
                              ClassificationRecord* record = nullptr);

// Whether `description` contains one of the keywords of the set's list
// `which`, letters compared without regard to case. Takes and releases the
// keyword lock, which guards both keyword lists. When `matched` is not null
// it receives the first keyword found.
bool MatchesKeyword(InterfaceSet* set, KeywordList which,
                    const char* description, std::string* matched = nullptr);

// Opens the device of adapter `adapter_name` and queries its medium in use
// and its physical medium. Returns 1 when the device was opened; each output
// then holds the value, or kNdisQueryFailed where its query failed. Returns
// 0, outputs untouched, when the device cannot be opened or its name does not
// fit the device path.
int QueryNdisMedium(const platform::Env& env, const char* adapter_name,
                    std::uint32_t* medium, std::uint32_t* physical_medium);

// Returns 1 when a present device of the modem setup class was found, and
// also when the device list cannot be had; 0 when the whole list was walked
// without one. A device whose class cannot be read is passed over. When
// `list_read` is not null it says whether the device list was had.
int ModemDevicePresent(const platform::Env& env, bool* list_read = nullptr);

// Under the monitored-list lock, the set's monitored list becomes a copy of
// `list`, in its order. When no memory for the copy can be had, it stays as
// it was.
void ReplaceMonitoredInterfaces(InterfaceSet* set,
                                const std::vector<std::uint32_t>& list);

// Append a copy of `keyword` at the end of the mobile or the excluded
// keywords; duplicates stay. They take no lock: the caller holds the keyword
// lock. Return 1, or 0 with the list unchanged when it cannot grow.
int AddMobileKeyword(InterfaceSet* set, const char* keyword);
int AddExcludedKeyword(InterfaceSet* set, const char* keyword);

// Fills the two keyword lists as Init does: under the keyword lock, appends
// the five mobile keywords and then the five excluded keywords, in order.
// Returns 1 when all ten were added, else 0.
int FillKeywordLists(InterfaceSet* set);

}  // namespace wanmeter

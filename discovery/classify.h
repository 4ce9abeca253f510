// Which of the machine's interfaces are mobile-broadband interfaces, and
// whether one of them is up.
//
// A classification combines five signs: a present device of the modem setup
// class, keywords in the adapter's description, the interface type, the NDIS
// media that the adapter's driver reports, and the link speed. Dial-up links
// over a modem are not sampled through their own interface but through the
// dial-up pseudo-interface, index 0.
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

#include "meter/wanmeter.h"
#include "platform/env.h"

namespace wanmeter {

// Keywords of the adapter descriptions, in the order the lists hold them. The
// mobile keywords carry one space on each side, so " 3G " matches "HSPA 3G
// Modem" but not "3GPP" nor a description that starts or ends with "3G".
inline constexpr const char* kMobileKeywords[] = {
    " 3G ", " WCDMA ", " CDMA2000 ", " CMCC ", " UNICOM "};
inline constexpr const char* kExcludedKeywords[] = {
    "WiFi", "Bluetooth", "1394", "Gigabit", "VMware"};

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

// The meter's notification handler: classifies the interfaces and, when the
// classification returns 1, makes `MonitoredInterfaces` the new list.
// Otherwise (no modem device, no adapter list, no memory) the meter goes on
// sampling the interfaces of the last successful classification. Runs on the
// host's thread at start and on the notifier's thread after address changes.
void RescanInterfaces(CWanmeter* meter);

// Appends to `list` (which the caller passes empty) the indices to monitor:
// the qualifying interfaces that are up, in ascending order, then 0 once when
// a PPP link qualified. Writes `ModemPresent`, and when the connection state
// differs from `LastConnectionState` stores it there and reports
// MeterEventConnection with that field's address to the sink. Returns
// `ModemPresent` as it set it (1 or 0). When the work row or the list's
// memory cannot be had, returns 0 with `list` empty and no report.
int ClassifyInterfaces(CWanmeter* meter, std::vector<std::uint32_t>* list);

// Reads the adapter list and enters every adapter that may be monitored in
// `candidates`. Returns 1 when the list was read and walked, 0 when it cannot
// be read (no adapter, no memory, a second list call that fails, as when the
// adapter set changed between the two calls).
int ScanAdapters(CWanmeter* meter, AdapterCandidates* candidates);

// Whether `description` contains one of `list`'s keywords, letters compared
// without regard to case. Takes and releases the meter's keyword lock, which
// guards both keyword lists.
bool MatchesKeyword(CWanmeter* meter, const std::vector<std::string>& list,
                    const char* description);

// Opens the device of adapter `adapter_name` and queries its medium in use
// and its physical medium. Returns 1 when the device was opened; each output
// then holds the value, or kNdisQueryFailed where its query failed. Returns
// 0, outputs untouched, when the device cannot be opened or its name does not
// fit the device path.
int QueryNdisMedium(const platform::Env& env, const char* adapter_name,
                    std::uint32_t* medium, std::uint32_t* physical_medium);

// Returns 1 when a present device of the modem setup class was found, and
// also when the device list cannot be had; 0 when the whole list was walked
// without one. A device whose class cannot be read is passed over.
int ModemDevicePresent(const platform::Env& env);

// Under the monitored-list lock, `MonitoredInterfaces` becomes a copy of
// `list`, in its order. When no memory for the copy can be had, it stays as
// it was.
void ReplaceMonitoredInterfaces(CWanmeter* meter,
                                const std::vector<std::uint32_t>& list);

// Append a copy of `keyword` at the end of `MobileKeywords` or
// `ExcludedKeywords`; duplicates stay. They take no lock: the caller holds
// the keyword lock. Return 1, or 0 with the list unchanged when it cannot
// grow.
int AddMobileKeyword(CWanmeter* meter, const char* keyword);
int AddExcludedKeyword(CWanmeter* meter, const char* keyword);

// Fills the two keyword lists as Init does: under the keyword lock, appends
// the five mobile keywords and then the five excluded keywords, in order.
// Returns 1 when all ten were added, else 0.
int FillKeywordLists(CWanmeter* meter);

}  // namespace wanmeter

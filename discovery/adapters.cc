#include <cstring>
#include <new>

#include "discovery/classify.h"

namespace wanmeter {

namespace {

// The entries the buffer has room for, as the adapter list counts them.
std::uint32_t Room(
    const platform::OwnedBuffer<platform::AdapterEntry>& buffer) {
  return static_cast<std::uint32_t>(buffer.size());
}

bool IsAcceptedMedium(std::uint32_t medium) {
  return medium == kNdisMedium8023 || medium == kNdisMediumWan ||
         medium == kNdisMediumWirelessWan;
}

bool IsAcceptedPhysicalMedium(std::uint32_t medium) {
  return medium == kNdisPhysicalMediumUnspecified ||
         medium == kNdisPhysicalMediumWirelessWan ||
         medium == kNdisPhysicalMediumWiMax;
}

// Decides one adapter: enters it in `candidates` or passes it over, and
// says why in `why` unless it is null. Throws std::bad_alloc when the map
// (or the record) cannot grow.
void ClassifyAdapter(InterfaceSet* set, const platform::Env& env,
                     const platform::AdapterEntry& adapter,
                     AdapterCandidates* candidates, AdapterRecord* why) {
  std::string* keyword = why != nullptr ? &why->keyword : nullptr;
  auto decide = [why](AdapterRule rule) {
    if (why != nullptr) why->rule = rule;
  };
  if (MatchesKeyword(set, KeywordList::kMobile, adapter.description, keyword)) {
    (*candidates)[adapter.index] = true;
    decide(AdapterRule::kMarkedByKeyword);
    return;
  }
  if (MatchesKeyword(set, KeywordList::kExcluded, adapter.description,
                     keyword)) {
    decide(AdapterRule::kExcludedByKeyword);
    return;
  }
  switch (adapter.type) {
    case kIfTypeEthernet:
    case kIfTypeWwan: {
      std::uint32_t medium = 0;
      std::uint32_t physical = 0;
      if (QueryNdisMedium(env, adapter.name, &medium, &physical) != 1) {
        decide(AdapterRule::kDeviceNotOpened);
        return;
      }
      if (why != nullptr) {
        why->media_queried = true;
        why->medium = medium;
        why->physical_medium = physical;
      }
      if (IsAcceptedMedium(medium) && IsAcceptedPhysicalMedium(physical)) {
        (*candidates)[adapter.index] = false;
        decide(AdapterRule::kCandidateByMedia);
      } else {
        decide(AdapterRule::kMediaRejected);
      }
      return;
    }
    case kIfTypePpp:
      (*candidates)[adapter.index] = false;
      decide(AdapterRule::kCandidatePpp);
      return;
    default: decide(AdapterRule::kOtherType); return;
  }
}

}  // namespace

platform::Status ScanAdapters(InterfaceSet* set, const platform::Env& env,
                              AdapterCandidates* candidates,
                              ClassificationRecord* record) {
  using platform::Status;
  const Status no_memory(platform::kErrorNotEnoughMemory);
  platform::NetAdapters& adapters = *env.adapters;
  platform::OwnedBuffer<platform::AdapterEntry> buffer(*env.memory);
  if (!buffer.Resize(1)) return no_memory;

  std::uint32_t count = Room(buffer);
  const Status first = adapters.ListAdapters(buffer.data(), &count);
  if (first.code() == platform::kErrorBufferOverflow) {
    if (count == 0) return first;
    if (!buffer.Resize(count)) return no_memory;
  } else if (first.code() == platform::kErrorNoData) {
    return first;
  }
  // Asked again even after a first call that succeeded; when the adapter
  // set changed in between, this call fails and so does the scan.
  count = Room(buffer);
  const Status listed = adapters.ListAdapters(buffer.data(), &count);
  if (!listed.ok()) return listed;
  if (count > Room(buffer)) count = Room(buffer);

  try {
    for (std::uint32_t i = 0; i < count; ++i) {
      platform::AdapterEntry& adapter = buffer.data()[i];
      adapter.name[sizeof adapter.name - 1] = 0;
      adapter.description[sizeof adapter.description - 1] = 0;
      AdapterRecord* why = nullptr;
      if (record != nullptr) {
        why = &record->adapters.emplace_back();
        why->entry = adapter;
      }
      ClassifyAdapter(set, env, adapter, candidates, why);
    }
  } catch (const std::bad_alloc&) {
    return no_memory;
  }
  return listed;
}

int QueryNdisMedium(const platform::Env& env, const char* adapter_name,
                    std::uint32_t* medium, std::uint32_t* physical_medium) {
  // The device path is "\\.\" and the name in a fixed buffer; a name that
  // leaves no room for it and its terminating zero names no device we open.
  const std::size_t room = kDevicePathBytes - kDevicePathPrefixLength - 1;
  if (strnlen(adapter_name, room + 1) > room) return 0;

  std::unique_ptr<platform::AdapterDevice> device =
      env.adapters->OpenAdapterDevice(adapter_name);
  if (!device) return 0;
  std::uint32_t value = 0;
  *medium =
      device->QueryOid(kOidGenMediaInUse, &value) ? value : kNdisQueryFailed;
  std::uint32_t physical = 0;
  *physical_medium = device->QueryOid(kOidGenPhysicalMedium, &physical)
                         ? physical
                         : kNdisQueryFailed;
  return 1;
}

}  // namespace wanmeter

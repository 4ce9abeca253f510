#include <cstring>
#include <new>

#include "discovery/classify.h"
#include "platform/ascii.h"

namespace wanmeter {

namespace {

int Append(std::vector<std::string>* list, const char* keyword) {
  try {
    list->emplace_back(keyword);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

}  // namespace

std::vector<std::string> InterfaceSet::mobile_keywords() const {
  std::lock_guard<platform::RecursiveLock> hold(keyword_lock_);
  return mobile_keywords_;
}

std::vector<std::string> InterfaceSet::excluded_keywords() const {
  std::lock_guard<platform::RecursiveLock> hold(keyword_lock_);
  return excluded_keywords_;
}

void InterfaceSet::ClearKeywords() {
  std::lock_guard<platform::RecursiveLock> hold(keyword_lock_);
  mobile_keywords_.clear();
  excluded_keywords_.clear();
}

bool MatchesKeyword(InterfaceSet* set, KeywordList which,
                    const char* description, std::string* matched) {
  std::lock_guard<platform::RecursiveLock> hold(set->keyword_lock_);
  const std::vector<std::string>& list = which == KeywordList::kMobile
                                             ? set->mobile_keywords_
                                             : set->excluded_keywords_;
  for (const std::string& keyword : list) {
    if (platform::ContainsNoCase(description, std::strlen(description),
                                 keyword.data(), keyword.size())) {
      if (matched != nullptr) *matched = keyword;
      return true;
    }
  }
  return false;
}

int AddMobileKeyword(InterfaceSet* set, const char* keyword) {
  return Append(&set->mobile_keywords_, keyword);
}

int AddExcludedKeyword(InterfaceSet* set, const char* keyword) {
  return Append(&set->excluded_keywords_, keyword);
}

int FillKeywordLists(InterfaceSet* set) {
  std::lock_guard<platform::RecursiveLock> hold(set->keyword_lock_);
  int added = 1;
  for (const char* keyword : kMobileKeywords) {
    added &= AddMobileKeyword(set, keyword);
  }
  for (const char* keyword : kExcludedKeywords) {
    added &= AddExcludedKeyword(set, keyword);
  }
  return added;
}

}  // namespace wanmeter

#include <cstring>
#include <new>

#include "discovery/classify.h"

namespace wanmeter {

namespace {

char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` contains `sought`, letters compared without regard to case.
bool ContainsNoCase(const char* text, const char* sought) {
  const std::size_t length = std::strlen(sought);
  for (; *text != 0; ++text) {
    std::size_t i = 0;
    while (i < length && text[i] != 0 && FoldCase(text[i]) == FoldCase(sought[i])) {
      ++i;
    }
    if (i == length) return true;
  }
  return length == 0;
}

int Append(std::vector<std::string>* list, const char* keyword) {
  try {
    list->emplace_back(keyword);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

}  // namespace

bool MatchesKeyword(CWanmeter* meter, const std::vector<std::string>& list,
                    const char* description) {
  std::lock_guard<platform::RecursiveLock> hold(meter->keyword_lock_);
  for (const std::string& keyword : list) {
    if (ContainsNoCase(description, keyword.c_str())) return true;
  }
  return false;
}

int AddMobileKeyword(CWanmeter* meter, const char* keyword) {
  return Append(&meter->MobileKeywords, keyword);
}

int AddExcludedKeyword(CWanmeter* meter, const char* keyword) {
  return Append(&meter->ExcludedKeywords, keyword);
}

int FillKeywordLists(CWanmeter* meter) {
  std::lock_guard<platform::RecursiveLock> hold(meter->keyword_lock_);
  int added = 1;
  for (const char* keyword : kMobileKeywords) {
    added &= AddMobileKeyword(meter, keyword);
  }
  for (const char* keyword : kExcludedKeywords) {
    added &= AddExcludedKeyword(meter, keyword);
  }
  return added;
}

}  // namespace wanmeter

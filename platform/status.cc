/*
 * Builds the message text of a Status from its category and its numbers.
 */
#include "platform/status.h"

namespace wanmeter::platform {

namespace {

const char* CategoryName(StatusCategory category) {
  switch (category) {
    case StatusCategory::kOk: return "ok";
    case StatusCategory::kNotFound: return "not found";
    case StatusCategory::kBusy: return "held by another process";
    case StatusCategory::kDamaged: return "damaged";
    case StatusCategory::kNoMemory: return "no memory";
    case StatusCategory::kBufferTooSmall: return "buffer too small";
    // Falls out to "failed", as would a value outside the enumeration.
    case StatusCategory::kOther: break;
  }
  return "failed";
}

}  // namespace

// Code 32 with native 5 gives "held by another process (error 32, system 5)"; with native 0 the
// system part is left out.
std::string Status::ToString() const {
  if (ok()) return "ok";
  std::string text = CategoryName(category());
  text += " (error ";
  text += std::to_string(code_);
  if (native_ != 0) {
    text += ", system ";
    text += std::to_string(native_);
  }
  text += ")";
  return text;
}

}  // namespace wanmeter::platform

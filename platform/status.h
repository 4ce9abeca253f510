// One result of the seam and the store: what the meter's logic branches on,
// and the code that says exactly what happened.
//
// The logic asks only for the category: a file that is not there, one that
// another process holds, a damaged file, no memory, a buffer too small, or
// anything else. The Win32 code travels with it unchanged, because the meter's
// rules are written in those codes and the Windows build passes them through
// as the system gave them; each backend makes its codes with one translation
// function (TranslateErrno on Linux) and keeps the system's own number beside
// it for messages. A Status is a small value: copy it freely, from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors.h"

namespace wanmeter::platform {

enum class StatusCategory : std::uint8_t {
  kOk,
  kNotFound,        // no file or path by that name
  kBusy,            // another reader or writer holds it (a sharing conflict)
  kDamaged,         // a data file that fails its checks
  kNoMemory,        // an allocation failed
  kBufferTooSmall,  // the caller's buffer cannot hold the answer
  kOther,
};

// The category of a Win32 code, as the meter's logic reads it.
constexpr StatusCategory CategoryOf(ErrorCode code) {
  switch (code) {
    case kErrorSuccess: return StatusCategory::kOk;
    case kErrorFileNotFound:
    case kErrorPathNotFound: return StatusCategory::kNotFound;
    case kErrorSharingViolation:
    case kErrorLockViolation: return StatusCategory::kBusy;
    case kErrorBadLength:
    case kErrorBadFormat:
    case kErrorInvalidData: return StatusCategory::kDamaged;
    case kErrorNotEnoughMemory:
    case kErrorOutOfMemory: return StatusCategory::kNoMemory;
    case kErrorInsufficientBuffer:
    case kErrorBufferOverflow:
    case kErrorBufferTooSmall: return StatusCategory::kBufferTooSmall;
    default: return StatusCategory::kOther;
  }
}

class Status {
 public:
  // Success.
  constexpr Status() = default;
  // A result made of a Win32 code; `native` is the system's own number (errno
  // on Linux, the same code on Windows), 0 when there is none.
  constexpr explicit Status(ErrorCode code, int native = 0)
      : code_(code), native_(native) {}

  static constexpr Status Ok() { return Status(); }

  constexpr bool ok() const { return code_ == kErrorSuccess; }
  constexpr StatusCategory category() const { return CategoryOf(code_); }
  constexpr bool IsNotFound() const {
    return category() == StatusCategory::kNotFound;
  }
  constexpr bool IsBusy() const { return category() == StatusCategory::kBusy; }
  constexpr bool IsDamaged() const {
    return category() == StatusCategory::kDamaged;
  }
  constexpr bool IsNoMemory() const {
    return category() == StatusCategory::kNoMemory;
  }
  // The Win32 code, exactly as the logic and the Windows system know it.
  constexpr ErrorCode code() const { return code_; }
  // The system's own number behind the code, 0 when there is none.
  constexpr int native() const { return native_; }

  // "ok", or the category and the codes, for a message.
  std::string ToString() const;

  friend constexpr bool operator==(const Status& a, const Status& b) {
    return a.code_ == b.code_;
  }

 private:
  ErrorCode code_ = kErrorSuccess;
  int native_ = 0;
};

}  // namespace wanmeter::platform

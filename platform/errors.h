// Result codes of the platform seam and the thread's last-error value.
//
// The seam speaks in Win32 error codes, because the meter's logic branches on
// exactly those (a sharing conflict, no memory, a damaged file, a buffer too
// small) and because the Windows build passes them through unchanged. Every
// backend turns its native errors into these with one translation function.
#pragma once

#include <cstdint>

namespace wanmeter::platform {

using ErrorCode = std::uint32_t;

inline constexpr ErrorCode kErrorSuccess = 0;
inline constexpr ErrorCode kErrorFileNotFound = 2;
inline constexpr ErrorCode kErrorPathNotFound = 3;
inline constexpr ErrorCode kErrorTooManyOpenFiles = 4;
inline constexpr ErrorCode kErrorAccessDenied = 5;
inline constexpr ErrorCode kErrorInvalidHandle = 6;
inline constexpr ErrorCode kErrorNotEnoughMemory = 8;
inline constexpr ErrorCode kErrorBadFormat = 11;
inline constexpr ErrorCode kErrorInvalidData = 13;
inline constexpr ErrorCode kErrorOutOfMemory = 14;
inline constexpr ErrorCode kErrorWriteFault = 29;
inline constexpr ErrorCode kErrorReadFault = 30;
inline constexpr ErrorCode kErrorGenFailure = 31;
inline constexpr ErrorCode kErrorSharingViolation = 32;
inline constexpr ErrorCode kErrorLockViolation = 33;
inline constexpr ErrorCode kErrorBadLength = 24;
inline constexpr ErrorCode kErrorHandleEof = 38;
inline constexpr ErrorCode kErrorNotSupported = 50;
inline constexpr ErrorCode kErrorFileExists = 80;
inline constexpr ErrorCode kErrorInvalidParameter = 87;
inline constexpr ErrorCode kErrorBufferOverflow = 111;
inline constexpr ErrorCode kErrorDiskFull = 112;
inline constexpr ErrorCode kErrorInsufficientBuffer = 122;
inline constexpr ErrorCode kErrorBadArguments = 160;
inline constexpr ErrorCode kErrorAlreadyExists = 183;
inline constexpr ErrorCode kErrorFilenameExcedRange = 206;
inline constexpr ErrorCode kErrorNoData = 232;
inline constexpr ErrorCode kErrorTooManyPosts = 298;
inline constexpr ErrorCode kErrorIoPending = 997;
inline constexpr ErrorCode kErrorDeviceNotConnected = 1167;
inline constexpr ErrorCode kErrorBufferTooSmall = 603;  // Remote Access

// The calling thread's last-error value, as GetLastError and SetLastError
// keep it on Windows. The Windows backend forwards to the system; the other
// backends keep one value per thread. Any thread may call these. No service
// of the seam reports through it (each returns its reason); the store
// promises to leave it as it found it, and its tests hold it to that.
ErrorCode GetLastErrorCode();
void SetLastErrorCode(ErrorCode code);

}  // namespace wanmeter::platform

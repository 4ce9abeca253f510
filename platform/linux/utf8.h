// Text between the meter's wide strings and the UTF-8 bytes that Linux
// names files, semaphores and command lines with: one conversion each way,
// for every part of the Linux build and its host.
//
// Neither direction ever makes a character that was not there: what is no
// valid text on one side becomes U+FFFD on the other. A path that holds such
// bytes therefore does not come back as the same bytes, and names no file
// rather than another one; an overlong form in particular never decodes to
// '/' or '.', which could lead a path elsewhere.
#pragma once

#include <cstddef>
#include <string>

namespace wanmeter::platform::linux_backend {

// Wide text as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
std::string ToUtf8(const wchar_t* text);

// The same UTF-8 into `out` of `capacity` bytes, zero-terminated, for the
// calls that must not allocate. False, with `out` holding an empty string
// when `capacity` allows one, when the text and its terminator do not fit.
bool ToUtf8(const wchar_t* text, char* out, std::size_t capacity);

// UTF-8 as wide text; a byte that is not part of a valid sequence (a stray
// continuation, a sequence cut short, an overlong form, a surrogate, a value
// past U+10FFFF) becomes U+FFFD, one for each such byte.
std::wstring FromUtf8(const std::string& text);

}  // namespace wanmeter::platform::linux_backend

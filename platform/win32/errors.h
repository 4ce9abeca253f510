// Win32 errors in the seam's terms.
#pragma once

#include "platform/errors.h"
#include "platform/status.h"

namespace wanmeter::platform::win32_backend {

// The seam speaks in Win32 error codes, so nearly every code passes through
// unchanged; only codes that mean the same result to the meter under another
// number are folded into the one the meter branches on.
ErrorCode TranslateError(unsigned long error);
// A system error as a result: its translated code, with the system's number
// beside it.
Status ErrorStatus(unsigned long error);
// A COM result (HRESULT) as a result: S_OK is success; a failure that
// carries a Win32 code (its facility is Win32 or structured storage, whose
// codes are Win32's) is that code, translated; any other result, S_FALSE
// included, is kErrorGenFailure. The HRESULT itself goes beside it.
Status HresultStatus(long result);

}  // namespace wanmeter::platform::win32_backend

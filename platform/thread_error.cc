// The thread's last-error value for the backends that have no system one.
#include "platform/errors.h"

namespace wanmeter::platform {

namespace {
thread_local ErrorCode t_last_error = kErrorSuccess;
}  // namespace

ErrorCode GetLastErrorCode() { return t_last_error; }
void SetLastErrorCode(ErrorCode code) { t_last_error = code; }

}  // namespace wanmeter::platform

#include "store/compare_day.h"

namespace wanmeter {

int CompareDay(SYSTEMTIME first, SYSTEMTIME second) {
  const std::uint16_t a[3] = {first.wYear, first.wMonth, first.wDay};
  const std::uint16_t b[3] = {second.wYear, second.wMonth, second.wDay};
  for (int i = 0; i < 3; ++i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

}  // namespace wanmeter

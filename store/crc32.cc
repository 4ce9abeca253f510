#include "store/crc32.h"

namespace wanmeter {

CCrc32::~CCrc32() = default;

void CCrc32::BuildTable() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t entry = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      entry = (entry & 0x80000000u) ? (entry << 1) ^ kPolynomial : entry << 1;
    }
    table_[i] = entry;
  }
}

std::uint32_t CCrc32::Compute(const std::uint8_t* data,
                              std::uint32_t length) const {
  std::uint32_t crc = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    crc = (crc << 8) ^ table_[(crc >> 24) ^ data[i]];
  }
  return crc;
}

}  // namespace wanmeter

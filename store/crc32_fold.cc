#include "store/crc32_fold.h"

#include "store/crc32.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>
#define WANMETER_CRC_FOLD 1
// Its header is C that g++ takes and clang++ does not (_Bool).
#if defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define WANMETER_CPU_FEATURES_OF_LIBC 1
#endif
#endif

namespace wanmeter {

#if WANMETER_CRC_FOLD

namespace {

// x^k mod the polynomial: the remainder that stands in for a bit k places
// ahead of the end, which is how a block is moved down the message.
constexpr std::uint32_t XPowerMod(int k) {
  std::uint32_t r = 1;
  for (int i = 0; i < k; ++i) {
    r = (r & 0x80000000u) ? (r << 1) ^ CCrc32::kPolynomial : r << 1;
  }
  return r;
}

// Sixteen bytes with the first byte's top bit as bit 127, so that bit i of
// the register is the coefficient of x^i, as the checksum (most significant
// bit first) reads the bytes.
__attribute__((target("pclmul,ssse3"))) inline __m128i Load(const std::uint8_t* p,
                                                             __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// x * x^d + next, with x's high and low halves replaced by their remainders
// for x^(d+64) and x^d (high in `k`'s upper lane, low in its lower): at most
// 95 bits each, so the sum fits in 128 and keeps the remainder of the whole.
__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11),
                                     _mm_clmulepi64_si128(x, k, 0x00)),
                       next);
}

}  // namespace

bool CanFoldCrc32() {
  // The C library's view of the processor where it has one, which its start
  // filled already; else one CPUID leaf, asked the first time a checksum
  // needs it. The compiler's __builtin_cpu_supports would bring its
  // runtime's table of every feature, filled at each program's start by a
  // score of CPUID instructions, which a virtual machine traps one by one.
  static const bool can = [] {
#if WANMETER_CPU_FEATURES_OF_LIBC
    return CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(SSSE3);
#else
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (ecx & bit_PCLMUL) != 0 && (ecx & bit_SSSE3) != 0;
#endif
  }();
  return can;
}

__attribute__((target("pclmul,ssse3"))) void FoldCrc32(std::uint32_t crc, const std::uint8_t* data,
                                                       std::size_t length, std::uint8_t out[16]) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i by128 = _mm_set_epi64x(XPowerMod(192), XPowerMod(128));
  const __m128i by512 = _mm_set_epi64x(XPowerMod(576), XPowerMod(512));
  // Four blocks in flight, each moved 64 bytes down per step, so that the
  // multiplies of one step do not wait on each other.
  __m128i x0 = _mm_xor_si128(Load(data, reverse), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i x1 = Load(data + 16, reverse);
  __m128i x2 = Load(data + 32, reverse);
  __m128i x3 = Load(data + 48, reverse);
  const std::uint8_t* p = data + 64;
  std::size_t left = length - 64;
  for (; left >= 64; left -= 64, p += 64) {
    x0 = Fold(x0, by512, Load(p, reverse));
    x1 = Fold(x1, by512, Load(p + 16, reverse));
    x2 = Fold(x2, by512, Load(p + 32, reverse));
    x3 = Fold(x3, by512, Load(p + 48, reverse));
  }
  __m128i x = Fold(Fold(Fold(x0, by128, x1), by128, x2), by128, x3);
  for (; left >= 16; left -= 16, p += 16) x = Fold(x, by128, Load(p, reverse));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(x, reverse));
}

#else

bool CanFoldCrc32() { return false; }

void FoldCrc32(std::uint32_t, const std::uint8_t*, std::size_t, std::uint8_t*) {}

#endif

}  // namespace wanmeter

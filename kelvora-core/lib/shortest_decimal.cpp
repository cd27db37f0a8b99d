#include "lib/shortest_decimal.h"

#include <cassert>
#include <charconv>
#include <cstring>

namespace kelvora {

namespace {

using u128 = unsigned __int128;

constexpr int kMinQ = -1074;            // exponent of the least subnormal: 2^-1074
constexpr std::uint64_t kMinC = 1ull << 52;  // significand of the least normal binade
constexpr std::uint64_t kMask63 = (1ull << 63) - 1;
constexpr int kMinK = -324;

// g(k) = floor(10^-k · 2^-r) + 1 with r chosen so that 2^125 < g ≤ 2^126, split as
// g = g1 · 2^63 + g0; for k = -324 .. 292 (computed with exact rational arithmetic).
constexpr std::uint64_t kG[617][2] = {
#include "lib/shortest_decimal_table.inc"
};

// floor(log10(2^e)), floor(log10(3/4 · 2^e)), floor(log2(10^e)) for the exponents in use.
constexpr int flog10_pow2(int e) {
  return static_cast<int>((static_cast<std::int64_t>(e) * 661'971'961'083LL) >> 41);
}
constexpr int flog10_three_quarters_pow2(int e) {
  return static_cast<int>((static_cast<std::int64_t>(e) * 661'971'961'083LL - 274'743'187'321LL) >> 41);
}
constexpr int flog2_pow10(int e) {
  return static_cast<int>((static_cast<std::int64_t>(e) * 913'124'641'741LL) >> 38);
}

std::uint64_t high64(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint64_t>((static_cast<u128>(a) * b) >> 64);
}

// Round to odd of g · cp · 2^-127: the floor, with its lowest bit set when a fraction was cut.
std::uint64_t round_to_odd(std::uint64_t g1, std::uint64_t g0, std::uint64_t cp) {
  const std::uint64_t x1 = high64(g0, cp);
  const u128 y = static_cast<u128>(g1) * cp;
  const std::uint64_t y0 = static_cast<std::uint64_t>(y);
  const std::uint64_t y1 = static_cast<std::uint64_t>(y >> 64);
  const std::uint64_t z = (y0 >> 1) + x1;
  const std::uint64_t vbp = y1 + (z >> 63);
  return vbp | (((z & kMask63) + kMask63) >> 63);
}

// v = c · 2^q for a normal v (c ≥ 2^52). The interval of decimals that round to v is narrower
// than 10^(k+1), so at most one digit beyond the 16 or 17 of s can be dropped.
ShortestDecimal to_decimal(int q, std::uint64_t c) {
  const std::uint64_t out = c & 1;  // an odd c excludes the interval's ends
  const std::uint64_t cb = c << 2;
  const std::uint64_t cbr = cb + 2;
  std::uint64_t cbl;
  int k;
  if (c != kMinC || q == kMinQ) {  // regular spacing
    cbl = cb - 2;
    k = flog10_pow2(q);
  } else {  // the lower neighbour is half as far: irregular spacing
    cbl = cb - 1;
    k = flog10_three_quarters_pow2(q);
  }
  const int h = q + flog2_pow10(-k) + 2;
  const std::uint64_t g1 = kG[k - kMinK][0];
  const std::uint64_t g0 = kG[k - kMinK][1];

  // 4·v, 4·(lower bound), 4·(upper bound) of the rounding interval, scaled by 10^-k.
  const std::uint64_t vb = round_to_odd(g1, g0, cb << h);
  const std::uint64_t vbl = round_to_odd(g1, g0, cbl << h);
  const std::uint64_t vbr = round_to_odd(g1, g0, cbr << h);

  const std::uint64_t s = vb >> 2;
  if (s >= 100) {
    // One digit fewer: s' = floor(s / 10); u' = 10 s', w' = 10 s' + 10.
    const std::uint64_t sp10 = 10 * high64(s, 115'292'150'460'684'698ull << 4);
    const std::uint64_t tp10 = sp10 + 10;
    const bool upin = vbl + out <= sp10 << 2;
    const bool wpin = (tp10 << 2) + out <= vbr;
    if (upin != wpin) return {upin ? sp10 : tp10, k};
  }
  const std::uint64_t t = s + 1;
  const bool uin = vbl + out <= s << 2;
  const bool win = (t << 2) + out <= vbr;
  if (uin != win) return {uin ? s : t, k};
  // Both in the interval: the closer one, ties to even.
  const std::int64_t cmp = static_cast<std::int64_t>(vb - ((s + t) << 1));
  return {cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t, k};
}

}  // namespace

ShortestDecimal shortest_decimal(double v) {
  assert(v > 0 && v <= 1.7976931348623157e308);
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const std::uint64_t fraction = bits & (kMinC - 1);
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased_exponent != 0) {
    const int mq = -kMinQ + 1 - biased_exponent;  // v = c · 2^-mq
    const std::uint64_t c = kMinC | fraction;
    if (mq > 0 && mq < 53) {
      // A whole number below 2^53 is its own shortest form.
      const std::uint64_t f = c >> mq;
      if (f << mq == c) return {f, 0};
    }
    return to_decimal(-mq, c);
  }
  // Subnormals have too few significant bits for the one-digit step above; the standard
  // library's shortest form serves them ("d.ddde-3xx").
  char buf[40];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  ShortestDecimal d;
  const char* p = buf;
  int fraction_digits = 0;
  bool in_fraction = false;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p == '.') {
      in_fraction = true;
      continue;
    }
    d.significand = d.significand * 10 + static_cast<std::uint64_t>(*p - '0');
    if (in_fraction) ++fraction_digits;
  }
  int exponent = 0;
  std::from_chars(p + 2, res.ptr, exponent);  // after "e-"
  d.exponent = -exponent - fraction_digits;
  return d;
}

}  // namespace kelvora

// Synthetic CH Instruments constant-current binaries for tests and benchmarks.
//
// No public CP or ISTEP file exists to test against, so these files are built here from the byte
// layout the reader expects: a 96-byte tag area ("CP"/"ISTEP" at byte 8 and the technique name),
// the sample count (u16 at 610, CP), the sampling interval (f32 at 1118), the current sign (i16 at
// 1220, CP) and the float32 samples (the last 4·N bytes for CP, from byte 1689 for ISTEP). All
// other bytes are zero. They are synthetic, not instrument output.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelvora::testing {

inline void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

inline void put_f32(std::string& b, std::size_t at, float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((u >> (8 * k)) & 0xFF);
}

// The tag area: `tag` at byte 8 and `technique` starting at `name_at`.
inline void put_tags(std::string& b, const std::string& tag, const std::string& technique, std::size_t name_at) {
  b.replace(8, tag.size(), tag);
  b.replace(name_at, technique.size(), technique);
}

struct CpSpec {
  std::vector<float> samples;   // potentials, V
  float interval_s = 1.0f;      // f32 at 1118
  std::int16_t sign = -1;       // i16 at 1220: < 0 charge, > 0 discharge
  int count = -1;               // u16 at 610; -1: the number of samples
  std::size_t length = 0;       // total bytes; 0: 1686 + 4·N (the natural layout)
  std::size_t name_at = 20;     // where "Chronopotentiometry" starts
};

// Samples occupy the last 4·N bytes of the file (N = samples.size()).
inline std::string make_cp(const CpSpec& s) {
  const std::size_t n = s.samples.size();
  const std::size_t len = s.length ? s.length : 1686 + 4 * n;
  std::string b(len, '\0');
  put_tags(b, "CP", "Chronopotentiometry", s.name_at);
  if (len >= 612) put_u16(b, 610, static_cast<std::uint16_t>(s.count >= 0 ? s.count : static_cast<int>(n)));
  if (len >= 1122) put_f32(b, 1118, s.interval_s);
  if (len >= 1222) put_u16(b, 1220, static_cast<std::uint16_t>(s.sign));
  if (len >= 4 * n)
    for (std::size_t k = 0; k < n; ++k) put_f32(b, len - 4 * n + 4 * k, s.samples[k]);
  return b;
}

struct IstepSpec {
  std::vector<float> samples;
  float interval_s = 1.0f;
  std::size_t extra_bytes = 0;  // bytes after the whole samples (an incomplete sample)
};

inline std::string make_istep(const IstepSpec& s) {
  std::string b(1689 + 4 * s.samples.size() + s.extra_bytes, '\0');
  put_tags(b, "ISTEP", "Multi-Current Steps", 20);
  put_f32(b, 1118, s.interval_s);
  for (std::size_t k = 0; k < s.samples.size(); ++k) put_f32(b, 1689 + 4 * k, s.samples[k]);
  return b;
}

// An ISTEP-tagged buffer of exactly `length` bytes (samples zero).
inline std::string make_istep_of_length(std::size_t length) {
  std::string b(length, '\0');
  put_tags(b, "ISTEP", "Multi-Current Steps", 20);
  return b;
}

// A potential ramp: `n` samples from `from` in steps of `step`.
inline std::vector<float> ramp(std::size_t n, float from, float step) {
  std::vector<float> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = from + step * static_cast<float>(k);
  return v;
}

}  // namespace kelvora::testing

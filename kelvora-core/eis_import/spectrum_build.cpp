#include "eis_import/spectrum_build.h"

#include <cmath>

namespace kelvora {

namespace {

constexpr double kDegPerRad = 57.29577951308232;

// How far a file's own |Z| and phase may stray from the values Z′ and Z″ give before they count as
// wrong rather than rounded: files print four to eight significant digits and phases to 0.1°.
constexpr double kModulusRelTolerance = 5e-3;
constexpr double kPhaseTolerance = 0.5;  // degrees

bool modulus_agrees(double given, double computed) {
  return std::abs(given - computed) <= kModulusRelTolerance * computed;
}

bool phase_agrees(double given, double computed, double modulus) {
  if (modulus == 0.0) return true;  // no direction to compare with
  return std::abs(std::remainder(given - computed, 360.0)) <= kPhaseTolerance;
}

}  // namespace

SpectrumData spectrum_from_rows(SpectrumMetadata metadata, const std::vector<SpectrumRow>& rows) {
  SpectrumData s;
  s.metadata = std::move(metadata);
  const std::size_t n = rows.size();
  s.freq_hz.reserve(n);
  s.z_real_ohm.reserve(n);
  s.z_imag_ohm.reserve(n);
  s.z_mod_ohm.reserve(n);
  s.phase_deg.reserve(n);
  for (const SpectrumRow& r : rows) {
    const double modulus = std::hypot(r.z_real_ohm, r.z_imag_ohm);
    const double phase = std::atan2(r.z_imag_ohm, r.z_real_ohm) * kDegPerRad;
    s.freq_hz.push_back(r.freq_hz);
    s.z_real_ohm.push_back(r.z_real_ohm);
    s.z_imag_ohm.push_back(r.z_imag_ohm);
    // A column of zeros or of another quantity must not stand in for |Z| or the phase.
    s.z_mod_ohm.push_back(r.z_mod_ohm && modulus_agrees(*r.z_mod_ohm, modulus) ? *r.z_mod_ohm : modulus);
    s.phase_deg.push_back(r.phase_deg && phase_agrees(*r.phase_deg, phase, modulus) ? *r.phase_deg : phase);
  }
  return s;
}

}  // namespace kelvora

#include "eis_import/spectrum_build.h"

#include <cmath>

namespace kelvora {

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
    s.freq_hz.push_back(r.freq_hz);
    s.z_real_ohm.push_back(r.z_real_ohm);
    s.z_imag_ohm.push_back(r.z_imag_ohm);
    s.z_mod_ohm.push_back(r.z_mod_ohm ? *r.z_mod_ohm : std::hypot(r.z_real_ohm, r.z_imag_ohm));
    s.phase_deg.push_back(r.phase_deg ? *r.phase_deg
                                      : std::atan2(r.z_imag_ohm, r.z_real_ohm) * 57.29577951308232);
  }
  return s;
}

}  // namespace kelvora

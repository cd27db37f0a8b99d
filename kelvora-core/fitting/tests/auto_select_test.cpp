// The automatic single/double-arc choice on spectra of known circuits: a clean single arc is
// accepted on the single-arc path, two well-separated arcs give the double arc, each with its
// exact label and recovered resistances.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "eis_import/segmentation.h"
#include "fitting/fit_spectrum.h"
#include "fitting/fit_statistics.h"

namespace kelvora::fitting {
namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

Cx warburg_open(double w, double r, double t, double p) {
  const Cx x = std::pow(Cx(0, w * t), p);
  return r / (x * std::tanh(x));
}

template <class Z>
SpectrumData spectrum_of(Z z) {
  SpectrumData s;
  s.metadata.file_path = "/d/auto.txt";
  for (int k = 0; k <= 80; ++k) {
    const double f = std::pow(10.0, 6.0 - k / 10.0);
    const Cx v = z(2 * kPi * f);
    s.freq_hz.push_back(f);
    s.z_real_ohm.push_back(v.real());
    s.z_imag_ohm.push_back(v.imag());
    s.z_mod_ohm.push_back(std::abs(v));
    s.phase_deg.push_back(std::arg(v) * 180 / kPi);
  }
  return s;
}

TEST(AutoSelect, CleanSingleArcIsAcceptedAtOnce) {
  // 10 Ω + (Q 1e-5, n 0.9) ∥ (100 Ω + Wo 50 Ω, 1 s, 0.5).
  const SpectrumData s = spectrum_of([](double w) {
    return Cx(10) + 1.0 / (1e-5 * std::pow(Cx(0, w), 0.9) + 1.0 / (100.0 + warburg_open(w, 50, 1, 0.5)));
  });
  const FitOutcome o = fit_spectrum(s, "auto", std::nullopt, true, FitWindow{}, std::nullopt, std::nullopt);
  EXPECT_EQ(o.model_key, "zview_segmented_rq_rwo");
  EXPECT_EQ(o.model_label, "Auto 选用单弧 · Single-arc R(QRWo)");
  EXPECT_EQ(o.status, "ok") << o.message;
  EXPECT_NEAR(o.parameters.at("Rs"), 10, 1e-3);
  EXPECT_NEAR(o.parameters.at("Rct"), 100, 1e-2);
  // The conditions of the single-arc shortcut hold, so no double-arc fit was needed.
  EXPECT_NE(segment_spectrum(s, "auto").resolved_mode, "double");
  const auto metric = finite_chi2_metric(o);
  ASSERT_TRUE(metric.has_value());
  EXPECT_LE(*metric, 1e-4);
  EXPECT_FALSE(is_candidate_unreliable(o));
  ASSERT_TRUE(o.applied_conditions.has_value());
  EXPECT_EQ(o.applied_conditions->requested_model_key, "auto");
  EXPECT_EQ(o.applied_conditions->resolved_model_key, "zview_segmented_rq_rwo");
}

TEST(AutoSelect, TwoSeparatedArcsGiveTheDoubleArc) {
  // 5 Ω + (Q1 1e-6, n1 0.92) ∥ 40 Ω + (Q2 1e-3, n2 0.85) ∥ (100 Ω + Wo 20 Ω, 10 s, 0.5):
  // τ₁ ≈ 1.7e-5 s and τ₂ ≈ 6.7e-2 s, more than three decades apart.
  const SpectrumData s = spectrum_of([](double w) {
    return Cx(5) + 1.0 / (1e-6 * std::pow(Cx(0, w), 0.92) + 1.0 / 40.0) +
           1.0 / (1e-3 * std::pow(Cx(0, w), 0.85) + 1.0 / (100.0 + warburg_open(w, 20, 10, 0.5)));
  });
  for (const char* key : {"auto", "auto_detect"}) {
    SCOPED_TRACE(key);
    const FitOutcome o = fit_spectrum(s, key, std::nullopt, true, FitWindow{}, std::nullopt, std::nullopt);
    EXPECT_EQ(o.model_key, "zview_double_rq_qrwo");
    EXPECT_EQ(o.model_label, "Auto 选用双弧 · Double-arc R(QR)(Q(RWo))");
    EXPECT_NE(o.status, "failed") << o.message;
    EXPECT_NEAR(o.parameters.at("Rsei"), 40, 0.4);
    EXPECT_NEAR(o.parameters.at("Rct"), 100, 1.0);
  }
}

}  // namespace
}  // namespace kelvora::fitting

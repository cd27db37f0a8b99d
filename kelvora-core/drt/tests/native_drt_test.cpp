/*
 * Runs the DRT computation on synthetic circuits with known answers and on one noisy data file.
 * The tests follow the pipeline: point selection, which filters, sorts and merges frequencies;
 * system assembly and the non-negative solve, which are checked directly; then compute_native_drt
 * and its batch form, judged by peaks, areas, series resistance and inductance. Several accuracy
 * tests fix λ by hand, so a change in λ selection does not disturb them. Small helpers reduce a
 * result to one value, such as the summed peak area or the integral of the returned curve.
 */
#include "drt/native_drt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "drt/drt_system.h"
#include "drt/nnls.h"
#include "drt_test_support.h"

namespace kelvora::drt {
namespace {

using namespace testing_support;

NativeDrtOptions manual(double lambda, std::uint32_t inductance_mode = 2) {
  NativeDrtOptions o;
  o.lambda_mode = "manual";
  o.lambda_reg = lambda;
  o.inductance_mode = inductance_mode;
  return o;
}

// The options the DRT command uses when the front end sends only the spectra.
NativeDrtOptions command_defaults() {
  NativeDrtOptions o;
  // This mode belongs to a batch, so these options go to compute_native_drt_batch; the selection
  // for a single system refuses it.
  o.lambda_mode = "batch_locked";
  o.points_per_decade = 15;
  o.high_precision = false;
  o.fwhm_coeff = 0.5;
  o.inductance_mode = 2;
  return o;
}

double total_peak_area(const NativeDrtResult& r) {
  double sum = 0.0;
  for (const NativeDrtPeak& p : r.peaks) sum += p.area_r_ohm;
  return sum;
}

// ∫ γ d ln τ over the whole output grid (trapezoids), computed here from the returned curve.
double gamma_integral(const NativeDrtResult& r) {
  double sum = 0.0;
  for (std::size_t j = 0; j + 1 < r.gamma_ohm.size(); ++j) {
    sum += (std::log(r.tau_s[j + 1]) - std::log(r.tau_s[j])) * (r.gamma_ohm[j] + r.gamma_ohm[j + 1]) / 2.0;
  }
  return sum;
}

// r.peaks must not be empty: the return reads index 0 even when the loop does not run. On equal
// heights the earlier peak stays, and the reference lives only as long as r.
const NativeDrtPeak& tallest(const NativeDrtResult& r) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < r.peaks.size(); ++i) {
    if (r.peaks[i].gamma_peak_ohm > r.peaks[best].gamma_peak_ohm) best = i;
  }
  return r.peaks[best];
}

TEST(NativeDrtGrid, UniformSweepUsesToeplitzAndTheDocumentedGrid) {
  const SpectrumData s = make_spectrum(1e5, 0.1, 10, rc_circuit(10, 100, 10e-6));
  ASSERT_EQ(s.freq_hz.size(), 61u);
  Result<DrtPoints> pts = select_drt_points(s.freq_hz, s.z_real_ohm, s.z_imag_ohm, 2);
  ASSERT_TRUE(pts.ok());
  const DrtSystem sys = build_drt_system(std::move(pts).value(), 0.5, 2);
  EXPECT_TRUE(sys.toeplitz);
  // 61 basis coefficients, one per frequency, plus the inductance and the series resistance, which
  // mode 2 fits as two more unknowns.
  EXPECT_EQ(sys.p, 63u);
  // ε = 0.5·2√(ln 2)/(0.1·ln 10): the basis FWHM is 0.2 decade.
  EXPECT_NEAR(sys.epsilon, 0.5 * 2 * std::sqrt(std::log(2.0)) / (0.1 * std::log(10.0)), 1e-9);
  EXPECT_NEAR(sys.epsilon, 3.616, 1e-3);

  Result<NativeDrtResult> r = compute_native_drt(s, manual(1e-3));
  ASSERT_TRUE(r.ok()) << r.error();
  // 7.5 decades at 15 points per decade are 112.5 intervals, rounded to 113, hence 114 points. The
  // grid from −6 to 1.5 reaches past the measured window, about −5.80 to 0.20, which is reported
  // separately as the valid range.
  ASSERT_EQ(r->log10_tau.size(), 114u);
  EXPECT_DOUBLE_EQ(r->log10_tau.front(), -6.0);
  EXPECT_DOUBLE_EQ(r->log10_tau.back(), 1.5);
  EXPECT_NEAR(r->tau_s[57], std::pow(10.0, r->log10_tau[57]), 1e-15);
  EXPECT_NEAR(r->valid_log10_tau_min, std::log10(1.0 / (2 * kPi * 1e5)), 1e-12);
  EXPECT_NEAR(r->valid_log10_tau_max, std::log10(1.0 / (2 * kPi * 0.1)), 1e-12);
}

TEST(NativeDrtGrid, ToeplitzAssemblyEqualsFullAssembly) {
  // The same sweep, once exactly uniform and once jittered by 1e-7 relative (still "uniform"
  // within 1e-5) vs. 1e-3 (full assembly): the matrices must agree with direct evaluation.
  const SpectrumData s = make_spectrum(1e4, 1.0, 8, rc_circuit(1, 10, 1e-4));
  std::vector<double> f = s.freq_hz;
  f[5] *= 1.0 + 1e-3;
  Result<DrtPoints> pts = select_drt_points(f, s.z_real_ohm, s.z_imag_ohm, 1);
  ASSERT_TRUE(pts.ok());
  const DrtSystem full = build_drt_system(pts.value(), 0.5, 1);
  EXPECT_FALSE(full.toeplitz);
  Result<DrtPoints> uniform_pts = select_drt_points(s.freq_hz, s.z_real_ohm, s.z_imag_ohm, 1);
  const DrtSystem toe = build_drt_system(uniform_pts.value(), 0.5, 1);
  ASSERT_TRUE(toe.toeplitz);
  for (std::size_t i = 0; i < toe.n; ++i) {
    for (std::size_t m = 0; m < toe.n; ++m) {
      double re = 0, im = 0;
      // The argument is ln(ωτ) with τ_m = 1/f_m, so the diagonal sits at ln 2π ≈ 1.84 and not at
      // 0. On a uniform log grid it depends only on i − m, which is what makes the matrix
      // Toeplitz; comparing each element against the kernel catches a wrong index or sign in the
      // shortcut.
      drt_kernel(std::log(2 * kPi * toe.points.freq_hz[i] / toe.points.freq_hz[m]), toe.epsilon, re, im);
      EXPECT_NEAR(toe.a_re[i * toe.n + m], re, 1e-9);
      EXPECT_NEAR(toe.a_im[i * toe.n + m], im, 1e-9);
    }
  }
}

TEST(NativeDrtGrid, PointCountsFollowDensityAndClamps) {
  struct Case {
    double f_high, f_low;
    std::uint32_t ppd;
    bool high_precision;
    std::size_t expected;
  };
  // Expected counts are intervals plus one: 80 per decade over 7.5 decades gives 600 + 1, and high
  // precision doubles 80 to 160, so 12 decades give 1920 + 1. The floor of 80 and the cap of 2400
  // apply after the density has been clamped.
  const Case cases[] = {
      {1e5, 0.1, 15, false, 114},  // 7.5 decades
      {1e5, 0.1, 5, false, 80},    // density clamped up to 10 → 76, count floored at 80
      {1e5, 0.1, 200, false, 601}, // density clamped down to 80
      {1e8, 5e-3, 80, true, 1921}, // [−9, 3]: 12 decades at 160 per decade
      {1e9, 1e-10, 80, true, 2400},  // 20 decades: capped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.f_high << ".." << c.f_low << " ppd " << c.ppd);
    // Three points per decade keep the fits small, since the output grid follows the frequency
    // range and not the number of measurements. Steps are rounded, so 1e8 to 5e-3 (10.3 decades)
    // becomes 31 steps and ends at 4.64e-3.
    const SpectrumData s = make_spectrum(c.f_high, c.f_low, 3, rc_circuit(1, 10, 1e-3));
    NativeDrtOptions o = manual(1e-3, 1);
    o.points_per_decade = c.ppd;
    o.high_precision = c.high_precision;
    Result<NativeDrtResult> r = compute_native_drt(s, o);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->log10_tau.size(), c.expected);
  }
}

TEST(NativeDrtInput, NeedsSixDistinctValidPoints) {
  const std::string too_few = "有效阻抗频点不足（少于 6 个），无法计算原生 DRT。";
  // Six points is exactly the minimum, so each variant below that loses a single point falls to
  // five and must be refused.
  SpectrumData s = make_spectrum(1e3, 1e2, 5, rc_circuit(1, 10, 1e-3));  // 6 points
  ASSERT_EQ(s.freq_hz.size(), 6u);
  EXPECT_TRUE(compute_native_drt(s, manual(1e-3)).ok());

  SpectrumData nan_point = s;
  nan_point.z_real_ohm[2] = NAN;
  EXPECT_EQ(compute_native_drt(nan_point, manual(1e-3)).error(), too_few);

  SpectrumData duplicate = s;
  duplicate.freq_hz[3] = duplicate.freq_hz[2] * (1.0 + 1e-13);
  EXPECT_EQ(compute_native_drt(duplicate, manual(1e-3)).error(), too_few);

  SpectrumData inductive = s;
  // A positive Z'' is kept under joint inductance fitting but removed in mode 3, so the same
  // spectrum passes in one mode and fails in the other.
  inductive.z_imag_ohm[0] = 0.5;
  EXPECT_TRUE(compute_native_drt(inductive, manual(1e-3, 2)).ok());
  EXPECT_EQ(compute_native_drt(inductive, manual(1e-3, 3)).error(), too_few);

  SpectrumData short_lists = s;
  short_lists.z_imag_ohm.pop_back();
  EXPECT_EQ(compute_native_drt(short_lists, manual(1e-3)).error(), too_few);

  EXPECT_EQ(compute_native_drt(s, manual(1e-3, 7)).error(),
            "不支持的电感处理模式: 7（支持：1=无电感, 2=L-DRT联合拟合电感, 3=剔除Z''>0）");
}

TEST(NativeDrtInput, KeepsFirstOfNearDuplicateFrequencies) {
  Result<DrtPoints> pts = select_drt_points(std::vector<double>{10, 1000, 1000.0000000001, 100, 1, 0.1, 0.01},
                                            std::vector<double>{1, 2, 3, 4, 5, 6, 7},
                                            std::vector<double>{-1, -2, -3, -4, -5, -6, -7}, 1);
  ASSERT_TRUE(pts.ok());
  EXPECT_EQ(pts->freq_hz, (std::vector<double>{1000.0000000001, 100, 10, 1, 0.1, 0.01}));
  EXPECT_EQ(pts->z_real_ohm.front(), 3.0);  // sorted descending: the higher of the pair comes first
}

TEST(NativeDrtInput, ModeZeroIsModeOneAndBadShapeCoefficientIsHalf) {
  const SpectrumData s = make_spectrum(1e5, 0.1, 10, rc_circuit(10, 100, 10e-6));
  Result<NativeDrtResult> one = compute_native_drt(s, manual(1e-3, 1));
  Result<NativeDrtResult> zero = compute_native_drt(s, manual(1e-3, 0));
  ASSERT_TRUE(one.ok() && zero.ok());
  EXPECT_EQ(zero->inductance_mode, 1u);
  EXPECT_EQ(zero->l_henry, 0.0);
  EXPECT_EQ(*zero, *one);

  for (double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    NativeDrtOptions o = manual(1e-3, 1);
    o.fwhm_coeff = bad;
    Result<NativeDrtResult> r = compute_native_drt(s, o);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, *one) << bad;
  }
}

TEST(NativeDrtInput, PredictionFollowsFrequencyListLength) {
  SpectrumData s = make_spectrum(1e5, 0.1, 10, rc_circuit(10, 100, 10e-6), "/data/cell-7_T30m.txt");
  // The frequency list now has 62 entries, Z' will have 60 and Z'' 61. The fit uses the first 60
  // rows minus index 3, while the prediction keeps all 62 positions, with NaN at 3 and 61, so it
  // can be paired with the input by index.
  s.freq_hz.push_back(0.0);     // beyond the Z lists and not a frequency
  s.freq_hz[3] = -5.0;          // dropped from the fit, NaN in the prediction
  s.z_real_ohm.resize(s.z_real_ohm.size() - 1);  // Z' one shorter than Z''
  Result<NativeDrtResult> r = compute_native_drt(s, manual(1e-3));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->pred_real_ohm.size(), s.freq_hz.size());
  ASSERT_EQ(r->pred_imag_ohm.size(), s.freq_hz.size());
  EXPECT_TRUE(std::isnan(r->pred_real_ohm[3]));
  EXPECT_TRUE(std::isnan(r->pred_imag_ohm.back()));
  // The point left out of the fit by the shorter Z' list still gets a prediction near the circuit.
  const std::size_t last_valid = s.freq_hz.size() - 2;
  EXPECT_NEAR(r->pred_real_ohm[last_valid], rc_circuit(10, 100, 10e-6)(2 * kPi * s.freq_hz[last_valid]).real(), 1.0);
  EXPECT_EQ(r->file_label, "T30m");
}

TEST(NativeDrtInput, FileLabelFromTheStem) {
  // Both slash kinds separate folders, only the last extension is removed, and a leading dot does
  // not start an extension. SOC50 is preferred over the trailing EIS; with no usable stem the
  // label becomes spectrum.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\data\\LFP_cell3_SOC50_EIS.txt", "SOC50"},
      {"/data/run.e5.csv", "run.e5"},
      {"", "spectrum"},
      {"/data/..", "spectrum"},
      {"/data/.hidden", ".hidden"},
      {"/data/\xFF\xFE.txt", "spectrum"},  // not valid text
  };
  for (const auto& [path, label] : cases) {
    EXPECT_EQ(drt_file_label(path), label) << path;
  }
}

// Checks the solver's answer on full DRT systems by its optimality conditions.
TEST(NativeDrtNnls, SatisfiesKktOnIllConditionedDrtSystems) {
  // For a convex problem with x ≥ 0, the optimum is reached when each gradient entry is
  // non-negative and is zero wherever x is positive. Checking this needs no reference solution,
  // and it works even where the matrix is so ill-conditioned that different x fit almost equally
  // well.
  const SpectrumData zarc = make_spectrum(1e6, 1e-2, 10, zarc_circuit(10, 50, 0.01, 0.7));
  const SpectrumData rc = make_spectrum(1e5, 0.1, 10, rc_circuit(10, 100, 10e-6));
  for (const SpectrumData* s : {&zarc, &rc}) {
    for (std::uint32_t mode : {1u, 2u}) {
      Result<DrtPoints> pts = select_drt_points(s->freq_hz, s->z_real_ohm, s->z_imag_ohm, mode);
      ASSERT_TRUE(pts.ok());
      const DrtSystem sys = build_drt_system(std::move(pts).value(), 0.5, mode);
      for (double lambda : {1e-5, 1e-3, 1.0}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " λ " << lambda);
        const std::vector<double> x = solve_drt_nnls(sys, lambda);
        double c_max = 1.0;
        for (double v : sys.b) c_max = std::max(c_max, std::abs(v));
        for (std::size_t k = 0; k < sys.p; ++k) {
          // gradient of ½xᵀHx − bᵀx with H = 2G + 2λM (coefficient block) + 1e-13·I
          double grad = -sys.b[k] + 1e-13 * x[k];
          for (std::size_t j = 0; j < sys.p; ++j) {
            double h = 2 * sys.g[k * sys.p + j];
            // Unknowns before k0 (inductance, series resistance) carry no roughness penalty, so M
            // is indexed from k0: for the RC in mode 2, n = 61 and k0 = 2, and k = 5, j = 7 reads
            // m[3·61 + 5].
            if (k >= sys.k0 && j >= sys.k0) h += 2 * lambda * sys.m[(k - sys.k0) * sys.n + (j - sys.k0)];
            grad += h * x[j];
          }
          EXPECT_GE(x[k], 0.0);
          EXPECT_GE(grad, -1e-9 * c_max) << k;
          EXPECT_LE(std::abs(x[k] * grad), 1e-9 * c_max * std::max(1.0, x[k])) << k;
        }
      }
    }
  }
}

TEST(NativeDrtAccuracy, SingleRcGivesOnePeakAtItsTimeConstant) {
  // Rs 10 Ω, R 100 Ω, C 10 µF: τ = RC = 1 ms, resistance 100 Ω.
  const SpectrumData s = make_spectrum(1e5, 0.1, 10, rc_circuit(10, 100, 10e-6));
  Result<NativeDrtResult> r = compute_native_drt(s, manual(1e-3));
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->peaks.size(), 1u);
  EXPECT_NEAR(r->peaks[0].log10_tau, -3.0, 0.05);
  EXPECT_NEAR(r->peaks[0].area_r_ohm, 100.0, 3.0);
  EXPECT_NEAR(r->rs_ohm, 10.0, 0.5);
  EXPECT_GE(r->l_henry, 0.0);
  EXPECT_EQ(r->lambda_source, "manual");
  EXPECT_TRUE(r->lambda_scan.empty());
  EXPECT_FALSE(r->selection_warning.has_value());
}

TEST(NativeDrtAccuracy, TwoRcsGiveTwoPeaksWithTheirResistances) {
  const auto circuit = [](double w) {
    return 5.0 + 20.0 / (1.0 + Complex(0, w * 2e-5)) + 100.0 / (1.0 + Complex(0, w * 0.1));
  };
  const SpectrumData s = make_spectrum(1e5, 1e-2, 10, circuit);
  Result<NativeDrtResult> r = compute_native_drt(s, manual(1e-3));
  ASSERT_TRUE(r.ok()) << r.error();
  // The time constants lie 3.7 decades apart, so two separate peaks are expected; they come back
  // in order of rising τ, which the indices below rely on.
  ASSERT_EQ(r->peaks.size(), 2u);
  EXPECT_NEAR(r->peaks[0].log10_tau, std::log10(2e-5), 0.1);
  EXPECT_NEAR(r->peaks[1].log10_tau, -1.0, 0.1);
  EXPECT_NEAR(r->peaks[0].area_r_ohm, 20.0, 0.05 * 20.0);
  EXPECT_NEAR(r->peaks[1].area_r_ohm, 100.0, 0.05 * 100.0);
}

TEST(NativeDrtAccuracy, ZarcMatchesItsAnalyticDistribution) {
  const double r_inf = 10, r = 50, tau0 = 0.01, phi = 0.7;
  const SpectrumData s = make_spectrum(1e5, 0.1, 10, zarc_circuit(r_inf, r, tau0, phi));
  Result<NativeDrtResult> res = compute_native_drt(s, manual(1e-3));
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_NEAR(total_peak_area(*res), r, 0.03 * r);
  ASSERT_FALSE(res->peaks.empty());
  const NativeDrtPeak& main = tallest(*res);
  EXPECT_NEAR(main.log10_tau, std::log10(tau0), 0.05);
  EXPECT_NEAR(main.cpe_n_est, phi, 0.05);  // width of the recovered peak ↔ the ZARC exponent
  EXPECT_NEAR(res->rs_ohm, r_inf, 0.3);
  // γ against the analytic ZARC distribution inside the measured window.
  for (std::size_t j = 0; j < res->log10_tau.size(); ++j) {
    if (res->log10_tau[j] < res->valid_log10_tau_min || res->log10_tau[j] > res->valid_log10_tau_max) continue;
    // The tolerance is 5 % of the analytic peak height, about 0.78 Ω of 15.6 Ω, at each point; a
    // bound relative to the local value would be too strict on the tails, where γ approaches 0.
    EXPECT_NEAR(res->gamma_ohm[j], zarc_gamma(r, tau0, phi, res->tau_s[j]), 0.05 * zarc_gamma(r, tau0, phi, tau0))
        << "log10 τ = " << res->log10_tau[j];
  }
}

TEST(NativeDrtAccuracy, InductanceIsRecoveredInJointMode) {
  const double l = 2e-6;
  // At 1e5 Hz ωL is about 1.26 Ω against −0.16 Ω from the RC, so Z'' is positive there. The sign
  // changes near 36 kHz, and mode 3 drops the points above it, which raises the shortest τ of the
  // window.
  const auto circuit = [&](double w) { return Complex(0, w * l) + rc_circuit(5, 40, 1e-5)(w); };
  const SpectrumData s = make_spectrum(1e5, 0.1, 10, circuit);
  Result<NativeDrtResult> r = compute_native_drt(s, manual(1e-4, 2));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NEAR(r->l_henry, l, 0.1 * l);
  ASSERT_EQ(r->peaks.size(), 1u);
  EXPECT_NEAR(r->peaks[0].area_r_ohm, 40.0, 0.03 * 40.0);
  EXPECT_LT(r->rms_rel_residual_pct, 2.0);

  Result<NativeDrtResult> dropped = compute_native_drt(s, manual(1e-4, 3));
  ASSERT_TRUE(dropped.ok());
  EXPECT_EQ(dropped->l_henry, 0.0);
  EXPECT_EQ(dropped->inductance_mode, 3u);
  // The fit window shrinks to the capacitive points.
  EXPECT_GT(dropped->valid_log10_tau_min, r->valid_log10_tau_min);
}

// Values of an independent implementation of the same procedure, for the single RC with the
// command's defaults (15 points per decade, batch lock, joint inductance).
TEST(NativeDrtAccuracy, SingleRcWithCommandDefaultsMatchesReferenceValues) {
  const SpectrumData s = make_spectrum(1e5, 0.1, 10, rc_circuit(10, 100, 10e-6));
  Result<std::vector<NativeDrtResult>> batch = compute_native_drt_batch({s}, command_defaults());
  ASSERT_TRUE(batch.ok()) << batch.error();
  const NativeDrtResult& r = batch->front();
  // A clean RC has no interior GCV minimum: the batch falls back to the default and says so.
  EXPECT_EQ(r.lambda_source, "batch_locked_default");
  EXPECT_EQ(r.lambda_used, 1e-3);
  EXPECT_EQ(r.selection_warning, "全批 GCV 均无内点局部极小值，已自动锁定标准稳健正则化参数 λ=1.00e-3。");
  EXPECT_EQ(r.lambda_scan.size(), 21u);
  ASSERT_EQ(r.peaks.size(), 1u);
  // These numbers pin the procedure, not the circuit: Rs comes out at 9.675 instead of 10, and an
  // ideal RC has an infinitely narrow distribution, so the height of 119.23 Ω is set by basis
  // width and smoothing. A change in either can move them past the tight bounds.
  EXPECT_NEAR(r.peaks[0].gamma_peak_ohm, 119.23, 0.02);
  EXPECT_NEAR(r.rs_ohm, 9.675, 0.002);
  EXPECT_NEAR(r.rms_rel_residual_pct, 1.620, 0.005);
  EXPECT_NEAR(r.peaks[0].cpe_n_est, 0.901, 0.002);
}

TEST(NativeDrtAccuracy, CleanSpectraMayFallBackToTheDefaultInGcvMode) {
  NativeDrtOptions o;
  o.lambda_mode = "gcv";
  const SpectrumData s = make_spectrum(1e5, 0.1, 10, rc_circuit(10, 100, 10e-6));
  Result<NativeDrtResult> r = compute_native_drt(s, o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->lambda_source, "gcv_fallback_default");
  EXPECT_EQ(r->lambda_used, 1e-3);
  EXPECT_EQ(r->selection_warning,
            "GCV 评分单调滑向搜索下界 (λ=1.00e-5) 且无内点极小值，已回退稳健正则化值 (λ=1.00e-3)。");
  ASSERT_EQ(r->lambda_scan.size(), 21u);
}

SpectrumData read_three_columns(const std::string& path) {
  SpectrumData s;
  s.metadata.file_path = path;
  std::ifstream in(path);
  double f = 0, re = 0, im = 0;
  // Reading ends at the first field that is not a number. A file that cannot be opened yields an
  // empty spectrum and no error, so the caller has to check the point count.
  while (in >> f >> re >> im) {
    s.freq_hz.push_back(f);
    s.z_real_ohm.push_back(re);
    s.z_imag_ohm.push_back(im);
  }
  return s;
}

TEST(NativeDrtAccuracy, NoisyZarcFileRecoversItsResistanceAndTimeConstant) {
  // Generated from R∞ 10 Ω, R 50 Ω, τ0 0.01 s, φ 0.7, with noise.
  const SpectrumData s = read_three_columns(std::string(NEROVIX_FIXTURES_DIR) + "/pyDRTtools/zarc_data.txt");
  ASSERT_EQ(s.freq_hz.size(), 81u);
  NativeDrtOptions by_hand = manual(1e-3);
  for (const NativeDrtOptions& o : {command_defaults(), by_hand}) {
    Result<std::vector<NativeDrtResult>> batch = compute_native_drt_batch({s}, o);
    ASSERT_TRUE(batch.ok()) << batch.error();
    const NativeDrtResult& r = batch->front();
    SCOPED_TRACE(r.lambda_source);
    // Noise can put part of the resistance outside the listed peaks, hence 7 % for the peak sum
    // but 2 % for the integral over the whole curve; for the same reason the tallest peak is used
    // and no peak count is demanded.
    EXPECT_NEAR(total_peak_area(r), 50.0, 0.07 * 50.0);
    EXPECT_NEAR(gamma_integral(r), 50.0, 0.02 * 50.0);
    ASSERT_FALSE(r.peaks.empty());
    EXPECT_NEAR(tallest(r).log10_tau, -2.0, 0.15);
    EXPECT_NEAR(r.rs_ohm, 10.0, 0.5);
    EXPECT_EQ(r.file_label, "data");
  }
}

}  // namespace
}  // namespace kelvora::drt

/*
 * Runs find_drt_peaks on synthetic curves whose peaks are known by hand or in closed form. A test
 * builds a Grid evenly spaced in log10 τ, shapes its gamma, and passes it through peaks_of with a
 * validity window. It then checks which peaks land in physical and which in boundary, along with
 * their position, area and width-based exponent. Grids reaching past the window show how the
 * margin is treated.
 */
#include "drt/peaks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drt_test_support.h"

namespace kelvora::drt {
namespace {

constexpr double kLn10 = 2.302585092994046;

// Parallel arrays, one entry per grid point: x is log10 τ and tau is 10^x, so an index must mean
// the same point in all three.
struct Grid {
  std::vector<double> x, tau, gamma;
};

// count must be at least 2, as the step is (hi − lo)/(count − 1): (−6, 2, 81) steps by 0.1 decade
// with both ends included.
Grid make_grid(double lo, double hi, std::size_t count) {
  Grid g;
  for (std::size_t j = 0; j < count; ++j) {
    const double x = lo + (hi - lo) * static_cast<double>(j) / static_cast<double>(count - 1);
    g.x.push_back(x);
    g.tau.push_back(std::pow(10.0, x));
    g.gamma.push_back(0.0);
  }
  return g;
}

void add_gaussian(Grid& g, double height, double center, double sigma) {
  for (std::size_t j = 0; j < g.x.size(); ++j) {
    const double d = (g.x[j] - center) / sigma;
    g.gamma[j] += height * std::exp(-0.5 * d * d);
  }
}

DrtPeaks peaks_of(const Grid& g, double lo, double hi, double eps = 3.6157) {
  return find_drt_peaks(g.x, g.tau, g.gamma, lo, hi, eps);
}

TEST(DrtPeaks, MonotoneRiseHasNoPeak) {
  Grid g = make_grid(-6, 2, 81);
  // The largest value is on the last point with no fall after it, so it is not a peak of either
  // kind.
  for (std::size_t j = 0; j < g.gamma.size(); ++j) g.gamma[j] = static_cast<double>(j);
  const DrtPeaks p = peaks_of(g, -5, 1);
  EXPECT_TRUE(p.physical.empty());
  EXPECT_TRUE(p.boundary.empty());
}

TEST(DrtPeaks, ProminenceThresholdIsFivePercentOfTheReference) {
  for (const auto& [bump, expect_peak] : {std::pair{4.0, false}, std::pair{5.0, true}}) {
    SCOPED_TRACE(bump);
    Grid g = make_grid(-3, 1, 12);
    // The reference is 100, so the threshold is 5. Above the valley of 10, a top of 14 has
    // prominence 4 and is dropped; 15 has exactly 5 and is kept.
    g.gamma = {0, 50, 100, 50, 10, 10 + bump, 10, 5, 0, 0, 0, 0};
    const DrtPeaks p = peaks_of(g, -3, 1);
    EXPECT_EQ(p.physical.size(), expect_peak ? 2u : 1u);
  }
}

TEST(DrtPeaks, ReferenceHeightComesFromTheValidWindow) {
  Grid g = make_grid(-7, 3, 201);
  add_gaussian(g, 1000.0, -6.7, 0.1);  // tail in the grid margin below the window
  add_gaussian(g, 10.0, -2.0, 0.2);    // would fall under 5 % of 1000
  // At x = −6 the tail is 7 sigma out, 1000·exp(−24.5) ≈ 2e-8, so the tallest value inside the
  // window is still 10.
  const DrtPeaks p = peaks_of(g, -6.0, 2.0);
  ASSERT_EQ(p.physical.size(), 1u);
  EXPECT_NEAR(p.physical[0].log10_tau, -2.0, 1e-3);
  ASSERT_EQ(p.boundary.size(), 1u);
  EXPECT_EQ(p.boundary[0].domain, "boundary_tail");
  EXPECT_NEAR(p.boundary[0].log10_tau, -6.7, 1e-3);
}

TEST(DrtPeaks, DomainUsesTheRefinedPositionWithTolerance) {
  Grid g = make_grid(-4, 0, 81);
  add_gaussian(g, 50.0, -1.0, 0.3);  // centred on a grid point: refinement leaves it there
  const double peak_x = -1.0;
  // Ending the window 1e-10 short of the peak keeps it physical; ending it 0.2 short makes it a
  // boundary peak.
  EXPECT_EQ(peaks_of(g, -4.0, peak_x - 1e-10).physical.size(), 1u);
  const DrtPeaks outside = peaks_of(g, -4.0, peak_x - 0.2);
  EXPECT_TRUE(outside.physical.empty());
  EXPECT_EQ(outside.boundary.size(), 1u);
}

TEST(DrtPeaks, AreasSplitAtTheSharedValleyAndMatchAnalyticGaussians) {
  // The valley lies more than 5 sigma from both centres, so cutting there loses almost nothing of
  // the full areas, about 28.86 and 138.5.
  Grid g = make_grid(-6, 2, 801);
  add_gaussian(g, 20.0, -4.0, 0.25);
  add_gaussian(g, 80.0, -1.0, 0.3);
  const DrtPeaks p = peaks_of(g, -6, 2);
  ASSERT_EQ(p.physical.size(), 2u);
  // ∫ h·exp(−(x−x0)²/2σ²) d ln τ = ln 10 · h · σ · √(2π)
  EXPECT_NEAR(p.physical[0].area_r_ohm, kLn10 * 20.0 * 0.25 * std::sqrt(2 * M_PI), 1e-3);
  EXPECT_NEAR(p.physical[1].area_r_ohm, kLn10 * 80.0 * 0.3 * std::sqrt(2 * M_PI), 1e-3);
  EXPECT_LT(p.physical[0].tau_s, p.physical[1].tau_s);
  EXPECT_NEAR(p.physical[1].gamma_peak_ohm, 80.0, 1e-3);
  EXPECT_NEAR(p.physical[1].characteristic_freq_hz, 1.0 / (2 * M_PI * 0.1), 1e-4);
}

TEST(DrtPeaks, PlateauGivesOnePeak) {
  Grid g = make_grid(-3, 1, 9);
  g.gamma = {0, 2, 10, 10, 5, 1, 0, 0, 0};
  const DrtPeaks p = peaks_of(g, -3, 1);
  ASSERT_EQ(p.physical.size(), 1u);
  EXPECT_GE(p.physical[0].log10_tau, g.x[2]);
  EXPECT_LE(p.physical[0].log10_tau, g.x[3]);
}

TEST(DrtPeaks, ConstantPhaseExponentFromWidth) {
  // A spike narrower than one basis function behaves like an ideal RC.
  Grid spike = make_grid(-3, 1, 81);
  spike.gamma[40] = 1.0;
  const DrtPeaks narrow = peaks_of(spike, -3, 1);
  ASSERT_EQ(narrow.physical.size(), 1u);
  EXPECT_EQ(narrow.physical[0].cpe_n_est, 1.0);

  // An intrinsic width of 4 decades is beyond the n = 0.4 width.
  Grid wide = make_grid(-8, 6, 701);
  // Widths combine in quadrature: √(4² + 0.2²) ≈ 4.005 decades. The intrinsic 4 exceeds the 3.212
  // decades that belong to n = 0.4, so the estimate stops at 0.4. Dividing by 2√(2 ln 2) ≈ 2.355
  // turns the full width into sigma.
  const double fwhm = std::sqrt(16.0 + 0.2 * 0.2);  // basis width 0.2 decade at ε = 3.6157
  add_gaussian(wide, 10.0, -1.0, fwhm / (2 * std::sqrt(2 * std::log(2.0))));
  const DrtPeaks broad = peaks_of(wide, -8, 6);
  ASSERT_EQ(broad.physical.size(), 1u);
  EXPECT_EQ(broad.physical[0].cpe_n_est, 0.4);
}

TEST(DrtPeaks, ConstantPhaseExponentRecoversAnalyticZarcDistributions) {
  using testing_support::zarc_gamma;
  for (double phi : {0.5, 0.7, 0.85, 0.95}) {
    SCOPED_TRACE(phi);
    Grid g = make_grid(-8, 4, 2401);
    for (std::size_t j = 0; j < g.x.size(); ++j) g.gamma[j] = zarc_gamma(50.0, 0.01, phi, g.tau[j]);
    // No basis broadening (ε = ∞): the whole width is intrinsic.
    const DrtPeaks p = peaks_of(g, -8, 4, INFINITY);
    ASSERT_EQ(p.physical.size(), 1u);
    EXPECT_NEAR(p.physical[0].cpe_n_est, phi, 2e-3);
    EXPECT_NEAR(p.physical[0].log10_tau, -2.0, 1e-3);
    EXPECT_NEAR(p.physical[0].gamma_peak_ohm, zarc_gamma(50.0, 0.01, phi, 0.01), 1e-3);
  }
  EXPECT_NEAR(zarc_fwhm_decades(0.4), 3.212449663014234, 1e-12);
  // A width that is NaN gives the fallback exponent 0.85.
  EXPECT_EQ(cpe_n_from_width(NAN), 0.85);
}

TEST(DrtPeaks, TooShortOrEmptyGridHasNoPeaks) {
  // Four points are too few, even with a clear maximum at index 1.
  Grid g = make_grid(-1, 1, 4);
  g.gamma = {0, 5, 0, 0};
  EXPECT_TRUE(peaks_of(g, -1, 1).physical.empty());
  Grid zero = make_grid(-1, 1, 20);
  EXPECT_TRUE(peaks_of(zero, -1, 1).physical.empty());
}

}  // namespace
}  // namespace kelvora::drt

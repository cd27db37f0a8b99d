// Arc segmentation on spectra with known arcs.
#include "eis_import/segmentation.h"

#include <gtest/gtest.h>

#include "tests/synth.h"

namespace kelvora {
namespace {

using testing::log_grid_desc;
using testing::rc;
using testing::spectrum_of;
using Idx = std::vector<std::size_t>;

// 61 points, 100 kHz … 0.1 Hz, ten per decade.
SpectrumData one_arc() {
  return spectrum_of(log_grid_desc(5, -1, 10), [](double f) { return 10.0 + rc(f, 100.0, 1e-3); });
}
SpectrumData two_arcs() {
  return spectrum_of(log_grid_desc(5, -1, 10),
                     [](double f) { return 10.0 + rc(f, 50.0, 10e-6) + rc(f, 100.0, 0.1); });
}
SpectrumData reversed(SpectrumData s) {
  for (auto* v : {&s.freq_hz, &s.z_real_ohm, &s.z_imag_ohm, &s.z_mod_ohm, &s.phase_deg})
    std::reverse(v->begin(), v->end());
  return s;
}
SpectrumData from_minus_imag(const std::vector<double>& v) {
  SpectrumData s;
  for (std::size_t i = 0; i < v.size(); ++i) {
    s.freq_hz.push_back(1000.0 / static_cast<double>(i + 1));
    s.z_real_ohm.push_back(static_cast<double>(i));
    s.z_imag_ohm.push_back(-v[i]);
  }
  return s;
}

TEST(Segmentation, KnownSpectra) {
  struct Case {
    const char* name;
    SpectrumData spectrum;
    const char* mode;
    std::optional<std::size_t> split_1, split_2;
    const char* resolved;
    Idx peaks, splits;
  };
  const std::vector<Case> cases = {
      {"one arc, auto", one_arc(), "auto", {}, {}, "single", {28}, {57}},
      {"one arc, single", one_arc(), "single", {}, {}, "single", {28}, {57}},
      {"one arc, unknown mode", one_arc(), "Auto", {}, {}, "single", {28}, {57}},
      {"one arc, double", one_arc(), "double", {}, {}, "double", {28, 34}, {33, 57}},
      {"two arcs, auto", two_arcs(), "auto", {}, {}, "double", {8, 48}, {26, 57}},
      {"two arcs, double", two_arcs(), "double", {}, {}, "double", {8, 48}, {26, 57}},
      {"two arcs, single", two_arcs(), "single", {}, {}, "single", {8}, {26}},
      {"two arcs, manual splits", two_arcs(), "auto", 45, 20, "double", {8, 48}, {20, 49}},
      {"two arcs stored rising", reversed(two_arcs()), "auto", {}, {}, "double", {52, 12}, {34, 3}},
      {"manual split 0 is ignored", two_arcs(), "auto", 0, {}, "double", {8, 48}, {26, 57}},
      {"one point, auto", from_minus_imag({1}), "auto", {}, {}, "single", {0}, {0}},
      {"one point, double", from_minus_imag({1}), "double", {}, {}, "double", {0, 0}, {0, 0}},
      {"three points, auto", from_minus_imag({1, 2, 1}), "auto", {}, {}, "single", {1}, {1}},
      {"three points, double", from_minus_imag({1, 2, 1}), "double", {}, {}, "double", {0, 2}, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SegmentationSummary r = segment_spectrum(c.spectrum, c.mode, c.split_1, c.split_2);
    EXPECT_EQ(r.requested_mode, c.mode);
    EXPECT_EQ(r.resolved_mode, c.resolved);
    EXPECT_EQ(r.peak_indices, c.peaks);
    EXPECT_EQ(r.split_indices, c.splits);
  }
}

TEST(Segmentation, EmptySpectrum) {
  for (const char* mode : {"auto", "double", "single", "x"}) {
    SCOPED_TRACE(mode);
    const SegmentationSummary r = segment_spectrum(SpectrumData{}, mode);
    EXPECT_EQ(r.requested_mode, mode);
    EXPECT_EQ(r.resolved_mode, std::string(mode) == "double" ? "double" : "single");
    EXPECT_TRUE(r.peak_indices.empty());
    EXPECT_TRUE(r.split_indices.empty());
  }
}

TEST(Segmentation, OrderConstraintsHoldForAnyHints) {
  // Whatever hints are given, a double result keeps p1 < v1 < p2 < v2 ≤ n − 4 and a single one
  // 1 ≤ p < v ≤ n − 4 (n ≥ 11), in falling-frequency order.
  const SpectrumData s = two_arcs();
  const std::size_t n = s.freq_hz.size();
  for (std::size_t a : {0u, 1u, 5u, 30u, 59u, 60u, 61u, 500u}) {
    for (std::size_t b : {0u, 2u, 40u, 58u, 60u, 1000u}) {
      SCOPED_TRACE(::testing::Message() << a << ", " << b);
      const auto d = segment_spectrum(s, "double", a, b, b, a);
      ASSERT_EQ(d.peak_indices.size(), 2u);
      EXPECT_LT(d.peak_indices[0], d.split_indices[0]);
      EXPECT_LT(d.split_indices[0], d.peak_indices[1]);
      EXPECT_LT(d.peak_indices[1], d.split_indices[1]);
      EXPECT_LE(d.split_indices[1], n - 4);
      const auto one = segment_spectrum(s, "single", a, b, b, a);
      EXPECT_GE(one.peak_indices[0], 1u);
      EXPECT_LT(one.peak_indices[0], one.split_indices[0]);
      EXPECT_LE(one.split_indices[0], n - 4);
    }
  }
}

TEST(Segmentation, DominantPeaks) {
  EXPECT_TRUE(find_dominant_peaks({}).empty());
  EXPECT_EQ(find_dominant_peaks({1, 3, 2}), (Idx{1}));
  // Two bumps on a gentle slope (no flat stretches, which would all count as maxima).
  const auto bumps = [](double at_a, double height_a, double at_b, double height_b) {
    std::vector<double> v(20);
    for (std::size_t i = 0; i < v.size(); ++i) {
      const double x = static_cast<double>(i);
      v[i] = height_a * std::exp(-(x - at_a) * (x - at_a) / 2) +
             height_b * std::exp(-(x - at_b) * (x - at_b) / 2) - 0.01 * x;
    }
    return v;
  };
  EXPECT_EQ(find_dominant_peaks(bumps(4, 5, 13, 8)), (Idx{4, 13}));
  // Maxima closer than 6 points: only the largest.
  EXPECT_EQ(find_dominant_peaks(bumps(4, 5, 8, 8)), (Idx{8}));
}

}  // namespace
}  // namespace kelvora

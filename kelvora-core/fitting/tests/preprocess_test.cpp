/*
 * Checks which spectrum points preprocessing drops and the message it reports for each kind of
 * removal. Small builders create spectra, frequency windows and expected masks, and a case table
 * runs them through preprocess_spectrum; two more tests cover the direction of the inductive run
 * and lists of unequal length. A mask has one entry per point in storage order, 1 for kept and 0
 * for dropped. Messages are compared verbatim and in order, so their wording, counts and sequence
 * are all part of what is tested.
 */
#include "fitting/preprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvora::fitting {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

SpectrumData points(std::vector<double> f, std::vector<double> re, std::vector<double> im) {
  SpectrumData s;
  s.freq_hz = std::move(f);
  s.z_real_ohm = std::move(re);
  s.z_imag_ohm = std::move(im);
  return s;
}

// 10 points, 1 Hz … 10 Hz rising; the three highest frequencies inductive, and one inductive point
// further down (at 3 Hz) below the first capacitive point.
SpectrumData rising_with_inductive_tail() {
  // Frequency i sits at index i - 1. A positive imaginary part marks a point as inductive, so 8, 9
  // and 10 Hz are indices 7 to 9, and the lone 3 Hz point is index 2.
  std::vector<double> f, re, im;
  for (int i = 1; i <= 10; ++i) {
    f.push_back(i);
    re.push_back(20.0 - i);
    im.push_back(i >= 8 || i == 3 ? 0.5 : -1.0);
  }
  return points(f, re, im);
}

FitWindow window(std::optional<double> lo, std::optional<double> hi, std::vector<std::size_t> excluded = {}) {
  FitWindow w;
  w.f_min_hz = lo;
  w.f_max_hz = hi;
  // Without exclusions the field keeps its default instead of being assigned an empty list.
  if (!excluded.empty()) w.excluded_indices = std::move(excluded);
  return w;
}

std::vector<std::uint8_t> kept(std::initializer_list<int> dropped, std::size_t n) {
  std::vector<std::uint8_t> m(n, 1);
  for (int i : dropped) m[static_cast<std::size_t>(i)] = 0;
  return m;
}

TEST(PreprocessSpectrum, RemovalsAndTheirTexts) {
  const SpectrumData rising = rising_with_inductive_tail();
  struct Case {
    const char* name;
    SpectrumData spectrum;
    bool inductor, remove_inductive;
    FitWindow window;
    std::vector<std::uint8_t> mask;
    std::vector<std::string> actions;
  };
  // Zero and negative frequencies count under the same message as NaN and infinity. In the last
  // case the inductive step takes 7, 8 and 9, the window takes index 0 (1 Hz is below 1.5, and the
  // upper limit -3 is ignored), and the exclusions then report 1, not 3, because 0 and 8 are
  // already gone.
  const std::vector<Case> cases = {
      {"empty", {}, false, true, window(std::nullopt, std::nullopt), {}, {}},
      {"zero, negative and non-finite points",
       points({100, 0, -5, kNaN, 10, 1}, {1, 1, 1, 1, kInf, 1}, {-1, -1, -1, -1, -1, kNaN}), false, false, window(std::nullopt, std::nullopt),
       kept({1, 2, 3, 4, 5}, 6), {"移除了 5 个非有限数据点。"}},
      {"inductive run at the high-frequency end of a rising sweep", rising, false, true, window(std::nullopt, std::nullopt), kept({7, 8, 9}, 10),
       {"移除了 3 个高频感性数据点。"}},
      {"inductive points kept when not asked", rising, false, false, window(std::nullopt, std::nullopt), kept({}, 10), {}},
      {"inductive points kept for a model with an inductor", rising, true, true, window(std::nullopt, std::nullopt), kept({}, 10), {}},
      {"window: bounds inclusive, non-finite bound ignored", rising, false, false, window(2.0, kInf),
       kept({0}, 10), {"按自定义频率窗口截断了 1 个频点。"}},
      {"window with f_min above f_max drops everything", rising, false, false, window(6.0, 5.0),
       std::vector<std::uint8_t>(10, 0), {"按自定义频率窗口截断了 10 个频点。"}},
      {"exclusions: repeats and out-of-range ignored", rising, false, false,
       window(std::nullopt, std::nullopt, {5, 5, 999}), kept({5}, 10), {"手动剔除了 1 个异常频点。"}},
      {"every removal in order", rising, false, true, window(1.5, -3.0, {0, 8, 4}),
       kept({0, 4, 7, 8, 9}, 10),
       {"移除了 3 个高频感性数据点。", "按自定义频率窗口截断了 1 个频点。", "手动剔除了 1 个异常频点。"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PreprocessResult r = preprocess_spectrum(c.spectrum, c.inductor, c.remove_inductive, c.window);
    EXPECT_EQ(r.mask, c.mask);
    EXPECT_EQ(r.actions, c.actions);
  }
}

TEST(PreprocessSpectrum, InductiveRunFollowsFrequencyNotStorage) {
  // Stored from high to low frequency: the first two points are the inductive run.
  const SpectrumData falling = points({1e5, 5e4, 1e4, 1e3, 100}, {1, 1, 1, 1, 1}, {0.3, 0.1, -0.2, 0.4, -1});
  const PreprocessResult r = drop_inductive_and_sort(falling);
  // The 1 kHz point at index 3 is inductive too but stays, because the capacitive 10 kHz point
  // ends the run before it.
  EXPECT_EQ(r.mask, kept({0, 1}, 5));
  EXPECT_EQ(r.actions, std::vector<std::string>{"移除了 2 个高频感性数据点。"});
  // A non-finite point inside the run is counted as non-finite and skipped by the walk.
  const SpectrumData with_nan = points({1e5, 5e4, 1e4, 1e3}, {1, kNaN, 1, 1}, {0.3, 0.1, 0.2, -1});
  const PreprocessResult q = drop_inductive_and_sort(with_nan);
  // The walk passes over index 1 and still reaches index 2. Each point is counted once, so the
  // messages say 1 and 2 for three dropped points.
  EXPECT_EQ(q.mask, kept({0, 1, 2}, 4));
  EXPECT_EQ(q.actions, (std::vector<std::string>{"移除了 1 个非有限数据点。", "移除了 2 个高频感性数据点。"}));
}

TEST(PreprocessSpectrum, UsesTheShortestListAsPointCount) {
  // Only two imaginary parts are given, so the third frequency and real part are left out and the
  // mask has two entries.
  const SpectrumData s = points({3, 2, 1}, {1, 1, 1}, {-1, -1});
  EXPECT_EQ(spectrum_point_count(s), 2u);
  EXPECT_EQ(preprocess_spectrum(s, false, true, {}).mask.size(), 2u);
}

}  // namespace
}  // namespace kelvora::fitting

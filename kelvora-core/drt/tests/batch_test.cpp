/*
 * Tests the DRT batch from its shared inputs to its results: the common τ range and grid, the one
 * λ locked for all spectra, the errors that refuse a batch, and the chunked workers. Expected
 * values are worked out by hand or taken from a single-spectrum run. The worker tests call
 * run_in_chunks with small jobs of their own, so thread use, result order and error choice are
 * checked without any DRT computation. The last test covers the grid that joins the valid windows
 * of several results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "drt/native_drt.h"
#include "drt/parallel_chunks.h"
#include "drt_test_support.h"

namespace kelvora::drt {
namespace {

using namespace testing_support;

// Passing tau / r as the third circuit value makes its product with r equal to tau, which is where
// ResultsKeepInputOrder looks for the peak.
SpectrumData rc_spectrum(double f_high, double f_low, double r, double tau, const std::string& path) {
  return make_spectrum(f_high, f_low, 10, rc_circuit(5.0, r, tau / r), path);
}

TEST(BatchTauRange, SpansAllSpectraSnappedToHalfDecades) {
  const std::vector<SpectrumData> spectra = {rc_spectrum(1e6, 1.0, 10, 1e-3, "a"),
                                             rc_spectrum(1e3, 1e-2, 10, 1e-3, "b")};
  const std::optional<TauRange> range = batch_tau_range(spectra, 2);
  ASSERT_TRUE(range.has_value());
  // floor(2·log10(1/(2π·10⁶)))/2 = floor(−13.596)/2; ceil(2·(log10(1/0.01) + 0.5))/2.
  EXPECT_EQ(range->first, -7.0);
  // The two bounds come from different spectra: −14/2 from the 1e6 Hz end of a, 5/2 from the 1e-2
  // Hz end of b. By the same formula a alone would end at 0.5.
  EXPECT_EQ(range->second, 2.5);

  // A spectrum whose real parts are all NaN must not widen the range. What remains is the bound of
  // b alone, floor(−7.596)/2 = −4, instead of the −7 that a would bring.
  SpectrumData all_bad = spectra[0];
  for (double& z : all_bad.z_real_ohm) z = NAN;
  const std::optional<TauRange> only_b = batch_tau_range({all_bad, spectra[1]}, 2);
  ASSERT_TRUE(only_b.has_value());
  EXPECT_EQ(only_b->first, std::floor(2 * std::log10(1 / (2 * kPi * 1e3))) / 2);
  EXPECT_FALSE(batch_tau_range({all_bad}, 2).has_value());
}

TEST(BatchTauRange, EveryResultSharesTheGrid) {
  const std::vector<SpectrumData> spectra = {rc_spectrum(1e6, 1.0, 10, 1e-3, "a"),
                                             rc_spectrum(1e3, 1e-2, 10, 1e-2, "b")};
  NativeDrtOptions o;
  o.lambda_reg = 1e-3;
  Result<std::vector<NativeDrtResult>> r = compute_native_drt_batch(spectra, o);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  // Compared for exact equality, since the results must share one grid even though the two spectra
  // cover different frequencies and have different time constants.
  EXPECT_EQ((*r)[0].log10_tau, (*r)[1].log10_tau);
  EXPECT_EQ((*r)[0].log10_tau.front(), -7.0);
  EXPECT_EQ((*r)[0].log10_tau.back(), 2.5);
  EXPECT_EQ((*r)[0].lambda_source, "manual");
}

TEST(BatchLock, MedianOfStableOptima) {
  // Four spectra, three with stable optima at log10 λ −3.2, −2.9, −2.4.
  const BatchLock odd = batch_lock_lambda({-2.4, -3.2, -2.9}, 4);
  // The optima are passed unsorted, so the middle value −2.9 is found only after ordering. 10^−2.9
  // is about 1.259e-3, shown as 1.26e-3 in the warning; the second argument is the batch size
  // behind "3/4".
  EXPECT_NEAR(odd.lambda, std::pow(10.0, -2.9), 1e-15);
  EXPECT_EQ(odd.source, "batch_locked_gcv");
  EXPECT_EQ(odd.warning,
            "批处理已锁定统一 λ=1.26e-3（基于 3/4 张具有稳定内点极小值谱图的中位数，已自动屏蔽边界退化谱图的欠正则化跳变）。");

  const BatchLock even = batch_lock_lambda({-3.0, -2.0, -4.0, -1.0}, 4);
  // With an even count the two middle values are averaged as logarithms: (−3 + −2)/2 = −2.5, so λ
  // is about 3.16e-3 and not the arithmetic mean 5.5e-3. All four spectra have a stable optimum,
  // hence no warning.
  EXPECT_NEAR(even.lambda, std::pow(10.0, -2.5), 1e-15);
  EXPECT_FALSE(even.warning.has_value());

  EXPECT_EQ(batch_lock_lambda({-7.0}, 1).lambda, 1e-5);  // clamped into the scan range
  EXPECT_EQ(batch_lock_lambda({0.5}, 1).lambda, 1.0);

  const BatchLock none = batch_lock_lambda({}, 3);
  EXPECT_EQ(none.lambda, 1e-3);
  EXPECT_EQ(none.source, "batch_locked_default");
  EXPECT_EQ(none.warning, "全批 GCV 均无内点局部极小值，已自动锁定标准稳健正则化参数 λ=1.00e-3。");
}

TEST(BatchLock, LockedRunsUseOneLambdaAndKeepEachSpectrumsScan) {
  // A noisy-free two-arc spectrum over 7 decades has an interior GCV minimum; the RC has none.
  const auto two_arcs = [](double w) {
    return 5.0 + 20.0 / (1.0 + Complex(0, w * 2e-5)) + 100.0 / (1.0 + Complex(0, w * 0.1));
  };
  const std::vector<SpectrumData> spectra = {make_spectrum(1e5, 1e-2, 10, two_arcs, "x_c1.txt"),
                                             rc_spectrum(1e5, 0.1, 100, 1e-3, "x_c2.txt")};
  NativeDrtOptions o;
  // Outer spaces, capitals and the hyphen must not matter: this has to select the same mode as
  // "batch_locked".
  o.lambda_mode = "  Batch-Locked ";
  Result<std::vector<NativeDrtResult>> r = compute_native_drt_batch(spectra, o);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);

  // Each spectrum's own GCV scan is kept, and the lock is the one spectrum's stable optimum.
  NativeDrtOptions gcv;
  gcv.lambda_mode = "gcv";
  Result<NativeDrtResult> own = compute_native_drt(spectra[0], gcv);
  ASSERT_TRUE(own.ok());
  ASSERT_EQ(own->lambda_source, "gcv");
  for (const NativeDrtResult& item : *r) {
    EXPECT_EQ(item.lambda_source, "batch_locked_gcv");
    // The median of one optimum is that optimum, so the RC spectrum takes over the λ of the
    // two-arc one. batch_lock_lambda works on log10 λ, so the value is compared with a relative
    // tolerance rather than exactly.
    EXPECT_NEAR(item.lambda_used, own->lambda_used, 1e-12 * own->lambda_used);
    EXPECT_EQ(item.lambda_scan.size(), 21u);
    EXPECT_EQ(item.selection_warning,
              "批处理已锁定统一 λ=1.78e-5（基于 1/2 张具有稳定内点极小值谱图的中位数，已自动屏蔽边界退化谱图的欠正则化跳变）。");
  }
  EXPECT_EQ((*r)[0].file_label, "c1");
  EXPECT_EQ((*r)[1].file_label, "c2");

  // With a λ given, every spectrum uses it.
  o.lambda_reg = 0.02;
  Result<std::vector<NativeDrtResult>> given = compute_native_drt_batch(spectra, o);
  ASSERT_TRUE(given.ok());
  for (const NativeDrtResult& item : *given) {
    EXPECT_EQ(item.lambda_source, "batch_locked_manual");
    EXPECT_EQ(item.lambda_used, 0.02);
    // A given λ leaves nothing to select, so no scan is stored.
    EXPECT_TRUE(item.lambda_scan.empty());
  }
  o.lambda_reg = -1.0;
  EXPECT_EQ(compute_native_drt_batch(spectra, o).error(), "批处理锁定正则化系数 λ (-1) 无效，必须为大于 0 的有限正数");
  o.lambda_reg = NAN;
  EXPECT_EQ(compute_native_drt_batch(spectra, o).error(), "批处理锁定正则化系数 λ (NaN) 无效，必须为大于 0 的有限正数");
}

TEST(BatchEntry, RefusesEmptyBatchBadModeAndFailsOnAnyBadSpectrum) {
  NativeDrtOptions o;
  EXPECT_EQ(compute_native_drt_batch({}, o).error(), "请先导入并选择至少一张阻抗谱图。");
  o.inductance_mode = 4;
  EXPECT_EQ(compute_native_drt_batch({rc_spectrum(1e5, 0.1, 10, 1e-3, "a")}, o).error(),
            "不支持的电感处理模式: 4（支持：1=无电感, 2=L-DRT联合拟合电感, 3=剔除Z''>0）");

  o.inductance_mode = 2;
  o.lambda_mode = "batch_locked";
  // The bad spectrum stands between two good ones and keeps only 3 frequencies, fewer than the 6
  // required. The whole batch must then fail with that spectrum's own error instead of returning
  // the other two results.
  SpectrumData bad = rc_spectrum(1e5, 0.1, 10, 1e-3, "bad");
  bad.freq_hz.resize(3);
  Result<std::vector<NativeDrtResult>> r =
      compute_native_drt_batch({rc_spectrum(1e5, 0.1, 10, 1e-3, "a"), bad, rc_spectrum(1e5, 0.1, 10, 1e-3, "c")}, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "有效阻抗频点不足（少于 6 个），无法计算原生 DRT。");

  // "lock" is no lock mode: it reaches the solver, which refuses it.
  o.lambda_mode = "lock";
  EXPECT_EQ(compute_native_drt(rc_spectrum(1e5, 0.1, 10, 1e-3, "a"), o).error(),
            "不支持的正则化选参模式: 'lock'（支持：batch_locked, default, manual, gcv, l_curve）");
}

TEST(BatchEntry, ResultsKeepInputOrder) {
  std::vector<SpectrumData> spectra;
  for (int i = 0; i < 10; ++i) {
    // log10 τ runs from −4.0 to −1.3 in steps of 0.3. The peak tolerance of 0.05 below is much
    // smaller than a step, so results in the wrong order would fail.
    const double tau = std::pow(10.0, -4.0 + 0.3 * i);
    spectra.push_back(rc_spectrum(1e5, 0.1, 50, tau, "cell_c" + std::to_string(i) + ".txt"));
  }
  NativeDrtOptions o;
  o.lambda_reg = 1e-3;
  Result<std::vector<NativeDrtResult>> r = compute_native_drt_batch(spectra, o);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 10u);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*r)[i].file_label, "c" + std::to_string(i));
    ASSERT_FALSE((*r)[i].peaks.empty());
    EXPECT_NEAR((*r)[i].peaks[0].log10_tau, -4.0 + 0.3 * i, 0.05);
  }
}

TEST(ChunkedWorkers, TenJobsOnFourThreadsKeepOrderAndUseChunks) {
  // Each job writes only its own element, so the vector needs no lock; it is read after
  // run_in_chunks has returned.
  std::vector<std::thread::id> ran_on(10);
  const auto solve = [&](std::size_t i) -> Result<int> {
    ran_on[i] = std::this_thread::get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(10 - i));  // later jobs finish first
    return static_cast<int>(i) * 10;
  };
  Result<std::vector<int>> r = run_in_chunks<int>(10, 4, solve, "boom");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
  // Chunks of ⌈10/4⌉ = 3: jobs 0–2, 3–5, 6–8 and 9, each chunk on one thread, not the caller's.
  for (std::size_t start : {0u, 3u, 6u}) {
    EXPECT_EQ(ran_on[start], ran_on[start + 1]);
    EXPECT_EQ(ran_on[start], ran_on[start + 2]);
  }
  EXPECT_NE(ran_on[0], ran_on[3]);
  EXPECT_NE(ran_on[9], ran_on[6]);
  EXPECT_NE(ran_on[0], std::this_thread::get_id());
}

TEST(ChunkedWorkers, ExceptionInAWorkerBecomesTheBatchError) {
  // Atomic because jobs on several threads increment it.
  std::atomic<int> finished{0};
  const auto solve = [&](std::size_t i) -> Result<int> {
    if (i == 7) throw std::runtime_error("unexpected");
    if (i == 8) throw std::bad_alloc();
    ++finished;
    return static_cast<int>(i);
  };
  Result<std::vector<int>> r = run_in_chunks<int>(10, 4, solve, "原生 DRT 并行线程执行异常");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "原生 DRT 并行线程执行异常");
  // Jobs 6–8 form the chunk that throws. The other chunks hold jobs 0–5 and 9, which makes 7; job
  // 6 may add one more before job 7 throws.
  EXPECT_GE(finished.load(), 7);  // every other chunk ran to its end
}

TEST(ChunkedWorkers, FirstFailingChunkDecidesTheError) {
  const auto solve = [](std::size_t i) -> Result<int> {
    // Three of the four chunks fail: jobs 0–2 with a returned error, 3–5 with an exception, and
    // job 9 with another returned error. The error must follow chunk order, not the order in which
    // threads finish, so the result is the same on every run.
    if (i == 1) return Err("first chunk");
    if (i == 4) throw std::logic_error("second chunk");
    if (i == 9) return Err("last chunk");
    return 0;
  };
  Result<std::vector<int>> r = run_in_chunks<int>(10, 4, solve, "worker failed");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "first chunk");
}

TEST(UnionValidTauGrid, ClipsTheFirstGridToTheUnionOfWindows) {
  NativeDrtResult a;
  // Only a carries a grid, −8 to 2 in steps of 0.1; b adds nothing but its window.
  for (int j = 0; j <= 100; ++j) a.log10_tau.push_back(-8.0 + 0.1 * j);
  a.valid_log10_tau_min = -6;
  a.valid_log10_tau_max = 1;
  NativeDrtResult b;
  b.valid_log10_tau_min = -5;
  b.valid_log10_tau_max = 2;
  NativeDrtResult no_window;  // read back without a window: 0 and 0
  const std::vector<double> grid = union_valid_tau_grid({a, b, no_window});
  ASSERT_FALSE(grid.empty());
  EXPECT_NEAR(grid.front(), -6.0, 1e-9);
  EXPECT_NEAR(grid.back(), 2.0, 1e-9);
  // The union of [−6, 1] and [−5, 2] is [−6, 2], which holds 8/0.1 + 1 = 81 points. The end points
  // are compared with a tolerance because −8 + 0.1·j is rounded.
  EXPECT_EQ(grid.size(), 81u);

  EXPECT_TRUE(union_valid_tau_grid({}).empty());
  // Without any window the first grid is returned as it is, here an empty one.
  EXPECT_EQ(union_valid_tau_grid({no_window}), no_window.log10_tau);
  NativeDrtResult narrow = a;
  narrow.valid_log10_tau_min = -3.01;
  narrow.valid_log10_tau_max = -3.0;  // one grid point inside: whole grid instead
  EXPECT_EQ(union_valid_tau_grid({narrow}), a.log10_tau);
}

}  // namespace
}  // namespace kelvora::drt

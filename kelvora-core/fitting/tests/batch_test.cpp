// Batch fitting: chunking over worker threads and input order, isolation of a spectrum whose work
// throws, counts and labels, file stems, and real fits recovering known parameters.
#include "fitting/batch.h"
#include "fitting/export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvora::fitting {
namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// Rs + 1/(Q(jω)^n + 1/(Rct + Wo)), Wo = R·coth((jωT)^P)/(jωT)^P: the single-arc circuit written out.
SpectrumData single_arc(std::string path, double rs, double q, double n, double rct, double wr = 50, double wt = 1,
                        double wp = 0.5) {
  SpectrumData s;
  s.metadata.file_path = std::move(path);
  // 61 points, ten per decade, from 1e5 Hz down to 0.1 Hz, so the highest frequency is stored
  // first.
  for (int k = 0; k <= 60; ++k) {
    const double f = std::pow(10.0, 5.0 - k / 10.0), w = 2 * kPi * f;
    const Cx x = std::pow(Cx(0, w * wt), wp);
    // x·tanh(x) in the denominator is the same as coth(x)/x.
    const Cx z = rs + 1.0 / (q * std::pow(Cx(0, w), n) + 1.0 / (rct + wr / (x * std::tanh(x))));
    s.freq_hz.push_back(f);
    s.z_real_ohm.push_back(z.real());
    s.z_imag_ohm.push_back(z.imag());
    s.z_mod_ohm.push_back(std::abs(z));
    s.phase_deg.push_back(std::arg(z) * 180 / kPi);
  }
  return s;
}

// The spectrum holds a path but no points, which is enough for tests that replace the real fit
// with their own work function.
BatchSpectrumSpec spec_of(std::string path, std::string model_key = "zview_segmented_rq_rwo") {
  BatchSpectrumSpec s;
  s.spectrum.metadata.file_path = std::move(path);
  s.model_key = std::move(model_key);
  return s;
}

TEST(BatchFit, ChunksKeepInputOrderAndIsolateAThrowingSpectrum) {
  std::vector<BatchSpectrumSpec> specs;
  for (int i = 0; i < 10; ++i) specs.push_back(spec_of("/d/cell_" + std::to_string(i) + "_t" + std::to_string(i) + "m.txt"));
  specs[4].model_key = "throw";
  std::mutex m;
  std::map<std::size_t, std::thread::id> thread_of;  // spec index → worker thread
  const BatchWork work = [&](const BatchSpectrumSpec& spec) {
    // Throws before anything is recorded, so thread_of has no entry for index 4.
    if (spec.model_key == "throw") throw std::runtime_error("unexpected");
    BatchFitItem item;
    item.file = spec.spectrum.metadata.file_path;
    item.fit = FitOutcome{};
    // Only "/d/cell_3_t3m.txt" contains "_3_", which makes spec 3 the single warning.
    item.fit->status = item.file.find("_3_") != std::string::npos ? "warn" : "ok";
    std::lock_guard lock(m);
    // The index comes from pointer arithmetic, so the work function must receive a reference into
    // specs itself; a copy would give a meaningless index. The lock is needed because several
    // workers write to the map.
    thread_of[static_cast<std::size_t>(&spec - specs.data())] = std::this_thread::get_id();
    return item;
  };

  const auto items = spawn_batch_chunks(specs, 4, work);
  ASSERT_EQ(items.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    // The isolated item carries the file stem instead of the full path and is checked separately
    // below.
    if (i == 4) continue;
    EXPECT_EQ(items[i].file, specs[i].spectrum.metadata.file_path) << i;
  }
  // Chunks of three: 0–2, 3–5, 6–8, 9, each on its own thread.
  for (std::size_t i : {1u, 2u, 4u, 5u, 7u, 8u}) {
    if (i != 4) {
      // i - i % 3 is the first index of the chunk. Index 5 maps to 3, so this also shows that the
      // chunk carried on, on the same thread, after spec 4 threw.
      EXPECT_EQ(thread_of[i], thread_of[i - i % 3]) << i;
    }
  }
  // A thread id may be reused once its thread has ended and been joined, so these comparisons rely
  // on the workers being started before any is joined.
  EXPECT_NE(thread_of[0], thread_of[3]);
  EXPECT_NE(thread_of[3], thread_of[6]);
  EXPECT_NE(thread_of[6], thread_of[9]);
  EXPECT_NE(thread_of[9], std::this_thread::get_id());

  const BatchFitItem& bad = items[4];
  // The work function never returned an item for this spec, so file and label have to be derived
  // from its path: the stem, and "t4m" from within it.
  EXPECT_EQ(bad.file, "cell_4_t4m");
  EXPECT_EQ(bad.label, "t4m");
  EXPECT_EQ(bad.error, std::string(kIsolatedItemText));
  EXPECT_FALSE(bad.fit.has_value());
  EXPECT_FALSE(bad.quality.has_value());

  const BatchFitReport report = build_batch_report("per_spectrum", items);
  EXPECT_EQ(report.model_label, "逐谱独立设置 (Per-Spectrum)");
  EXPECT_EQ(report.n_total, 10u);
  // Ten items less the warning at 3 and the isolated item at 4, which has no fit and counts as
  // failed.
  EXPECT_EQ(report.n_ok, 8u);
  EXPECT_EQ(report.n_warn, 1u);
  EXPECT_EQ(report.n_failed, 1u);
}

TEST(BatchFit, ThreadCounts) {
  const auto threads_used = [](std::size_t n, std::size_t workers) {
    std::vector<BatchSpectrumSpec> specs(n);
    std::mutex m;
    // Calls per thread; the tests use the number of distinct ids, which is the number of threads
    // that did work.
    std::map<std::thread::id, int> seen;
    spawn_batch_chunks(specs, workers, [&](const BatchSpectrumSpec&) {
      std::lock_guard lock(m);
      ++seen[std::this_thread::get_id()];
      return BatchFitItem{};
    });
    return seen;
  };
  // The chunk size is rounded up: 9 / 4 gives 3, so three chunks are enough and the fourth worker
  // gets nothing.
  EXPECT_EQ(threads_used(9, 4).size(), 3u);  // chunks of 3
  const auto one = threads_used(1, 8);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.begin()->first, std::this_thread::get_id());  // no thread for one spectrum
  // More workers than spectra gives chunks of one, so three threads and not sixteen.
  EXPECT_EQ(threads_used(3, 16).size(), 3u);
}

TEST(BatchFit, ReportLabelsAndCounts) {
  const auto item_with = [](std::optional<std::string> status) {
    BatchFitItem it;
    if (status) {
      it.fit = FitOutcome{};
      it.fit->status = *status;
    }
    return it;
  };
  // Status matching is case-sensitive. "OK" is counted as failed, together with "failed" and the
  // item without a fit, which makes three.
  const BatchFitReport r =
      build_batch_report("auto", {item_with("ok"), item_with("warn"), item_with(std::nullopt), item_with("OK"),
                                  item_with("failed")});
  EXPECT_EQ(r.model_key, "auto");
  EXPECT_EQ(r.model_label, "Auto 自动识别单/双弧");
  EXPECT_EQ((std::vector<std::size_t>{r.n_total, r.n_ok, r.n_warn, r.n_failed}),
            (std::vector<std::size_t>{5, 1, 1, 3}));
  // The model key is case-sensitive too, and an empty item list still yields a report here,
  // whereas the fit functions below return an error for empty input.
  EXPECT_EQ(build_batch_report("Per_spectrum", {}).model_label, "Unknown");
  EXPECT_EQ(fit_batch_with_specs({}, "per_spectrum").error(), kEmptyBatchText);
  EXPECT_EQ(fit_batch_shared({}, "auto").error(), kEmptyBatchText);
}

TEST(BatchFit, FileStems) {
  // Only the last extension is removed, both slash styles separate, a trailing slash is ignored
  // and a leading dot is not an extension. An empty path, ".." and a name that is not valid UTF-8
  // have no stem.
  const struct {
    const char* path;
    std::optional<std::string> stem;
  } cases[] = {{"/data/cell1.2.txt", "cell1.2"}, {"C:\\data\\S1_ocv.txt", "S1_ocv"}, {"", std::nullopt},
               {"/data/run/", "run"},            {"/data/.hidden", ".hidden"},       {"/a/..", std::nullopt},
               {"/data/bad\xff.txt", std::nullopt}, {"noext", "noext"}};
  for (const auto& c : cases) EXPECT_EQ(spectrum_file_stem(c.path), c.stem) << c.path;
  BatchSpectrumSpec s;
  // With no stem to use, the file name falls back to a fixed word.
  EXPECT_EQ(isolated_batch_item(s).file, "unknown");
}

TEST(BatchFit, RealFitsRecoverTheirCircuits) {
  std::vector<SpectrumData> spectra = {single_arc("/d/LFP_SOC50_EIS.txt", 10, 1e-5, 0.9, 100),
                                       single_arc("/d/LFP_SOC20_EIS.txt", 5, 2e-5, 0.85, 300),
                                       single_arc("/d/two.txt", 5, 2e-5, 0.85, 300)};
  // The point count is the shortest of these three arrays, so the modulus and phase arrays can
  // keep their length. Two points give four residuals.
  spectra[2].freq_hz.resize(2);  // two points cannot carry seven parameters
  spectra[2].z_real_ohm.resize(2);
  spectra[2].z_imag_ohm.resize(2);
  auto report = fit_batch_shared(spectra, "zview_segmented_rq_rwo");
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_EQ(report->items.size(), 3u);
  EXPECT_EQ(report->model_label, "Single-arc R(QRWo)");
  // Rs and Rct per spectrum. The tolerance below is relative, 0.1 %, so 300 Ω may be off by 0.3 Ω.
  const double truth[2][2] = {{10, 100}, {5, 300}};
  for (int i = 0; i < 2; ++i) {
    const BatchFitItem& it = report->items[i];
    SCOPED_TRACE(it.file);
    ASSERT_TRUE(it.fit.has_value());
    EXPECT_EQ(it.fit->status, "ok") << it.fit->message;
    EXPECT_NEAR(it.fit->parameters.at("Rs"), truth[i][0], 1e-3 * truth[i][0]);
    EXPECT_NEAR(it.fit->parameters.at("Rct"), truth[i][1], 1e-3 * truth[i][1]);
    ASSERT_TRUE(it.quality.has_value());
    EXPECT_FALSE(it.error.has_value());
    EXPECT_EQ(it.z_real_ohm, spectra[i].z_real_ohm);
    EXPECT_FALSE(it.potential_v.has_value());
    EXPECT_EQ(it.potential_source, "");
    EXPECT_FALSE(it.needs_refit);
  }
  EXPECT_EQ(report->items[0].file, "LFP_SOC50_EIS");
  EXPECT_EQ(report->items[0].label, "SOC50");
  EXPECT_EQ(report->items[1].label, "SOC20");
  // A normal failure: the outcome is kept, no error, counted as failed.
  const BatchFitItem& two = report->items[2];
  ASSERT_TRUE(two.fit.has_value());
  EXPECT_EQ(two.fit->status, "failed");
  EXPECT_FALSE(two.error.has_value());
  // The spectrum that failed is still in the report at its input position, and the other two are
  // unaffected.
  EXPECT_EQ(report->n_ok, 2u);
  EXPECT_EQ(report->n_failed, 1u);
}

TEST(BatchFit, SpecSettingsReachTheFit) {
  BatchSpectrumSpec spec;
  spec.spectrum = single_arc("/d/a.txt", 10, 1e-5, 0.9, 100);
  spec.model_key = "zview_segmented_rq_rwo";
  spec.fixed_params = {{"Rs", 10.0}};
  spec.f_max_hz = 1e4;
  // Given unsorted on purpose of the check below, which expects ascending order. Points 1 and 3
  // lie near 7.9e4 and 5.0e4 Hz, already above f_max_hz, yet they must still be reported.
  spec.excluded_indices = {3, 1};
  spec.weighting = "unit";
  // Copied after all settings are made, so the two specs differ only in the fixed parameter.
  BatchSpectrumSpec plain = spec;
  plain.fixed_params.clear();
  auto report = fit_batch_with_specs({spec, plain}, "per_spectrum");
  ASSERT_TRUE(report.ok());
  const auto& c = report->items[0].fit->applied_conditions;
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->fixed_params, (FloatMap{{"Rs", 10.0}}));
  EXPECT_EQ(c->f_max_hz, 1e4);
  EXPECT_EQ(c->excluded_indices, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(c->weighting, "unit");
  EXPECT_TRUE(c->remove_inductive);
  // A fixed value has to come back as given, hence the near-exact comparison instead of a fit
  // tolerance.
  EXPECT_DOUBLE_EQ(report->items[0].fit->parameters.at("Rs"), 10.0);
  // Shows that the first spec's fixed parameter does not carry over to the next one in the batch.
  EXPECT_TRUE(report->items[1].fit->applied_conditions->fixed_params.empty());
}

}  // namespace
}  // namespace kelvora::fitting

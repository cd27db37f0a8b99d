// Spectrum import and Lin-KK: a large binary file, a corrupt 20 MB binary (the record search must
// stay linear), a 50 MB text of 400 impedance sweeps between constant-current rows, a folder of 200
// spectra in mixed formats, and Lin-KK on 100 points.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "eis_import/chi_bin.h"
#include "eis_import/lin_kk.h"
#include "eis_import/load.h"
#include "eis_import/tests/bin_fixture.h"
#include "eis_import/tests/synth.h"

namespace {

using kelvora::testing::ChiBinBuilder;

// Frequencies fall from 1 MHz over seven decades, stopping just above 0.1 Hz because i never
// reaches records. The real part repeats 10 to 109 every 100 records, so neighbouring records
// differ.
std::string binary_with_records(std::size_t records) {
  ChiBinBuilder b;
  b.put_text(20, "A.C. Impedance").put_text(60, "CHI660E");
  b.put_time_block(300, 20, 2023, 5, 17, 14, 3, 9);
  for (std::size_t i = 0; i < records; ++i) {
    const double f = 1e6 * std::pow(10.0, -7.0 * static_cast<double>(i) / static_cast<double>(records));
    b.record(static_cast<float>(f), 10.0f + static_cast<float>(i % 100), -1.0f);
  }
  return b.bytes();
}

void BM_ParseBinary10kRecords(benchmark::State& state) {
  const std::string bytes = binary_with_records(10'000);
  for (auto _ : state) {
    auto r = kelvora::parse_chi_binary("big.bin", bytes);
    // Without this check a parser that rejected the file early would show up as a very fast one.
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseBinary10kRecords)->Unit(benchmark::kMillisecond);

void BM_ParseCorruptBinary20MB(benchmark::State& state) {
  // Well-formed records whose last two steps break both sweep directions: a search that followed
  // every start to the end would be quadratic in the file size.
  ChiBinBuilder b;
  // At 16 bytes a record, 20 MiB makes 1,310,720 records. The loop writes all but two of them, and
  // the two that break the sweep follow it.
  const std::size_t records = 20u * 1024 * 1024 / 16;
  for (std::size_t i = 0; i + 2 < records; ++i) b.record(i % 2 ? 998.0f : 1000.0f, 1.0f, -1.0f);
  // The loop ends on 998, so the last steps are 998 to 2000, upwards, and 2000 to 900, downwards.
  // They must stay at the very end: only there does a search have to read the whole file before it
  // fails.
  b.record(2000.0f, 1.0f, -1.0f).record(900.0f, 1.0f, -1.0f);
  const std::string& bytes = b.bytes();
  // The result is not checked, because the input is corrupt on purpose and only the time matters.
  for (auto _ : state) benchmark::DoNotOptimize(kelvora::parse_chi_binary("corrupt.bin", bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseCorruptBinary20MB)->Unit(benchmark::kMillisecond);

// 400 sweeps of 61 points, each followed by constant-current rows (no impedance), lines padded to
// 40 further columns as instrument exports write them: about 50 MB.
std::string looped_text(std::size_t sweeps, std::size_t rest_rows) {
  std::string pad;
  for (int k = 0; k < 40; ++k) pad += "\t1.2345678E-003";
  std::string text = "EC-Lab ASCII FILE\nNb header lines : 4\n\nModulo Bat\nfreq/Hz\tRe(Z)/Ohm\t-Im(Z)/Ohm\tcycle number";
  // Names the 40 padding columns, so the heading has 44 columns like the rows; the count must
  // match the loop that builds pad.
  for (int k = 0; k < 40; ++k) text += "\tcol" + std::to_string(k);
  text += "\n";
  char line[160];
  for (std::size_t k = 0; k < sweeps; ++k) {
    // The inclusive bound gives 61 points, ten per decade, from 100 kHz to 0.1 Hz. The values
    // trace a semicircle from 10 to 110 ohm with a time constant of 1 ms, and the third column is
    // positive because its heading is -Im(Z).
    for (int i = 0; i <= 60; ++i) {
      const double f = std::pow(10.0, 5.0 - i / 10.0), x = 2 * M_PI * f * 1e-3;
      std::snprintf(line, sizeof line, "%.7E\t%.7E\t%.7E\t%zu", f, 10 + 100 / (1 + x * x), 100 * x / (1 + x * x), k);
      text += line + pad + "\n";
    }
    // Frequency and impedance are zero here, but the cycle number is still that of the sweep
    // before.
    for (std::size_t r = 0; r < rest_rows; ++r) text += "0\t0\t0\t" + std::to_string(k) + pad + "\n";
  }
  return text;
}

void BM_ParseLoopedText50MB(benchmark::State& state) {
  const std::string bytes = looped_text(400, 180);
  for (auto _ : state) {
    auto r = kelvora::parse_spectra_bytes("loop.mpt", bytes);
    // Checks the count as well as success: merged or lost sweeps would make the time meaningless.
    // size() is read only when the parse succeeded.
    if (!r.ok() || r->size() != 400) state.SkipWithError("not 400 sweeps");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseLoopedText50MB)->Unit(benchmark::kMillisecond);

// A folder of 200 spectra of 61 points: CH Instruments text, BioLogic, CSV tables and binaries.
class SpectrumFolder {
 public:
  // The process id keeps two simultaneous runs apart, and the removal clears what an earlier
  // process with the same id may have left, which would upset the count of 200.
  SpectrumFolder() {
    dir_ = std::filesystem::temp_directory_path() / ("eis_import_bench_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const auto freqs = kelvora::testing::log_grid_desc(5, -1, 10);
    for (int k = 0; k < 200; ++k) {
      const double r = 50.0 + k;
      const auto z = [&](double f) { return 10.0 + kelvora::testing::rc(f, r, 1e-3); };
      // k modulo 4 chooses the format, 50 files of each. File 27 is cell7_cycle27.bin with r = 77
      // ohm; cell numbers repeat every 20 files, but the cycle number keeps names unique.
      const std::string stem = "cell" + std::to_string(k % 20) + "_cycle" + std::to_string(k);
      std::ofstream out(dir_ / (stem + (k % 4 == 0 ? ".txt" : k % 4 == 1 ? ".mpt" : k % 4 == 2 ? ".csv" : ".bin")),
                        std::ios::binary);
      if (k % 4 == 3) {
        ChiBinBuilder b;
        for (double f : freqs) b.record(static_cast<float>(f), static_cast<float>(z(f).real()), static_cast<float>(z(f).imag()));
        out << b.bytes();
        // Skips the text branches; the stream closes as it goes out of scope here, just as at the
        // end of a text file's turn.
        continue;
      }
      if (k % 4 == 0) out << "Dec. 15, 2020   10:23:45\nA.C. Impedance\nInstrument Model:  CHI660E\n\nFreq/Hz, Z'/ohm, Z\"/ohm, Z/ohm, Phase/deg\n\n";
      if (k % 4 == 1) out << "EC-Lab ASCII FILE\nNb header lines : 3\n\nfreq/Hz\tRe(Z)/Ohm\t-Im(Z)/Ohm\n";
      if (k % 4 == 2) out << "freq,zreal,zimag\n";
      for (double f : freqs) {
        const auto v = z(f);
        if (k % 4 == 0) out << f << ", " << v.real() << ", " << v.imag() << ", " << std::abs(v) << ", " << std::arg(v) * 57.3 << "\n";
        // This format's column is -Im(Z), so the sign is turned: an imaginary part of -25 is
        // written as 25. The other formats store it unchanged.
        if (k % 4 == 1) out << f << "\t" << v.real() << "\t" << -v.imag() << "\n";
        if (k % 4 == 2) out << f << "," << v.real() << "," << v.imag() << "\n";
      }
    }
  }
  ~SpectrumFolder() { std::filesystem::remove_all(dir_); }
  std::string path() const { return dir_.string(); }

 private:
  std::filesystem::path dir_;
};

void BM_ParseFolder200Spectra(benchmark::State& state) {
  // Written before the timed loop and deleted when the function returns, so each call of the
  // benchmark function makes its own folder.
  const SpectrumFolder folder;
  for (auto _ : state) {
    auto r = kelvora::load_spectrum_folder(folder.path());
    if (!r.ok() || r->size() != 200) state.SkipWithError("folder did not load 200 spectra");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseFolder200Spectra)->Unit(benchmark::kMillisecond);

void BM_LinKk100Points(benchmark::State& state) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 0.003);
  // 6.6 decades at 15 points each, plus the end point, make the 100 points checked below.
  auto s = kelvora::testing::spectrum_of(kelvora::testing::log_grid_desc(5, -1.6, 15), [](double f) {
    return 10.0 + kelvora::testing::zarc(f, 50.0, 10e-3, 0.7);
  });
  // Each part gets its own 0.3 % factor, so unlike a common factor the noise disturbs the phase
  // too.
  for (std::size_t i = 0; i < s.freq_hz.size(); ++i) {
    s.z_real_ohm[i] *= 1.0 + noise(rng);
    s.z_imag_ohm[i] *= 1.0 + noise(rng);
  }
  if (s.freq_hz.size() != 100) state.SkipWithError("expected 100 points");
  for (auto _ : state) {
    auto r = kelvora::run_lin_kk(s, std::nullopt, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LinKk100Points)->Unit(benchmark::kMillisecond);

// Lin-KK when no number of elements passes: every M up to 48 is solved.
void BM_LinKk100PointsFullSearch(benchmark::State& state) {
  auto s = kelvora::testing::spectrum_of(kelvora::testing::log_grid_desc(5, -1.6, 15), [](double f) {
    return 10.0 + kelvora::testing::rc(f, 100.0, 1e-3);
  });
  // From point 50 on, at about 46 Hz and below, the real part is 30 ohm higher while the imaginary
  // part stays as it was. Kramers-Kronig ties the two together, so the spectrum contradicts
  // itself.
  for (std::size_t i = 50; i < s.freq_hz.size(); ++i) s.z_real_ohm[i] += 30.0;  // a step: never passes
  for (auto _ : state) benchmark::DoNotOptimize(kelvora::run_lin_kk(s, std::nullopt, std::nullopt, std::nullopt));
}
BENCHMARK(BM_LinKk100PointsFullSearch)->Unit(benchmark::kMillisecond);

}  // namespace

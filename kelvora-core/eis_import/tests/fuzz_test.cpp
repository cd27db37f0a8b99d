// Seeded fuzzing of every reader: truncated, mutated and random bytes must always give a value or
// an error text, never a crash (run under the sanitizers too). Spectra that do read are passed on
// to the checks, which must cope with whatever a reader accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "eis_import/chi_bin.h"
#include "eis_import/chi_txt.h"
#include "eis_import/lin_kk.h"
#include "eis_import/load.h"
#include "eis_import/quality.h"
#include "eis_import/segmentation.h"
#include "tests/bin_fixture.h"

namespace kelvora {
namespace {

std::string read_fixture(const std::string& rel) {
  std::ifstream in(std::string(NEROVIX_FIXTURES_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> seeds() {
  std::vector<std::string> s;
  for (const char* f : {"impedance.py/exampleDataCHInstruments.txt", "impedance.py/exampleDataBioLogic.mpt",
                        "yadg/peis.mpt", "pyimpspec/data-semicolon.csv", "impedance.py/exampleData.csv",
                        "impedance.py/exampleDataGamry.DTA"}) {
    s.push_back(read_fixture(f));
    EXPECT_FALSE(s.back().empty()) << f;
  }
  testing::ChiBinBuilder b;
  b.put_text(20, "A.C. Impedance").put_text(60, "CHI660E").put_u16(606, 30);
  b.put_time_block(300, 20, 2023, 5, 17, 14, 3, 9);
  for (int i = 0; i < 30; ++i) b.record(static_cast<float>(1e5 * std::pow(0.7, i)), 10.0f + i, -3.0f * i);
  s.push_back(b.bytes());
  return s;
}

// Every reader and the checks on what they accept.
void exercise(const std::string& bytes, std::mt19937& rng) {
  static const char* names[] = {"f.bin", "f.txt", "f.csv", "f.mpt", "dir/.bin", "", "f\xFF.BIN"};
  const char* name = names[rng() % (sizeof names / sizeof names[0])];
  auto results = {parse_spectrum_bytes(name, bytes), parse_chi_binary(name, bytes),
                  parse_text_spectrum(name, bytes)};
  for (const auto& r : results) {
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
      continue;
    }
    const SpectrumData& s = *r;
    const std::size_t n = s.freq_hz.size();
    ASSERT_EQ(s.z_real_ohm.size(), n);
    ASSERT_EQ(s.z_imag_ohm.size(), n);
    ASSERT_EQ(s.z_mod_ohm.size(), n);
    ASSERT_EQ(s.phase_deg.size(), n);
    ASSERT_GT(n, 0u);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(std::isfinite(s.freq_hz[i]) && s.freq_hz[i] > 0) << i;
      EXPECT_TRUE(std::isfinite(s.z_real_ohm[i]) && std::isfinite(s.z_imag_ohm[i])) << i;
    }
    (void)assess_spectrum_quality(s);
    (void)segment_spectrum(s, "auto");
    (void)segment_spectrum(s, "double", n / 3, n / 2);
    // Lin-KK solves up to 45 systems: on a sample of the inputs only, to keep the test quick.
    if (rng() % 8 == 0) (void)run_lin_kk(s, std::nullopt, std::nullopt, std::nullopt);
  }
}

TEST(Fuzz, ReadersNeverCrash) {
  std::mt19937 rng(20240601);
  const auto corpus = seeds();
  for (const std::string& seed : corpus) {
    // Truncations at every length near the structure boundaries and at random points.
    for (int k = 0; k < 60; ++k) exercise(seed.substr(0, rng() % (seed.size() + 1)), rng);
    for (std::size_t len : {0u, 1u, 63u, 64u, 95u, 96u, 291u, 292u, 607u, 608u, 639u, 640u})
      exercise(seed.substr(0, std::min(len, seed.size())), rng);
    // Mutations: flipped bytes, inserted separators and digits, deleted runs.
    for (int k = 0; k < 80; ++k) {
      std::string m = seed;
      const int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits && !m.empty(); ++e) {
        const std::size_t at = rng() % m.size();
        switch (rng() % 4) {
          case 0: m[at] = static_cast<char>(rng()); break;
          case 1: m.insert(at, 1, "\t,;\n\r-.e9"[rng() % 10]); break;
          case 2: m.erase(at, rng() % 40); break;
          case 3: m.insert(at, "\xEF\xBB\xBF"); break;
        }
      }
      exercise(m, rng);
    }
  }
  // Random bytes, with and without the binary tag in front.
  for (int k = 0; k < 300; ++k) {
    std::string r(rng() % 2048, '\0');
    for (char& c : r) c = static_cast<char>(rng());
    if (k % 2 && r.size() >= 3) r.replace(0, 3, "IMP");
    exercise(r, rng);
  }
}

}  // namespace
}  // namespace kelvora

#include "eis_import/sweeps.h"

#include <cmath>

#include "eis_import/text.h"

namespace kelvora {

namespace {

bool same_mark(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

bool same_marks(const SpectrumRow& a, const SpectrumRow& b) {
  for (std::size_t k = 0; k < a.sweep_marks.size(); ++k)
    if (!same_mark(a.sweep_marks[k], b.sweep_marks[k])) return false;
  return true;
}

// Splits rows [begin, end) at the frequency restarts. The direction is the one most steps of the
// run take (a restart is one step against many); a tie or a run without steps is not split.
void split_restarts(const std::vector<SpectrumRow>& rows, std::size_t begin, std::size_t end,
                    std::vector<std::size_t>& starts) {
  std::size_t down = 0, up = 0;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if (rows[i].freq_hz < rows[i - 1].freq_hz) ++down;
    if (rows[i].freq_hz > rows[i - 1].freq_hz) ++up;
  }
  if (down == up) return;
  const bool falling = down > up;
  for (std::size_t i = begin + 1; i < end; ++i) {
    const double prev = rows[i - 1].freq_hz, cur = rows[i].freq_hz;
    const bool restart = falling ? cur > kSweepRestartRatio * prev : prev > kSweepRestartRatio * cur;
    if (restart) starts.push_back(i);
  }
}

}  // namespace

std::string sweep_label_suffix(const SpectrumMetadata& metadata) {
  const auto index = metadata.header.find(std::string(kSweepIndexKey));
  const auto count = metadata.header.find(std::string(kSweepCountKey));
  if (index == metadata.header.end() || count == metadata.header.end()) return {};
  return " · 扫频 " + index->second + "／" + count->second;
}

std::vector<std::size_t> sweep_starts(const std::vector<SpectrumRow>& rows) {
  std::vector<std::size_t> starts;
  if (rows.empty()) return starts;
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= rows.size(); ++i) {
    if (i < rows.size() && same_marks(rows[i], rows[i - 1])) continue;
    starts.push_back(begin);
    split_restarts(rows, begin, i, starts);
    begin = i;
  }
  return starts;
}

Result<std::vector<SpectrumData>> spectra_from_sweeps(SpectrumMetadata metadata,
                                                      const std::vector<SpectrumRow>& rows,
                                                      std::string_view path) {
  if (rows.empty()) return Err("no EIS rows parsed from " + decode_utf8_lossy(path));
  const std::vector<std::size_t> starts = sweep_starts(rows);
  std::vector<SpectrumData> out;
  if (starts.size() == 1) {
    out.push_back(spectrum_from_rows(std::move(metadata), rows));
    return out;
  }
  out.reserve(starts.size());
  const std::string count = std::to_string(starts.size());
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : rows.size();
    SpectrumMetadata meta = clone_spectrum_metadata(metadata);
    meta.header[std::string(kSweepIndexKey)] = std::to_string(k + 1);
    meta.header[std::string(kSweepCountKey)] = count;
    const std::vector<SpectrumRow> part(rows.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                                        rows.begin() + static_cast<std::ptrdiff_t>(end));
    out.push_back(spectrum_from_rows(std::move(meta), part));
  }
  return out;
}

Result<SpectrumData> only_spectrum(Result<std::vector<SpectrumData>> spectra, std::string_view path) {
  if (!spectra) return Err(spectra.error());
  if (spectra->size() != 1)
    return Err(decode_utf8_lossy(path) + " holds " + std::to_string(spectra->size()) + " impedance sweeps");
  return std::move(spectra->front());
}

}  // namespace kelvora

/*
 * Reads DRT result text into one curve of γ against ascending τ, and finds and labels such files
 * in a folder. The reader checks the bytes and passes the text to the parser, which fills two
 * parallel vectors, τ and γ, either from a table of rows or by summing fitted peaks. Both routes
 * then go through one filter and one sort, so a loader may push NaN for a row it cannot convert.
 * Cell areas are computed last because they need neighbours in sorted order. Failures come back as
 * error texts, and no state is kept between calls.
 */
#include "drt/drt_result_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "lib/output_file.h"
#include "drt/short_label.h"
#include "eis_import/numbers.h"
#include "eis_import/text.h"

namespace kelvora::drt {

namespace {

namespace fs = std::filesystem;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kLn10 = 2.302585092994046;
constexpr std::size_t kPeakCurvePoints = 160;

// substr clamps to the length of s, so a string shorter than the prefix compares unequal instead
// of failing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Tokens of a row: maximal runs of characters that are neither white space nor ",".
std::vector<std::string_view> row_tokens(std::string_view line) {
  std::vector<std::string_view> out;
  for (std::string_view piece : split_whitespace_tokens(line)) {
    std::size_t start = 0;
    // The bound includes piece.size() because a trailing comma leaves start there; that last empty
    // piece is not pushed. For "0.1, 5" the pieces "0.1," and "5" give the tokens "0.1" and "5".
    while (start <= piece.size()) {
      const std::size_t comma = piece.find(',', start);
      const std::size_t end = comma == std::string_view::npos ? piece.size() : comma;
      if (end > start) out.push_back(piece.substr(start, end - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

// True when the header's second field names g(τ) = γ(τ)/τ rather than γ.
bool second_column_is_g(std::string_view header) {
  const std::string_view h = trim(header);
  std::vector<std::string_view> fields;
  // Tabs win over commas and commas over spaces, so a field name that itself contains spaces stays
  // whole; the " g" ending tested below can only match in such a field.
  if (h.find('\t') != std::string_view::npos) fields = split_trimmed(h, '\t');
  else if (h.find(',') != std::string_view::npos) fields = split_trimmed(h, ',');
  else fields = split_whitespace_tokens(h);
  if (fields.size() < 2) return false;
  const std::string name = ascii_lower(trim(fields[1]));
  return name == "g" || starts_with(name, "g(") || starts_with(name, "g_") || ends_with(name, " g");
}

// One fitted Gaussian on the ln τ axis. The amplitude is the height at the centre, since the sum
// applies no normalising factor.
struct Peak {
  double amplitude;
  double centre;  // ln τ
  double width;   // standard deviation on ln τ, > 0
};

}  // namespace

std::vector<double> drt_cell_areas(const std::vector<double>& log10_tau, const std::vector<double>& gamma_ohm) {
  const std::size_t n = std::min(log10_tau.size(), gamma_ohm.size());
  std::vector<double> area(n);
  if (n == 1) area[0] = gamma_ohm[0];
  if (n < 2) return area;
  const std::vector<double>& x = log10_tau;
  for (std::size_t i = 0; i < n; ++i) {
    // Neighbouring cells share an edge, so the axis is covered without gaps or overlap. For log10
    // τ of −3, −2, 0 the cells are [−3.5, −2.5], [−2.5, −1] and [−1, 1], with widths 1, 1.5 and 2;
    // kLn10 turns those widths into ln τ.
    const double lo = i == 0 ? x[0] - (x[1] - x[0]) / 2 : (x[i - 1] + x[i]) / 2;
    const double hi = i + 1 == n ? x[n - 1] + (x[n - 1] - x[n - 2]) / 2 : (x[i] + x[i + 1]) / 2;
    area[i] = (hi - lo) * kLn10 * gamma_ohm[i];
  }
  return area;
}

Result<MatlabDrtCurve> parse_drt_result_text(std::string_view text, std::string label) {
  // A byte-order mark would hide a header on the first line.
  if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::vector<std::string_view> lines = collect_lines(text);

  // The first matching line decides the format. Once it is found the peak table is not looked for,
  // so a header without usable rows ends in the "no finite tau/gamma pairs" error.
  std::optional<std::size_t> header;
  bool frequency_table = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string lower = unicode_lower(trim(lines[i]));
    if (starts_with(lower, "freq") || starts_with(lower, "tau")) {
      header = i;
      frequency_table = starts_with(lower, "freq");
      break;
    }
  }

  std::vector<double> tau, y;
  if (header) {
    const bool g_column = second_column_is_g(lines[*header]);
    for (std::size_t i = *header + 1; i < lines.size(); ++i) {
      const auto tokens = row_tokens(lines[i]);
      if (tokens.size() < 2) continue;
      const auto x = parse_plain_number(tokens[0]);
      const auto v = parse_plain_number(tokens[1]);
      if (!x || !v) continue;
      double t = *x;
      // A frequency of zero or below has no τ; the NaN marks the row for removal by the filter
      // below. 1 Hz gives τ ≈ 0.159 s.
      if (frequency_table) t = *x > 0 ? 1.0 / (kTwoPi * *x) : std::numeric_limits<double>::quiet_NaN();
      double value = *v;
      // γ = g·τ needs τ in seconds, so this must follow the frequency conversion. With τ = 0.01
      // and g = 500, γ is 5.
      if (g_column && std::isfinite(t) && t > 0 && std::isfinite(value)) value *= t;
      tau.push_back(t);
      y.push_back(value);
    }
  } else {
    std::optional<std::size_t> peak_header;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (starts_with(unicode_lower(trim(lines[i])), "peak number")) {
        peak_header = i;
        break;
      }
    }
    if (!peak_header) return Err("no tau/freq/peak header found in DRT file");
    std::vector<Peak> peaks;
    for (std::size_t i = *peak_header + 1; i < lines.size(); ++i) {
      const auto tokens = row_tokens(lines[i]);
      if (tokens.size() < 4) continue;
      const auto amp = parse_plain_number(tokens[1]);
      const auto centre = parse_plain_number(tokens[2]);
      const auto width = parse_plain_number(tokens[3]);
      if (!amp || !centre || !width) continue;
      // The sign of the width does not matter to a Gaussian, but a zero or NaN width would spoil
      // the division by p.width in the sum.
      const double w = std::fabs(*width);
      if (std::isnan(w) || w == 0.0) continue;
      peaks.push_back({*amp, *centre, w});
    }
    if (peaks.empty()) return Err("no peaks found in peak-fit DRT file");
    // Start from an inverted range so the first peak sets both ends. Peaks at −5 (width 0.5) and 0
    // (width 1) give −7 to 4.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const Peak& p : peaks) {
      const double a = p.centre - 4 * p.width, b = p.centre + 4 * p.width;
      if (!std::isnan(a)) lo = std::min(lo, a);
      if (!std::isnan(b)) hi = std::max(hi, b);
    }
    for (std::size_t l = 0; l < kPeakCurvePoints; ++l) {
      // Dividing by the number of steps, one less than the number of points, puts samples on both
      // ends of the range.
      const double x = lo + static_cast<double>(l) * (hi - lo) / static_cast<double>(kPeakCurvePoints - 1);
      double sum = 0.0;
      for (const Peak& p : peaks) {
        const double z = (x - p.centre) / p.width;
        sum += p.amplitude * std::exp(-0.5 * z * z);
      }
      tau.push_back(std::exp(x));
      y.push_back(sum);
    }
  }

  // τ and γ travel as pairs so that sorting cannot separate them. Equal τ values are all kept, in
  // file order.
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < tau.size(); ++i) {
    if (std::isfinite(tau[i]) && tau[i] > 0 && std::isfinite(y[i])) points.emplace_back(tau[i], y[i]);
  }
  if (points.empty()) return Err("no finite tau/gamma pairs in DRT data");
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  MatlabDrtCurve curve;
  curve.file_label = std::move(label);
  for (const auto& [t, g] : points) {
    curve.tau_s.push_back(t);
    curve.gamma_ohm.push_back(g);
    // The logarithm is finite because the filter kept only finite τ > 0.
    curve.log10_tau.push_back(std::log10(t));
  }
  curve.cell_area_ohm = drt_cell_areas(curve.log10_tau, curve.gamma_ohm);
  return curve;
}

Result<MatlabDrtCurve> read_drt_result_file(const std::string& path, std::string label) {
  auto bytes = output::read_whole_file(path);
  if (!bytes) return Err("failed to read " + path + ": " + bytes.error());
  // The UTF-8 check belongs to this entry point; a direct caller of parse_drt_result_text does not
  // get it.
  if (!is_valid_utf8(*bytes)) return Err("failed to read " + path + ": stream did not contain valid UTF-8");
  return parse_drt_result_text(*bytes, std::move(label));
}

Result<std::vector<std::string>> list_drt_result_files(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Failing to open the folder is an error, unlike a failure later in the listing.
  if (ec) return Err("cannot read output dir: " + output::os_error_text(ec.value()));
  std::vector<fs::path> kept;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // the listing failed part-way: keep what was listed
    const fs::path& p = it->path();
    const std::string ext = p.extension().string();
    const std::string stem = p.stem().string();
    if (ext.size() == 4 && ascii_lower(ext) == ".txt" && is_valid_utf8(stem) && ends_with(stem, "_DRT"))
      kept.push_back(p);
  }
  // Directory iteration has no specified order, so sorting makes the result repeatable.
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (const fs::path& p : kept) out.push_back(p.string());
  return out;
}

std::string drt_result_file_label(const std::string& path) {
  std::string stem = fs::path(path).stem().string();
  if (stem.empty() || !is_valid_utf8(stem)) stem = "unknown";
  // Only one suffix is removed: "cell1_DRT" becomes "cell1".
  if (stem.size() >= 4 && ends_with(stem, "_DRT")) stem.resize(stem.size() - 4);
  return short_spectrum_label(stem);
}

}  // namespace kelvora::drt

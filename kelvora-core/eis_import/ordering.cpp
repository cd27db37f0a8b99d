#include "eis_import/ordering.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <optional>

#include "eis_import/names.h"
#include "eis_import/text.h"

namespace kelvora {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

double digits_value(std::string_view s) {
  double v = 0.0;
  for (char c : s) v = v * 10.0 + (c - '0');
  return v;
}

// Reads a finite decimal: digits, optional "." with optional digits, optional exponent
// ("e", optional sign, digits). With `signed_form`, a leading "+"/"-" and a leading "." are
// allowed too. Every "p" is read as ".".
std::optional<double> read_stage_decimal(std::string_view raw, bool signed_form) {
  std::string s(raw);
  for (char& c : s)
    if (c == 'p') c = '.';
  std::size_t i = 0;
  bool negative = false;
  if (signed_form && i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  const std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  const std::size_t int_digits = i - int_start;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_digits = i - frac_start;
  }
  if (int_digits == 0 && (!signed_form || frac_digits == 0)) return std::nullopt;
  if (i < s.size() && s[i] == 'e') {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const std::size_t skip = (signed_form && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(s.data() + skip, s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

struct Stage {
  std::uint8_t level;
  double num;
};

// "word" followed by nothing but digits (min_digits or more).
std::optional<double> word_digits(std::string_view token, std::string_view word,
                                  std::size_t min_digits) {
  if (token.size() < word.size() || token.substr(0, word.size()) != word) return std::nullopt;
  const std::string_view rest = token.substr(word.size());
  if (rest.size() < min_digits || !all_digits(rest)) return std::nullopt;
  return digits_value(rest);
}

std::optional<Stage> classify_stage(std::string_view t) {
  if (t == "init" || t == "initial" || t == "fresh" || t == "pristine") return Stage{0, 0.0};
  if (t.size() >= 3) {
    for (auto w : {"ocv", "ocp"})
      if (auto n = word_digits(t, w, 0)) return Stage{1, *n};
    if (auto n = word_digits(t, "pre", 0)) return Stage{2, *n};
    for (auto w : {"post", "after"})
      if (auto n = word_digits(t, w, 0)) return Stage{5, *n};
    for (auto w : {"cyc", "cycle", "step"})
      if (auto n = word_digits(t, w, 1)) return Stage{4, *n};
  }
  // Time token: optional leading "t", a number, a unit.
  {
    std::string_view s = t;
    if (!s.empty() && s[0] == 't') s.remove_prefix(1);
    struct Unit { std::string_view text; double to_min; };
    static constexpr Unit units[] = {{"min", 1.0}, {"hr", 60.0}, {"m", 1.0}, {"h", 60.0},
                                     {"s", 1.0 / 60.0}};
    for (const Unit& u : units) {
      if (s.size() < u.text.size() || s.substr(s.size() - u.text.size()) != u.text) continue;
      const std::string_view num = s.substr(0, s.size() - u.text.size());
      if (!num.empty() && is_digit(num[0])) {
        if (auto v = read_stage_decimal(num, false)) {
          const double minutes = u.text == "s" ? *v / 60.0 : *v * u.to_min;
          return Stage{3, minutes};
        }
      }
      break;  // the unit that ends the token is the only one tried
    }
  }
  // Potential token: a number in [−5, 10] followed by "v".
  if (!t.empty() && t.back() == 'v') {
    if (auto x = read_stage_decimal(t.substr(0, t.size() - 1), true)) {
      if (*x >= -5.0 && *x <= 10.0) return Stage{6, -*x};
    }
  }
  return std::nullopt;
}

// The stem: text before the last "."; the whole name without "."; empty when the only "." is
// the first character.
std::string_view stem_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return name;
  return name.substr(0, dot);
}

}  // namespace

FileSortKey file_sort_key(std::string_view file_name) {
  FileSortKey key;
  const std::string_view stem = stem_of(file_name);
  key.stem_lower = ascii_lower(stem);

  // Pieces: split at "_" and at White_Space, empty pieces dropped.
  std::vector<std::string_view> pieces;
  for (std::string_view part : split_whitespace_tokens(stem)) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= part.size(); ++i) {
      if (i == part.size() || part[i] == '_') {
        if (i > start) pieces.push_back(part.substr(start, i - start));
        start = i + 1;
      }
    }
  }

  std::vector<std::string> kept;
  bool staged = false;
  for (std::string_view piece : pieces) {
    // A "-" between an ASCII letter/digit and an ASCII letter/digit/"-" splits the piece.
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    for (std::size_t j = 1; j + 1 < piece.size(); ++j) {
      if (piece[j] == '-' && is_ascii_alnum(piece[j - 1]) &&
          (is_ascii_alnum(piece[j + 1]) || piece[j + 1] == '-')) {
        tokens.push_back(piece.substr(start, j - start));
        start = j + 1;
      }
    }
    tokens.push_back(piece.substr(start));

    for (std::string_view raw : tokens) {
      const std::string t = ascii_lower(raw);
      if (t == "ac" || t == "eis" || t == "imp" || t == "peis" || t == "geis") continue;
      if (auto stage = classify_stage(t)) {
        key.stage_level = stage->level;
        key.stage_num = stage->num;
        staged = true;
        continue;
      }
      kept.push_back(t);
    }
  }
  if (!staged) {
    key.stage_level = 7;
    key.stage_num = 0.0;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) key.sample_prefix.push_back('_');
    key.sample_prefix += kept[i];
  }
  return key;
}

std::weak_ordering natural_compare(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.size() <=> b.size();
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      std::size_t iz = i, jz = j;
      while (iz < ie && a[iz] == '0') ++iz;
      while (jz < je && b[jz] == '0') ++jz;
      const std::size_t na = ie - iz, nb = je - jz;
      if (na != nb) return na <=> nb;
      for (std::size_t k = 0; k < na; ++k)
        if (a[iz + k] != b[jz + k]) return a[iz + k] <=> b[jz + k];
      if (ie - i != je - j) return (ie - i) <=> (je - j);
      i = ie;
      j = je;
      continue;
    }
    const unsigned char x = static_cast<unsigned char>(lower(a[i]));
    const unsigned char y = static_cast<unsigned char>(lower(b[j]));
    if (x != y) return x <=> y;
    ++i;
    ++j;
  }
  return a.size() <=> b.size();
}

}  // namespace kelvora

namespace kelvora {

namespace {

struct SortEntry {
  FileSortKey key;
  const std::optional<DateTime>* acquired_at;
};

SortEntry entry_of(const SpectrumData& s) {
  const std::string name = display_file_name(s.metadata.file_path, "unknown");
  return {file_sort_key(name), &s.metadata.acquired_at};
}

std::weak_ordering compare_entries(const SortEntry& a, const SortEntry& b) {
  const bool a_empty = a.key.sample_prefix.empty(), b_empty = b.key.sample_prefix.empty();
  if (a_empty != b_empty) return a_empty ? std::weak_ordering::greater : std::weak_ordering::less;
  if (auto c = natural_compare(a.key.sample_prefix, b.key.sample_prefix); c != 0) return c;
  const auto& ta = *a.acquired_at;
  const auto& tb = *b.acquired_at;
  if (ta.has_value() != tb.has_value())
    return ta.has_value() ? std::weak_ordering::less : std::weak_ordering::greater;
  if (ta && tb) {
    if (auto c = *ta <=> *tb; c != 0) return c;
  }
  if (auto c = a.key.stage_level <=> b.key.stage_level; c != 0) return c;
  // Total order of doubles: −0 before +0 (the numbers are never NaN).
  if (auto c = std::strong_order(a.key.stage_num, b.key.stage_num); c != 0) return c;
  return natural_compare(a.key.stem_lower, b.key.stem_lower);
}

}  // namespace

std::weak_ordering compare_spectrum_files(const SpectrumData& a, const SpectrumData& b) {
  return compare_entries(entry_of(a), entry_of(b));
}

void sort_spectrum_files(std::vector<SpectrumData>& spectra) {
  if (spectra.size() < 2) return;
  // The key depends only on the name: build it once per spectrum, sort positions, then permute.
  std::vector<SortEntry> entries;
  entries.reserve(spectra.size());
  for (const SpectrumData& s : spectra) entries.push_back(entry_of(s));
  std::vector<std::size_t> order(spectra.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    return compare_entries(entries[i], entries[j]) < 0;
  });
  std::vector<SpectrumData> sorted;
  sorted.reserve(spectra.size());
  for (std::size_t i : order) sorted.push_back(std::move(spectra[i]));
  spectra = std::move(sorted);
}

}  // namespace kelvora

#include "eis_import/datetime.h"

#include <cstdio>

namespace kelvora {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool read_int(std::string_view s, std::size_t& i, int min_digits, int max_digits,
              std::uint32_t& out) {
  int n = 0;
  std::uint32_t v = 0;
  while (i < s.size() && n < max_digits && is_digit(s[i])) {
    v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
    ++i;
    ++n;
  }
  if (n < min_digits) return false;
  out = v;
  return true;
}

bool read_month_name(std::string_view s, std::size_t& i, std::uint32_t& month) {
  static constexpr const char* names[] = {"january", "february", "march",     "april",
                                          "may",     "june",     "july",      "august",
                                          "september", "october", "november", "december"};
  const auto lower = [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::uint32_t m = 0; m < 12; ++m) {
    const std::string_view full = names[m];
    // The full name first, then the three-letter abbreviation.
    for (std::size_t len : {full.size(), std::size_t{3}}) {
      if (i + len > s.size()) continue;
      bool same = true;
      for (std::size_t k = 0; k < len && same; ++k) same = lower(s[i + k]) == full[k];
      if (same) {
        i += len;
        month = m + 1;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<DateTime> parse_date_time(std::string_view s, std::string_view pattern) {
  std::uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nano = 0;
  std::size_t i = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    const char c = pattern[p];
    if (c == ' ') {
      while (i < s.size() && is_blank(s[i])) ++i;
      continue;
    }
    if (c != '%' || p + 1 >= pattern.size()) {
      if (i >= s.size() || s[i] != c) return std::nullopt;
      ++i;
      continue;
    }
    const char spec = pattern[++p];
    bool ok = false;
    switch (spec) {
      case 'Y': ok = read_int(s, i, 4, 4, year); break;
      case 'm': ok = read_int(s, i, 1, 2, month); break;
      case 'd': ok = read_int(s, i, 1, 2, day); break;
      case 'H': ok = read_int(s, i, 1, 2, hour); break;
      case 'M': ok = read_int(s, i, 1, 2, minute); break;
      case 'S':
        ok = read_int(s, i, 1, 2, second);
        if (ok && i + 1 < s.size() && s[i] == '.' && is_digit(s[i + 1])) {
          ++i;
          std::uint32_t scale = 100'000'000;
          while (i < s.size() && is_digit(s[i])) {
            nano += static_cast<std::uint32_t>(s[i] - '0') * scale;
            scale /= 10;
            ++i;
          }
        }
        break;
      case 'b': ok = read_month_name(s, i, month); break;
      case '%':
        ok = i < s.size() && s[i] == '%';
        if (ok) ++i;
        break;
      default: return std::nullopt;
    }
    if (!ok) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return make_date_time(static_cast<std::int32_t>(year), month, day, hour, minute, second, nano);
}

std::string format_date_time(const DateTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", static_cast<int>(t.year),
                t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

}  // namespace kelvora

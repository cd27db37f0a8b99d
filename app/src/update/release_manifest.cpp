/*
 * Turns the manifest text into checked values and decides how release versions relate.
 * parse_release_manifest reads the JSON, has the version string parsed by parse_release_version
 * and each artifact address screened by is_https_url, and gives up at the first field that does
 * not fit. compare_versions orders the parsed results, and trusted_comment_names_version builds on
 * both to tie a signed comment to a release. The functions keep no state between calls, and
 * failures come back as error results or false.
 */
#include "update/release_manifest.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

namespace nerovix::update {

namespace {

using Json = nlohmann::json;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Leading zeros are refused, so "0" passes and "07" does not. A value beyond 64 bits, such as
// 18446744073709551616, makes from_chars report out of range and fails too.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Holds for a dot-separated list of non-empty pieces made of ASCII letters, digits and hyphens:
// "rc.1" passes, while "", "rc..1" and "rc." fail on an empty piece.
bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    const auto piece = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (piece.empty()) return false;
    for (char c : piece) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The pieces are views into `s`, so the text behind it must outlive them. Empty pieces are kept:
// "1..2" gives three and "" gives one, which leaves it to the caller to reject them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Ranks "2" before "10" because the shorter digit string is the smaller number, and "10" before
// "rc" because numbers come before words. Two words compare by byte, so "RC" sorts before "rc".
int compare_identifier(std::string_view a, std::string_view b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an && bn) {
    // Compare digit strings by value without overflow: strip leading zeros, then length, then text.
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
  }
  if (an != bn) return an ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

kelvora::Result<ReleaseVersion> parse_release_version(std::string_view text) {
  const std::string original(text);
  auto fail = [&] { return kelvora::Err("version \"" + original + "\" is not MAJOR.MINOR.PATCH"); };
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  // The build label goes first because it may contain a hyphen itself: in "1.2.3+a-b" the later
  // search for "-" would otherwise take "b" for a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1))) return fail();
    text = text.substr(0, plus);
  }
  ReleaseVersion v;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return fail();
    text = text.substr(0, dash);
  }
  const auto parts = split_dots(text);
  if (parts.size() != 3 || !parse_number(parts[0], v.major) || !parse_number(parts[1], v.minor) ||
      !parse_number(parts[2], v.patch)) {
    return fail();
  }
  return v;
}

bool trusted_comment_names_version(std::string_view comment, std::string_view version) {
  // A release version that cannot be parsed matches nothing. This also keeps `core` below from
  // being empty, and an empty string would be found in every comment.
  const auto wanted = parse_release_version(version);
  if (!wanted) return false;
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  const auto is_word = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  constexpr std::string_view kField = "version:";
  for (std::size_t at = comment.find(kField); at != std::string_view::npos; at = comment.find(kField, at + 1)) {
    // Skips a hit inside a longer word, such as "subversion:0.7.0"; the first field that starts a
    // word decides.
    if (at > 0 && !is_space(comment[at - 1])) continue;
    std::string_view value = comment.substr(at + kField.size());
    // find gives npos when a separator is absent, so the smaller result is the nearest one, and
    // without either the value runs to the end. "version: 0.7.0" leaves an empty value, which
    // fails to parse and answers false.
    value = value.substr(0, std::min(value.find(' '), value.find('\t')));
    const auto given = parse_release_version(value);
    // The text comparison is needed on top, since compare_versions ranks "rc.1" and "rc.01" as
    // equal.
    return given && compare_versions(*given, *wanted) == 0 && given->pre_release == wanted->pre_release;
  }
  // The version without its "v" and build label, as it stands in a file name.
  std::string_view core = version;
  if (!core.empty() && (core.front() == 'v' || core.front() == 'V')) core.remove_prefix(1);
  core = core.substr(0, core.find('+'));
  for (std::size_t at = comment.find(core); at != std::string_view::npos; at = comment.find(core, at + 1)) {
    std::size_t before = at;
    // Steps over one "v" so that the character before it is judged: "nerovix-v0.7.0.run" passes on
    // the hyphen, "rev0.7.0" fails on the "e".
    if (before > 0 && (comment[before - 1] == 'v' || comment[before - 1] == 'V')) --before;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (before > 0 && (is_word(comment[before - 1]) ||
                       (comment[before - 1] == '.' && before > 1 && is_digit(comment[before - 2])))) {
      continue;  // part of a longer version ("10.7.0", "1.0.7.0")
    }
    const std::size_t end = at + core.size();
    if (end < comment.size() &&
        (is_word(comment[end]) || comment[end] == '+' ||
         (comment[end] == '.' && end + 1 < comment.size() && is_digit(comment[end + 1])))) {
      continue;  // "0.7.01", "0.7.0.1"; a "." before an extension ends it
    }
    return true;
  }
  return false;
}

int compare_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  const auto x = split_dots(a.pre_release);
  const auto y = split_dots(b.pre_release);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (const int c = compare_identifier(x[i], y[i]); c != 0) return c;
  }
  // With the shared identifiers equal, the shorter list is the older one: "rc" sorts before
  // "rc.1".
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
  }
  const char first = url[kScheme.size()];
  if (first == '/' || first == '?' || first == '#') return false;
  return url.find_first_of(" \t\r\n") == std::string_view::npos;
}

std::string current_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

kelvora::Result<ReleaseManifest> parse_release_manifest(std::string_view json_text) {
  const Json j = Json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return kelvora::Err("release manifest is not a JSON object");
  auto text_field = [&](const Json& obj, const char* name, bool required,
                        std::optional<std::string>& out) -> kelvora::Status {
    const auto it = obj.find(name);
    // A null counts as absent, so `out` stays unset for an optional field, while a required one
    // fails either way.
    if (it == obj.end() || it->is_null()) {
      if (required) return kelvora::Err(std::string("release manifest lacks the field \"") + name + "\"");
      return kelvora::ok_status();
    }
    if (!it->is_string()) return kelvora::Err(std::string("release manifest field \"") + name + "\" is not text");
    out = it->get<std::string>();
    return kelvora::ok_status();
  };

  ReleaseManifest m;
  std::optional<std::string> version;
  if (auto s = text_field(j, "version", true, version); !s) return kelvora::Err(s.error());
  auto parsed = parse_release_version(*version);
  if (!parsed) return kelvora::Err("release manifest: " + parsed.error());
  m.version = *version;
  m.parsed = std::move(*parsed);
  if (auto s = text_field(j, "date", false, m.date); !s) return kelvora::Err(s.error());
  if (auto s = text_field(j, "notes", false, m.notes); !s) return kelvora::Err(s.error());

  const auto arts = j.find("artifacts");
  if (arts == j.end() || !arts->is_object()) {
    return kelvora::Err("release manifest lacks the object \"artifacts\"");
  }
  // One bad entry rejects the whole manifest, even when it belongs to a platform other than the
  // running one. An empty object passes, and the lack of an installer shows up later in
  // UpdateService::check.
  for (const auto& [platform, entry] : arts->items()) {
    if (!entry.is_object()) return kelvora::Err("release manifest artifact " + platform + " is not an object");
    ReleaseArtifact a;
    std::optional<std::string> url;
    std::optional<std::string> sig;
    if (auto s = text_field(entry, "url", true, url); !s) return kelvora::Err(s.error() + " (" + platform + ")");
    if (auto s = text_field(entry, "signature", true, sig); !s) {
      return kelvora::Err(s.error() + " (" + platform + ")");
    }
    if (!is_https_url(*url)) {
      return kelvora::Err("release manifest artifact " + platform + " is not served over https: " + *url);
    }
    a.url = std::move(*url);
    a.signature = std::move(*sig);
    if (const auto size = entry.find("size"); size != entry.end() && !size->is_null()) {
      // The parser does not store -1 or 5.0 as unsigned numbers, so negative and fractional sizes
      // are refused; null counts as no size.
      if (!size->is_number_unsigned()) {
        return kelvora::Err("release manifest artifact " + platform + ": \"size\" is not a byte count");
      }
      a.size_bytes = size->get<std::uint64_t>();
    }
    m.artifacts.emplace(platform, std::move(a));
  }
  return m;
}

}  // namespace nerovix::update

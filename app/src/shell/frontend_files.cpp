#include "shell/frontend_files.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace nerovix::shell {

namespace fs = std::filesystem;

namespace {

// Limits the walk so that a wrongly chosen folder (a home directory) cannot stall start-up.
constexpr std::size_t kMaxFiles = 200000;

bool is_within(const fs::path& root, const fs::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string content_type_for(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  const std::string ext = dot == std::string_view::npos ? "" : lower(file_name.substr(dot + 1));
  static const std::map<std::string, std::string> kTypes = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain; charset=utf-8"},
  };
  const auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

kelvora::Result<FrontendFiles> FrontendFiles::from_folder(const fs::path& root) {
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return kelvora::Err("front-end folder " + root.string() + ": " + ec.message());
  if (!fs::is_directory(canonical_root, ec)) {
    return kelvora::Err("front-end folder " + root.string() + " is not a folder");
  }

  FrontendFiles out;
  out.root_ = canonical_root;
  fs::recursive_directory_iterator it(canonical_root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return kelvora::Err("front-end folder " + root.string() + ": " + ec.message());
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return kelvora::Err("front-end folder " + root.string() + ": " + ec.message());
    std::error_code fec;
    const fs::path real = fs::canonical(it->path(), fec);
    if (fec || !is_within(canonical_root, real) || !fs::is_regular_file(real, fec)) continue;
    const fs::path rel = it->path().lexically_relative(canonical_root);
    out.files_.emplace("/" + rel.generic_string(), real);
    if (out.files_.size() > kMaxFiles) {
      return kelvora::Err("front-end folder " + root.string() + " holds more than " +
                          std::to_string(kMaxFiles) + " files");
    }
  }
  if (!out.contains("/index.html")) {
    return kelvora::Err("front-end folder " + canonical_root.string() + " has no index.html");
  }
  return out;
}

kelvora::Result<fs::path> FrontendFiles::locate(const fs::path& program_dir, const fs::path& build_tree_dist) {
  const fs::path candidates[] = {program_dir / "web", build_tree_dist};
  std::string looked;
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c / "index.html", ec)) return c;
    if (!looked.empty()) looked += ", ";
    looked += c.string();
  }
  return kelvora::Err("front-end files not found (looked for index.html in " + looked +
                      "); build the front end with `npm run build` in web/");
}

kelvora::Result<FrontendFiles::Hit> FrontendFiles::resolve(std::string_view decoded_path) const {
  std::string path(decoded_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) {
    return kelvora::Err("refused path");
  }
  // Refuse any ".." segment outright, whatever follows or precedes it.
  for (std::size_t pos = 0; pos < path.size();) {
    const std::size_t next = std::min(path.find('/', pos + 1), path.size());
    if (path.substr(pos + 1, next - pos - 1) == "..") return kelvora::Err("refused path");
    pos = next;
  }
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path.clear();  // "/" is answered through "/index.html"

  const std::string tries[] = {path, path + ".html", path + "/index.html", "/index.html"};
  for (const auto& key : tries) {
    const auto it = files_.find(key);
    if (it != files_.end()) return Hit{key, it->second, content_type_for(key)};
  }
  return kelvora::Err("no index.html");
}

}  // namespace nerovix::shell

#include "update/update_settings.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "update/minisign.h"
#include "update/release_manifest.h"

namespace nerovix::update {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::vector<std::string> split_ws(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

fs::path settings_file(const EnvLookup& env) {
  if (auto p = env("NEROVIX_UPDATE_CONFIG")) return *p;
  if (auto xdg = env("XDG_CONFIG_HOME")) return fs::path(*xdg) / "nerovix" / "update.json";
  if (auto home = env("HOME")) return fs::path(*home) / ".config" / "nerovix" / "update.json";
  return {};
}

// Applies the settings file; answers an error text when it exists but cannot be used.
std::string apply_file(UpdaterConfig& c, const fs::path& file) {
  if (file.empty()) return {};
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return "updater is not configured: cannot read " + file.string();
  const Json j = Json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return "updater is not configured: " + file.string() + " is not a JSON object";
  }
  if (const auto e = j.find("endpoints"); e != j.end()) {
    if (e->is_string()) {
      c.endpoints = split_ws(e->get<std::string>());
    } else if (e->is_array() && std::all_of(e->begin(), e->end(), [](const Json& x) { return x.is_string(); })) {
      c.endpoints.clear();
      for (const auto& x : *e) c.endpoints.push_back(x.get<std::string>());
    } else {
      return "updater is not configured: \"endpoints\" in " + file.string() + " is neither text nor a list of texts";
    }
  }
  for (const auto& [key, slot] : {std::pair<const char*, std::string*>{"pubkey", &c.pubkey}, {"caFile", &c.ca_file}}) {
    if (const auto v = j.find(key); v != j.end()) {
      if (!v->is_string()) return std::string("updater is not configured: \"") + key + "\" in " + file.string() + " is not text";
      *slot = v->get<std::string>();
    }
  }
  return {};
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

UpdaterConfig resolve_updater_config(const shell::UpdateSettings& built_in, const std::string& current_version,
                                     const EnvLookup& env) {
  UpdaterConfig c;
  c.endpoints = built_in.endpoints;
  c.pubkey = built_in.pubkey;
  c.install_mode = built_in.install_mode;
  c.current_version = current_version;
  c.platform = current_platform_key();
  std::error_code ec;
  const fs::path exe = fs::canonical("/proc/self/exe", ec);
  c.install_dir = ec ? fs::current_path(ec) : exe.parent_path();

  c.config_error = apply_file(c, settings_file(env));
  if (auto v = env("NEROVIX_UPDATE_ENDPOINT")) c.endpoints = split_ws(*v);
  if (auto v = env("NEROVIX_UPDATE_PUBKEY")) c.pubkey = *v;
  if (auto v = env("NEROVIX_UPDATE_CA_FILE")) c.ca_file = *v;
  return c;
}

kelvora::Status validate_updater_config(const UpdaterConfig& c) {
  if (!c.config_error.empty()) return kelvora::Err(c.config_error);
  if (c.endpoints.empty()) return kelvora::Err("updater is not configured: no endpoints");
  for (const auto& url : c.endpoints) {
    if (!is_https_url(url)) return kelvora::Err("updater endpoints must be https addresses (invalid url): " + url);
  }
  auto key = parse_minisign_public_key(c.pubkey);
  if (!key) return kelvora::Err(key.error());
  return kelvora::ok_status();
}

}  // namespace nerovix::update

#include "eis_import/load.h"

#include <filesystem>
#include <system_error>

#include "eis_import/chi_bin.h"
#include "eis_import/chi_txt.h"
#include "eis_import/names.h"
#include "eis_import/ordering.h"
#include "eis_import/sweeps.h"
#include "eis_import/text.h"
#include "lib/output_file.h"

namespace kelvora {

namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

Result<std::vector<SpectrumData>> one(Result<SpectrumData> spectrum) {
  if (!spectrum) return Err(spectrum.error());
  std::vector<SpectrumData> out;
  out.push_back(std::move(*spectrum));
  return out;
}

}  // namespace

Result<std::vector<SpectrumData>> parse_spectra_bytes(std::string_view name, std::string_view bytes) {
  if (is_chi_cc_binary(bytes))
    return Err(display_file_name(name, "该文件") +
               " 是辰华恒流充放电 (CP/ISTEP) 分段文件，请前往「恒流充放电 CC」模块打开。");
  const auto ext = extension_of(name);
  if (ext && is_valid_utf8(*ext) && iequals_ascii(*ext, "bin")) return one(parse_chi_binary(name, bytes));
  if (is_chi_impedance_binary(bytes)) {
    auto binary = parse_chi_binary(name, bytes);
    if (binary.ok()) return one(std::move(binary));
    // Chosen by the "IMP" tag alone: a text whose first line starts with "IMPEDANCE", say. Give
    // the text reader its turn. When it cannot read the data either, answer the error of the
    // reader the data resemble: binary files carry NUL bytes in their header, texts do not.
    auto text = parse_text_spectra(name, decode_instrument_text(bytes));
    if (text.ok() || bytes.find('\0') == std::string_view::npos) return text;
    return Err(binary.error());
  }
  return parse_text_spectra(name, decode_instrument_text(bytes));
}

Result<SpectrumData> parse_spectrum_bytes(std::string_view name, std::string_view bytes) {
  return only_spectrum(parse_spectra_bytes(name, bytes), name);
}

Result<std::vector<SpectrumData>> load_spectra_file(const std::string& path) {
  auto bytes = output::read_whole_file(path);
  if (!bytes) return Err("无法读取文件 " + decode_utf8_lossy(path) + ": " + bytes.error());
  return parse_spectra_bytes(path, *bytes);
}

Result<SpectrumData> load_spectrum_file(const std::string& path) {
  return only_spectrum(load_spectra_file(path), path);
}

bool is_eis_candidate_file(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const auto ext = extension_of(path);
  if (!ext) return false;
  for (std::string_view ok : {"txt", "csv", "tsv", "bin", "mpt"})
    if (iequals_ascii(*ext, ok)) return true;
  return false;
}

Result<std::vector<SpectrumData>> load_spectrum_folder(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return Err("目录不存在: " + decode_utf8_lossy(dir));
  fs::directory_iterator it(dir, ec);
  if (ec) return Err("无法读取目录: " + output::os_error_text(ec.value()));
  std::vector<SpectrumData> spectra;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string path = it->path().string();
    if (!is_eis_candidate_file(path)) continue;
    auto loaded = load_spectra_file(path);
    if (!loaded.ok()) continue;
    for (SpectrumData& s : *loaded) spectra.push_back(std::move(s));
  }
  if (spectra.empty())
    return Err("所选文件夹中未找到有效的 EIS 阻抗文件（.bin / .mpt / .txt / .csv / .tsv）。");
  sort_spectrum_files(spectra);
  return spectra;
}

}  // namespace kelvora

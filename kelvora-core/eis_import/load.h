// The single entry through which impedance files enter the back end: read a file (or take bytes
// with a file name), refuse CH Instruments constant-current files, and hand the data to the binary
// or the text reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/records.h"
#include "lib/result.h"

namespace kelvora {

// Dispatch: constant-current refusal (is_chi_cc_binary, eis_import/chi_bin.h); binary reader for a ".bin" name or data tagged "IMP" (when
// the tag alone chose it and the binary reader refuses, the text reader gets its turn); otherwise
// the text reader on the bytes decoded as UTF-8 with replacement characters.
// One spectrum per sweep of the file, in file order (a binary file holds one).
Result<std::vector<SpectrumData>> parse_spectra_bytes(std::string_view name, std::string_view bytes);

// Reads the whole file, then parse_spectra_bytes with the path as the name.
Result<std::vector<SpectrumData>> load_spectra_file(const std::string& path);

// The same for a file of one sweep; a file of several sweeps is refused, never joined.
Result<SpectrumData> parse_spectrum_bytes(std::string_view name, std::string_view bytes);
Result<SpectrumData> load_spectrum_file(const std::string& path);

// Regular file whose extension (any ASCII case) is txt, csv, tsv, bin or mpt.
bool is_eis_candidate_file(const std::string& path);

// Every sweep of every candidate file directly inside `dir` that loads, in natural order
// (sort_spectrum_files; the sweeps of one file stay together in file order).
// Files that fail to load are skipped silently. Errors: "目录不存在: {dir}",
// "无法读取目录: {reason}", and the no-spectrum text when nothing loaded.
Result<std::vector<SpectrumData>> load_spectrum_folder(const std::string& dir);

}  // namespace kelvora

// A small XLSX workbook writer over libxlsxwriter, with the rules every workbook of the program
// follows:
//   - cells are addressed by zero-based (sheet, row, column); a row above 1,048,575 or a column
//     above 16,383 is refused with kRangeText, a text longer than 32,767 characters (code
//     points) with kStringText, before anything reaches the library;
//   - a number that is not finite is written as the text "#NUM!" (NaN) or "#DIV/0" (±inf), so
//     the file never holds a NaN or infinity (which would make it unreadable);
//   - an empty text leaves the cell empty, or blank with its format when it has one;
//   - texts that are not valid UTF-8 have each bad sequence replaced by U+FFFD;
//   - `save` writes the whole file under a temporary name in the target's folder and renames it
//     over the target, so a failed save leaves an existing file untouched. Nothing touches the
//     disk before `save`.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kelvora::xlsx {

inline constexpr std::string_view kRangeText =
    "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
inline constexpr std::string_view kStringText = "String exceeds Excel's limit of 32,767 characters.";

inline constexpr std::size_t kMaxRow = 1'048'575;
inline constexpr std::size_t kMaxCol = 16'383;
inline constexpr std::size_t kMaxTextChars = 32'767;

// The cell formats in use: none, a bold font, a bold italic font, and the number format
// "0.000000E+00".
enum class Format { None, Bold, BoldItalic, Scientific };

class Workbook {
 public:
  // A workbook that `save` will write to `path`.
  explicit Workbook(std::string path);
  ~Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // Adds a sheet and returns its index (0, 1, ...).
  Result<std::size_t> add_sheet(std::string_view name);

  Status text(std::size_t sheet, std::size_t row, std::size_t col, std::string_view text,
              Format format = Format::None);
  Status number(std::size_t sheet, std::size_t row, std::size_t col, double value,
                Format format = Format::None);
  Status boolean(std::size_t sheet, std::size_t row, std::size_t col, bool value,
                 Format format = Format::None);

  // Writes the file (temporary name, then rename over the target). Call at most once; the error
  // is the operating system's text, or the library's when it fails to build the file.
  Status save();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes into one sheet of a workbook and keeps the first error; once a write has failed, later
// writes do nothing. Loops check ok() to stop early.
class SheetWriter {
 public:
  SheetWriter(Workbook& book, std::size_t sheet) : book_(&book), sheet_(sheet) {}

  void text(std::size_t row, std::size_t col, std::string_view text, Format format = Format::None) {
    if (!error_) keep(book_->text(sheet_, row, col, text, format));
  }
  // Written whatever the value (a non-finite one as "#NUM!" / "#DIV/0").
  void number(std::size_t row, std::size_t col, double value, Format format = Format::None) {
    if (!error_) keep(book_->number(sheet_, row, col, value, format));
  }
  // Written only when finite; the cell stays empty otherwise.
  void finite(std::size_t row, std::size_t col, double value, Format format = Format::None);
  void boolean(std::size_t row, std::size_t col, bool value, Format format = Format::None) {
    if (!error_) keep(book_->boolean(sheet_, row, col, value, format));
  }

  bool ok() const { return !error_.has_value(); }
  Status status() const;

 private:
  void keep(const Status& s) {
    if (!s) error_ = s.error();
  }
  Workbook* book_;
  std::size_t sheet_;
  std::optional<std::string> error_;
};

// Adds the sheet and gives its writer.
Result<SheetWriter> add_sheet_writer(Workbook& book, std::string_view name);

// "#NUM!" for NaN, "#DIV/0" for ±inf: the text a non-finite number is written as.
std::string_view non_finite_cell_text(double value);

}  // namespace kelvora::xlsx

/*
 * Builds a workbook through libxlsxwriter and puts it in place of the target file in one step.
 * Impl holds the library's handles; a cell write passes Impl::cell for the range check, then the
 * library call, whose error code Impl::check turns into a Status. Sheets must be added before
 * cells are written, and save ends the workbook's life in the library. SheetWriter sits on top and
 * remembers the first failure.
 */
#include "drt/xlsx_book.h"

#include <xlsxwriter.h>

#include <cmath>
#include <unistd.h>
#include <vector>

#include "lib/output_file.h"
#include "eis_import/text.h"

namespace kelvora::xlsx {

namespace {

// Code points of a valid UTF-8 text: the bytes that do not continue a sequence.
std::size_t utf8_chars(std::string_view text) {
  std::size_t n = 0;
  // Continuation bytes have 10 as their top two bits. The three bytes E8 B0 B1 of one character
  // therefore count once, for E8.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// Whatever is not NaN gets "#DIV/0", finite values included, so callers test std::isfinite first.
std::string_view non_finite_cell_text(double value) { return std::isnan(value) ? "#NUM!" : "#DIV/0"; }

void SheetWriter::finite(std::size_t row, std::size_t col, double value, Format format) {
  if (std::isfinite(value)) number(row, col, value, format);
}

Status SheetWriter::status() const {
  if (!error_) return ok_status();
  return Err(*error_);
}

// The writer keeps a pointer to book, so the book must outlive it.
Result<SheetWriter> add_sheet_writer(Workbook& book, std::string_view name) {
  auto sheet = book.add_sheet(name);
  if (!sheet) return Err(sheet.error());
  return SheetWriter(book, *sheet);
}

struct Workbook::Impl {
  std::string path;
  std::string temp;
  lxw_workbook* book = nullptr;
  // Owned by the library's workbook: valid only until it is closed or freed.
  std::vector<lxw_worksheet*> sheets;
  lxw_format* formats[4] = {nullptr, nullptr, nullptr, nullptr};
  bool saved = false;

  // Creates a format on first use and reuses it, so a workbook holds at most one per kind. The
  // slot for None is never filled and stays null, which the library takes as no format.
  lxw_format* format(Format f) {
    const auto i = static_cast<std::size_t>(f);
    if (f == Format::None || formats[i] != nullptr) return formats[i];
    lxw_format* fmt = workbook_add_format(book);
    switch (f) {
      case Format::Bold: format_set_bold(fmt); break;
      case Format::BoldItalic: format_set_bold(fmt); format_set_italic(fmt); break;
      case Format::Scientific: format_set_num_format(fmt, "0.000000E+00"); break;
      case Format::None: break;
    }
    formats[i] = fmt;
    return fmt;
  }

  // The sheet, after the range check of the cell.
  Result<lxw_worksheet*> cell(std::size_t sheet, std::size_t row, std::size_t col) const {
    assert(sheet < sheets.size());
    // Must come before callers narrow the indices: column 65,536 cast to the 16-bit lxw_col_t
    // would become 0 and overwrite the first column.
    if (row > kMaxRow || col > kMaxCol) return Err(std::string(kRangeText));
    return sheets[sheet];
  }

  // Both limit errors get the same texts as the checks made here, so callers see one wording
  // whichever side refuses the cell.
  static Status check(lxw_error err) {
    if (err == LXW_NO_ERROR) return ok_status();
    if (err == LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE) return Err(std::string(kRangeText));
    if (err == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) return Err(std::string(kStringText));
    return Err(lxw_strerror(err));
  }
};

// A constructor cannot return a Status, so a failed workbook_new leaves book null, and add_sheet
// and save report it.
Workbook::Workbook(std::string path) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->temp = output::temp_path_beside(impl_->path);
  // Nothing is written before workbook_close; the file is the temporary one.
  impl_->book = workbook_new(impl_->temp.c_str());
}

// Frees a workbook that never reached workbook_close, including one whose save failed while
// reserving the temporary file. After the close a second free would be a double free.
Workbook::~Workbook() {
  if (impl_->book != nullptr && !impl_->saved) lxw_workbook_free(impl_->book);
}

Result<std::size_t> Workbook::add_sheet(std::string_view name) {
  if (impl_->book == nullptr) return Err("cannot create the workbook");
  const std::string n(name);
  // Validating first yields the specific reason, such as a duplicate name; workbook_add_worksheet
  // would only return null.
  if (lxw_error err = workbook_validate_sheet_name(impl_->book, n.c_str()); err != LXW_NO_ERROR)
    return Err(lxw_strerror(err));
  lxw_worksheet* ws = workbook_add_worksheet(impl_->book, n.c_str());
  if (ws == nullptr) return Err("cannot add the sheet " + n);
  impl_->sheets.push_back(ws);
  return impl_->sheets.size() - 1;
}

Status Workbook::text(std::size_t sheet, std::size_t row, std::size_t col, std::string_view text, Format format) {
  auto ws = impl_->cell(sheet, row, col);
  if (!ws) return Err(ws.error());
  const auto r = static_cast<lxw_row_t>(row);
  const auto c = static_cast<lxw_col_t>(col);
  if (text.empty()) {
    // The range check has already run, so even an empty text outside the limits is an error.
    if (format == Format::None) return ok_status();
    return Impl::check(worksheet_write_blank(*ws, r, c, impl_->format(format)));
  }
  // Repair comes before counting, because replacing bad bytes changes the number of characters.
  // The copy also supplies the terminating null the C call needs.
  std::string s = is_valid_utf8(text) ? std::string(text) : decode_utf8_lossy(text);
  if (utf8_chars(s) > kMaxTextChars) return Err(std::string(kStringText));
  return Impl::check(worksheet_write_string(*ws, r, c, s.c_str(), impl_->format(format)));
}

Status Workbook::number(std::size_t sheet, std::size_t row, std::size_t col, double value, Format format) {
  // Handled by text, which does its own range check and keeps the format.
  if (!std::isfinite(value)) return text(sheet, row, col, non_finite_cell_text(value), format);
  auto ws = impl_->cell(sheet, row, col);
  if (!ws) return Err(ws.error());
  return Impl::check(worksheet_write_number(*ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), value,
                                            impl_->format(format)));
}

Status Workbook::boolean(std::size_t sheet, std::size_t row, std::size_t col, bool value, Format format) {
  auto ws = impl_->cell(sheet, row, col);
  if (!ws) return Err(ws.error());
  return Impl::check(worksheet_write_boolean(*ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col),
                                             value ? 1 : 0, impl_->format(format)));
}

// The order matters: reserve, close, then rename. The target is replaced only by a completely
// written file, and a failed close removes the temporary one.
Status Workbook::save() {
  assert(!impl_->saved);
  if (impl_->book == nullptr) return Err("cannot create the workbook");
  // Claiming the temporary name first gives the operating system's reason when the folder is
  // not writable; the library then writes into the claimed file.
  if (Status s = output::reserve_temp_file(impl_->temp, impl_->path); !s) return s;
  impl_->saved = true;  // workbook_close frees the workbook whatever its outcome
  const lxw_error err = workbook_close(impl_->book);
  impl_->book = nullptr;
  if (err != LXW_NO_ERROR) {
    ::unlink(impl_->temp.c_str());
    return Err(lxw_strerror(err));
  }
  return output::replace_with(impl_->temp, impl_->path);
}

}  // namespace kelvora::xlsx

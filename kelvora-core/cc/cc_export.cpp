/*
 * Turns stitched constant-current curves into report tables, either as separate delimited files or
 * as sheets of one workbook. export_cc_curves checks the input, reduces the optional current, mass
 * and step to one Settings value and hands over to export_delimited or export_workbook. The table
 * functions build rows of typed Cell values and push them through a TableWriter, so the column
 * logic is separate from how each format shows a number. Errors travel up as Status or Result, and
 * an early return destroys the StagedFile, which removes its temporary file.
 */
#include "cc/cc_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cc/dqdv.h"
#include "eis_import/text.h"
#include "lib/output_file.h"

namespace kelvora {

namespace fs = std::filesystem;

namespace {

using output::os_error_text;

// ---------------------------------------------------------------------------------------------
// Temporary file beside the target, created exclusively, renamed over the target when complete.

class StagedFile {
 public:
  // Call create first, then either write the bytes here or call close_fd and let another writer
  // fill temp_path, and finish with commit. Leaving scope without a successful commit deletes the
  // temporary file, so callers can return on an error without cleaning up.
  StagedFile() = default;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() { discard(); }

  // The temporary file has to sit beside the target because rename replaces a file atomically only
  // within one filesystem.
  Status create(const fs::path& target) {
    // Shared by the whole process, so exports running in different threads draw different numbers;
    // the process id in the name separates processes.
    static std::atomic<std::uint64_t> counter{0};
    target_ = target;
    const fs::path folder = target.parent_path();
    for (int attempt = 0; attempt < 64; ++attempt) {
      const std::string name = "." + target.filename().string() + "." + std::to_string(::getpid()) + "-" +
                               std::to_string(counter.fetch_add(1)) + ".tmp";
      temp_ = folder.empty() ? fs::path(name) : folder / name;
      // O_EXCL makes open fail with EEXIST when the name is taken, for example by a leftover of a
      // process with the same id, so an existing file is not overwritten. Mode 0666 is narrowed by
      // the umask, and the target inherits the result through the rename.
      fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) return ok_status();
      if (errno != EEXIST) {
        // Cleared because this object did not create the file; otherwise discard would unlink
        // something it doesn't own.
        temp_.clear();
        return Err(os_error_text(errno));
      }
    }
    temp_.clear();
    return Err(os_error_text(EEXIST));
  }

  const fs::path& temp_path() const { return temp_; }

  Status write(std::string_view data) {
    // write may accept only part of the data, so the loop drops what was taken and carries on: of
    // 100 bytes with 60 accepted, the next call offers the last 40.
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err(os_error_text(errno));
      }
      if (n == 0) return Err(os_error_text(EIO));
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
  }

  // Closes our descriptor, leaving the temporary file for another writer to fill.
  Status close_fd() {
    if (fd_ < 0) return ok_status();
    const int rc = ::close(fd_);
    // Reset before the result is checked, so discard doesn't close the same number again after a
    // failed close, when another thread might already have reused it.
    fd_ = -1;
    if (rc != 0) return Err(os_error_text(errno));
    return ok_status();
  }

  // Flushes the file to disk (reopening it when another writer filled it), then renames it over
  // the target, so the target is either the old file or the whole new one.
  Status commit() {
    if (fd_ < 0) fd_ = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return Err(os_error_text(errno));
    if (::fsync(fd_) != 0) return Err(os_error_text(errno));
    if (Status st = close_fd(); !st) return st;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return Err(os_error_text(errno));
    temp_.clear();
    return ok_status();
  }

  void discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

 private:
  fs::path target_, temp_;
  int fd_ = -1;
};

// ---------------------------------------------------------------------------------------------
// Cells and the two table writers

struct Cell {
  // Plain, Scientific and Fixed6 all carry their value in x and differ only in delimited text; the
  // worksheet stores each as an unformatted number.
  enum class Kind { Empty, Text, Count, Plain, Scientific, Fixed6 };
  Kind kind = Kind::Empty;
  double x = 0.0;
  std::uint64_t n = 0;
  // A view, not a copy: the string behind it must live until row returns. The table functions
  // point it at the curves, which outlive the writing.
  std::string_view text;

  static Cell empty() { return {}; }
  static Cell str(std::string_view s) { return {Kind::Text, 0.0, 0, s}; }
  static Cell count(std::uint64_t v) { return {Kind::Count, 0.0, v, {}}; }
  static Cell plain(double v) { return {Kind::Plain, v, 0, {}}; }
  static Cell sci(double v) { return {Kind::Scientific, v, 0, {}}; }
  static Cell fixed6(double v) { return {Kind::Fixed6, v, 0, {}}; }
};

class TableWriter {
 public:
  virtual ~TableWriter() = default;
  virtual Status header(const std::vector<std::string_view>& names) = 0;
  virtual Status row(const std::vector<Cell>& cells) = 0;
};

// Delimited text, buffered and flushed to the staged file in large pieces.
class DelimitedWriter final : public TableWriter {
 public:
  // Holds a reference, so the staged file must outlive the writer and still have its descriptor
  // open when the buffer is flushed.
  DelimitedWriter(StagedFile& file, char sep) : file_(file), sep_(sep) {}

  Status header(const std::vector<std::string_view>& names) override {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) buf_ += sep_;
      append_text(names[i]);
    }
    buf_ += '\n';
    return maybe_flush();
  }

  Status row(const std::vector<Cell>& cells) override {
    // The separator is added for an Empty cell too, so a missing value leaves an empty field and
    // later columns keep their place. Numbers that are not finite also end up as empty fields,
    // because the formatters return an empty string for them.
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) buf_ += sep_;
      const Cell& c = cells[i];
      switch (c.kind) {
        case Cell::Kind::Empty: break;
        case Cell::Kind::Text: append_text(c.text); break;
        case Cell::Kind::Count: buf_ += std::to_string(c.n); break;
        case Cell::Kind::Plain: buf_ += cc_plain_number(c.x); break;
        case Cell::Kind::Scientific: buf_ += cc_scientific_number(c.x); break;
        case Cell::Kind::Fixed6: buf_ += cc_fixed6_number(c.x); break;
      }
    }
    buf_ += '\n';
    return maybe_flush();
  }

  // Has to be called once after the last row, since anything below the size limit in maybe_flush
  // is still in memory. The buffer is emptied even when the write fails, so the caller must stop
  // at the returned error.
  Status flush() {
    Status st = file_.write(buf_);
    buf_.clear();
    return st;
  }

 private:
  // CSV quotes a field holding the separator, a quote or a line break (quotes doubled); TXT has no
  // quoting, so tabs and line breaks become spaces. A file name never shifts the columns.
  void append_text(std::string_view s) {
    if (sep_ == ',') {
      if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
        buf_ += s;
        return;
      }
      // The text a,"b" is written as "a,""b""".
      buf_ += '"';
      for (char ch : s) {
        if (ch == '"') buf_ += '"';
        buf_ += ch;
      }
      buf_ += '"';
      return;
    }
    for (char ch : s) buf_ += (ch == '\t' || ch == '\r' || ch == '\n') ? ' ' : ch;
  }

  Status maybe_flush() { return buf_.size() >= (1u << 20) ? flush() : ok_status(); }

  StagedFile& file_;
  char sep_;
  std::string buf_;
};

// One worksheet: bold header in row 1, values from row 2; numbers unrounded. A number that is not
// finite is written as the text "#NUM!" (NaN) or "#DIV/0" (±inf), never as a number cell.
class SheetWriter final : public TableWriter {
 public:
  // Both pointers belong to the workbook and become invalid once workbook_close has run, so the
  // writer must not be used after that.
  SheetWriter(lxw_worksheet* sheet, lxw_format* bold) : sheet_(sheet), bold_(bold) {}

  Status header(const std::vector<std::string_view>& names) override {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string name(names[i]);
      if (Status st = check(worksheet_write_string(sheet_, 0, col(i), name.c_str(), bold_)); !st) return st;
    }
    row_ = 1;
    return ok_status();
  }

  Status row(const std::vector<Cell>& cells) override {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const Cell& c = cells[i];
      lxw_error e = LXW_NO_ERROR;
      switch (c.kind) {
        case Cell::Kind::Empty: break;
        // The view need not end in NUL, which the library's C string requires, so it is copied
        // into text_, whose storage is reused from cell to cell.
        case Cell::Kind::Text: text_ = c.text; e = worksheet_write_string(sheet_, row_, col(i), text_.c_str(), nullptr); break;
        case Cell::Kind::Count: e = worksheet_write_number(sheet_, row_, col(i), static_cast<double>(c.n), nullptr); break;
        default:
          if (std::isfinite(c.x)) e = worksheet_write_number(sheet_, row_, col(i), c.x, nullptr);
          else e = worksheet_write_string(sheet_, row_, col(i), std::isnan(c.x) ? "#NUM!" : "#DIV/0", nullptr);
      }
      if (Status st = check(e); !st) return st;
    }
    ++row_;
    return ok_status();
  }

 private:
  static lxw_col_t col(std::size_t i) { return static_cast<lxw_col_t>(i); }
  static Status check(lxw_error e) {
    if (e != LXW_NO_ERROR) return Err(lxw_strerror(e));
    return ok_status();
  }

  lxw_worksheet* sheet_;
  lxw_format* bold_;
  lxw_row_t row_ = 0;
  std::string text_;  // NUL-terminated copy for the writer
};

// ---------------------------------------------------------------------------------------------
// Contents

struct Settings {
  bool has_current = false;
  bool has_mass = false;
  double current_ma = 0.0;
  double mass_g = 0.0;
  std::optional<double> mass_mg;
  double step_v = 0.005;
};

const std::vector<std::string_view> kCurveColumns = {
    "sample_id", "mode", "total_time_s", "segment_time_s", "voltage_v", "segment_index", "source_file",
    "capacity_mah", "specific_capacity_mah_g"};
const std::vector<std::string_view> kSegmentColumns = {
    "sample_id", "mode", "segment_index", "source_file", "target_voltage_v", "start_voltage_v", "end_voltage_v",
    "point_count", "duration_s", "order", "segment_capacity_mah", "segment_specific_capacity_mah_g"};

std::vector<std::string_view> dqdv_columns(const Settings& s) {
  return {"sample_id", "mode", "mid_voltage_v", s.has_mass ? "dq_dv_mah_g_v" : "dq_dv_mah_v"};
}

// Capacity and specific capacity cells of a time or duration t.
void capacity_cells(const Settings& s, double t, std::vector<Cell>& row) {
  if (!s.has_current) {
    row.push_back(Cell::empty());
    row.push_back(Cell::empty());
    return;
  }
  // Milliamps times seconds divided by 3600 gives mAh: 1800 s at 2 mA is 1 mAh, and with 5 mg
  // (0.005 g) the specific value is 200 mAh/g.
  const double q = t * s.current_ma / 3600.0;
  row.push_back(Cell::sci(q));
  row.push_back(s.has_mass ? Cell::sci(q / s.mass_g) : Cell::empty());
}

Status write_curve_table(TableWriter& w, const std::vector<CCCurve>& curves, const Settings& s) {
  if (Status st = w.header(kCurveColumns); !st) return st;
  std::vector<Cell> row;
  for (const CCCurve& c : curves) {
    for (std::size_t i = 0; i < c.voltage_v.size(); ++i) {
      row.clear();
      row.push_back(Cell::str(c.sample_id));
      row.push_back(Cell::str(c.mode));
      row.push_back(Cell::plain(c.total_time_s[i]));
      row.push_back(Cell::plain(c.segment_time_s[i]));
      row.push_back(Cell::plain(c.voltage_v[i]));
      row.push_back(Cell::count(c.segment_index[i]));
      row.push_back(Cell::str(c.source_file[i]));
      // Uses total_time_s rather than segment_time_s, so capacity follows the whole curve instead
      // of starting again at each segment.
      capacity_cells(s, c.total_time_s[i], row);
      if (Status st = w.row(row); !st) return st;
    }
  }
  return ok_status();
}

Status write_segment_table(TableWriter& w, const std::vector<CCCurve>& curves, const Settings& s) {
  if (Status st = w.header(kSegmentColumns); !st) return st;
  std::vector<Cell> row;
  // Runs on across all curves, while the segment number k + 1 starts again with each curve: two
  // curves of two segments give order 1 to 4 and segment numbers 1, 2, 1, 2.
  std::uint64_t order = 0;
  for (const CCCurve& c : curves) {
    for (std::size_t k = 0; k < c.segments.size(); ++k) {
      const CCSegment& seg = c.segments[k];
      const std::size_t n = seg.voltage_v.size();
      // n points span n - 1 intervals, so 11 points 10 s apart last 100 s. The test for n < 2
      // gives an empty or single-point segment a duration of 0, and fmax turns a negative or NaN
      // product into 0, because it prefers a number over NaN.
      const double duration = n < 2 ? 0.0 : std::fmax((static_cast<double>(n) - 1.0) * seg.sample_interval_s, 0.0);
      row.clear();
      row.push_back(Cell::str(c.sample_id));
      row.push_back(Cell::str(c.mode));
      row.push_back(Cell::count(k + 1));
      row.push_back(Cell::str(seg.source_name));
      row.push_back(seg.target_voltage_v ? Cell::plain(*seg.target_voltage_v) : Cell::empty());
      row.push_back(n ? Cell::plain(seg.voltage_v.front()) : Cell::empty());
      row.push_back(n ? Cell::plain(seg.voltage_v.back()) : Cell::empty());
      row.push_back(Cell::count(n));
      row.push_back(Cell::plain(duration));
      row.push_back(Cell::count(++order));
      capacity_cells(s, duration, row);
      if (Status st = w.row(row); !st) return st;
    }
  }
  return ok_status();
}

// `fixed_mid`: mid potentials with six decimals (text files) or unrounded (workbook).
Status write_dqdv_table(TableWriter& w, const std::vector<CCCurve>& curves, const Settings& s, bool fixed_mid) {
  if (Status st = w.header(dqdv_columns(s)); !st) return st;
  std::vector<Cell> row;
  for (const CCCurve& c : curves) {
    for (const DqdvPoint& p : compute_dqdv(c, s.current_ma, s.mass_mg, s.step_v)) {
      row.clear();
      row.push_back(Cell::str(c.sample_id));
      row.push_back(Cell::str(c.mode));
      row.push_back(fixed_mid ? Cell::fixed6(p.mid_voltage_v) : Cell::plain(p.mid_voltage_v));
      row.push_back(Cell::sci(p.dq_dv));
      if (Status st = w.row(row); !st) return st;
    }
  }
  return ok_status();
}

// Curves come back from the front end: every per-point list must match the potentials.
Status check_curve_lists(const std::vector<CCCurve>& curves) {
  for (const CCCurve& c : curves) {
    const std::size_t n = c.voltage_v.size();
    if (c.total_time_s.size() == n && c.segment_time_s.size() == n && c.segment_index.size() == n &&
        c.source_file.size() == n)
      continue;
    return Err("CC 曲线 " + c.sample_id + "（" + c.mode + "）的逐点数据长度不一致（电压 " + std::to_string(n) +
               " 点，累计时间 " + std::to_string(c.total_time_s.size()) + " 点，段内时间 " +
               std::to_string(c.segment_time_s.size()) + " 点，分段号 " + std::to_string(c.segment_index.size()) +
               " 点，来源文件 " + std::to_string(c.source_file.size()) + " 点），无法导出；请重新加载该曲线后再导出。");
  }
  return ok_status();
}

using TableFn = Status (*)(TableWriter&, const std::vector<CCCurve>&, const Settings&);

Status write_delimited_file(const fs::path& target, char sep, const std::vector<CCCurve>& curves, const Settings& s,
                            TableFn fill) {
  StagedFile file;
  if (Status st = file.create(target); !st) return st;
  DelimitedWriter w(file, sep);
  if (Status st = fill(w, curves, s); !st) return st;
  if (Status st = w.flush(); !st) return st;
  return file.commit();
}

Status write_curve_text(TableWriter& w, const std::vector<CCCurve>& c, const Settings& s) {
  return write_curve_table(w, c, s);
}
Status write_segment_text(TableWriter& w, const std::vector<CCCurve>& c, const Settings& s) {
  return write_segment_table(w, c, s);
}
Status write_dqdv_text(TableWriter& w, const std::vector<CCCurve>& c, const Settings& s) {
  return write_dqdv_table(w, c, s, true);
}

Result<std::vector<std::string>> export_delimited(const fs::path& output, const std::string& ext,
                                                  const std::vector<CCCurve>& curves, const Settings& s) {
  const std::string stem = output.stem().string();
  // An empty name or one that is not valid UTF-8 falls back to cc_export. Otherwise out/run1.dat
  // with csv gives out/run1_curve.csv: the extension comes from the format, not from the given
  // path.
  const std::string base = (stem.empty() || !is_valid_utf8(stem)) ? "cc_export" : stem;
  const fs::path folder = output.parent_path();
  const char sep = ext == "csv" ? ',' : '\t';
  const auto target = [&](std::string_view part) { return folder / (base + "_" + std::string(part) + "." + ext); };

  std::vector<std::string> written;
  const fs::path curve_path = target("curve"), segment_path = target("segments"), dqdv_path = target("dqdv");
  // Each file is committed on its own, so when a later one fails, those finished before it stay in
  // place even though only the error is returned.
  if (Status st = write_delimited_file(curve_path, sep, curves, s, write_curve_text); !st) return Err(st.error());
  written.push_back(curve_path.string());
  if (Status st = write_delimited_file(segment_path, sep, curves, s, write_segment_text); !st) return Err(st.error());
  written.push_back(segment_path.string());
  if (s.has_current) {
    if (Status st = write_delimited_file(dqdv_path, sep, curves, s, write_dqdv_text); !st) return Err(st.error());
    written.push_back(dqdv_path.string());
  }
  return written;
}

// A worksheet holds at most LXW_ROW_MAX rows; more would be dropped silently by the writer.
Status check_sheet_rows(std::string_view sheet, std::uint64_t data_rows) {
  // The added 1 counts the header: with LXW_ROW_MAX at 1048576, up to 1048575 data rows fit.
  if (data_rows + 1 <= LXW_ROW_MAX) return ok_status();
  return Err("工作表 " + std::string(sheet) + " 需要 " + std::to_string(data_rows + 1) + " 行，超过 XLSX 的上限 " +
             std::to_string(LXW_ROW_MAX) + " 行；请改用 CSV 或 TXT 格式导出，或减少导出的曲线。");
}

Result<std::vector<std::string>> export_workbook(const fs::path& output, const std::vector<CCCurve>& curves,
                                                 const Settings& s) {
  fs::path path = output;
  const std::string ext = output.extension().string();
  // run.dat becomes run.xlsx, while run.XLSX keeps its spelling. The returned path is the adjusted
  // one.
  if (ascii_lower(ext) != ".xlsx") path.replace_extension("xlsx");

  std::uint64_t points = 0, segments = 0;
  for (const CCCurve& c : curves) {
    points += c.voltage_v.size();
    segments += c.segments.size();
  }
  // The row counts are tested before the temporary file is created, so an oversized export stops
  // without writing a file.
  if (Status st = check_sheet_rows("cc_curve", points); !st) return Err(st.error());
  if (Status st = check_sheet_rows("cc_segments", segments); !st) return Err(st.error());
  std::vector<std::vector<DqdvPoint>> dqdv;  // computed once, for the row check and the sheet
  if (s.has_current) {
    std::uint64_t rows = 0;
    for (const CCCurve& c : curves) {
      // One entry is added per curve, even when it has no points, because the sheet loop below
      // reads dqdv[k] alongside curves[k].
      dqdv.push_back(compute_dqdv(c, s.current_ma, s.mass_mg, s.step_v));
      rows += dqdv.back().size();
    }
    if (Status st = check_sheet_rows("cc_dqdv", rows); !st) return Err(st.error());
  }

  StagedFile file;
  if (Status st = file.create(path); !st) return Err(st.error());
  // create only reserves the name here. The library opens the file itself by path, so our
  // descriptor is closed first and commit reopens the file for the flush.
  if (Status st = file.close_fd(); !st) return Err(st.error());

  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;  // rows are written in order; keeps memory flat for long curves
  lxw_workbook* book = workbook_new_opt(file.temp_path().c_str(), &options);
  if (!book) return Err(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED));
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);

  // Errors are kept here instead of returned at once, because an early return would skip
  // workbook_close and leak the workbook.
  Status filled = ok_status();
  {
    SheetWriter w(workbook_add_worksheet(book, "cc_curve"), bold);
    filled = write_curve_table(w, curves, s);
  }
  if (filled) {
    SheetWriter w(workbook_add_worksheet(book, "cc_segments"), bold);
    filled = write_segment_table(w, curves, s);
  }
  if (filled && s.has_current) {
    SheetWriter w(workbook_add_worksheet(book, "cc_dqdv"), bold);
    filled = w.header(dqdv_columns(s));
    std::vector<Cell> row;
    for (std::size_t k = 0; filled && k < curves.size(); ++k) {
      for (const DqdvPoint& p : dqdv[k]) {
        row = {Cell::str(curves[k].sample_id), Cell::str(curves[k].mode), Cell::plain(p.mid_voltage_v),
               Cell::sci(p.dq_dv)};
        filled = w.row(row);
        if (!filled) break;
      }
    }
  }
  const lxw_error closed = workbook_close(book);  // always closed: frees the workbook
  // The fill error came first and is reported first; the close error matters only when all rows
  // went in. Either return lets the destructor of file remove the temporary file.
  if (!filled) return Err(filled.error());
  if (closed != LXW_NO_ERROR) return Err(lxw_strerror(closed));
  if (Status st = file.commit(); !st) return Err(st.error());
  return std::vector<std::string>{path.string()};
}

}  // namespace

std::string cc_plain_number(double x) {
  if (!std::isfinite(x)) return {};
  // Fixed notation of a double can be long: the largest takes 309 digits and the smallest more
  // than 320 characters. 512 holds both, so the error code needs no test.
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string cc_scientific_number(double x) {
  if (!std::isfinite(x)) return {};
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 8);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = text.find('e');
  // For 0.125 to_chars yields 1.25000000e-01; the part up to and including e is copied, then the
  // minus sign, then 01 cut down to 1. The trimming stops at one digit, so e+00 becomes e0 rather
  // than a bare e.
  std::string out(text.substr(0, e + 1));
  std::string_view exponent = text.substr(e + 1);
  if (exponent.front() == '-') out += '-';
  if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out += exponent;
  return out;
}

std::string cc_fixed6_number(double x) {
  if (!std::isfinite(x)) return {};
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}

Result<std::vector<std::string>> export_cc_curves(const std::string& output_path, const std::vector<CCCurve>& curves,
                                                  std::string_view fmt, std::optional<double> current_ma,
                                                  std::optional<double> active_mass_mg,
                                                  std::optional<double> dqdv_step_v) {
  if (curves.empty()) return Err("没有可导出的 CC 曲线数据。");
  const fs::path output(output_path);
  const fs::path folder = output.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    // An existing folder is not an error, so ec is set only on a real failure. The writers depend
    // on this step, as StagedFile::create doesn't make folders.
    fs::create_directories(folder, ec);
    if (ec) return Err("无法创建导出目录 " + folder.string() + ": " + os_error_text(ec.value()));
  }
  const std::string format = ascii_lower(fmt);
  if (format != "csv" && format != "txt" && format != "xlsx")
    return Err("Unsupported CC export format: " + std::string(fmt));
  if (Status st = check_curve_lists(curves); !st) return Err(st.error());

  // From here on NaN, infinite, zero and negative inputs look the same as absent ones, so the
  // table code tests only the flags. mass_g is 0 without a mass, which makes has_mass a required
  // check before dividing.
  Settings s;
  s.has_current = current_ma && std::isfinite(*current_ma) && *current_ma > 0.0;
  s.current_ma = s.has_current ? *current_ma : 0.0;
  s.has_mass = active_mass_mg && std::isfinite(*active_mass_mg) && *active_mass_mg > 0.0;
  s.mass_g = s.has_mass ? *active_mass_mg / 1000.0 : 0.0;
  s.mass_mg = s.has_mass ? active_mass_mg : std::nullopt;
  s.step_v = (dqdv_step_v && std::isfinite(*dqdv_step_v) && *dqdv_step_v > 0.0) ? *dqdv_step_v : 0.005;

  if (format == "xlsx") return export_workbook(output, curves, s);
  return export_delimited(output, format, curves, s);
}

}  // namespace kelvora

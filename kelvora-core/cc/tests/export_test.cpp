// Constant-current exports: delimited files byte for byte, the workbook through an independent
// reader (openpyxl), number forms, refusals and the staged writes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "cc/cc_export.h"
#include "lib/json.h"
#include "testing/test_files.h"

namespace kelvora {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::TempDir;

// Feeds curves built in memory to export_cc_curves and checks both the result it returns and what
// then lies in a temporary folder. two_segment_curve, put together with this helper, supplies the
// same five points to most cases, so the expected numbers can be worked out by hand from one set
// of samples. Delimited output is read back as text, while a workbook goes through read_workbook,
// whose JSON row_text and cell_text flatten into strings. Each test that writes makes its own
// TempDir, so the cases share no files.
CCSegment segment(std::string name, std::vector<double> v, double dt, std::optional<double> target) {
  CCSegment s;
  // The path is built before the next line moves name away; in the other order it would read a
  // moved-from string.
  s.source_path = "/d/" + name;
  s.source_name = std::move(name);
  s.sample_id = "S1";
  s.mode = "charge";
  s.voltage_v = std::move(v);
  s.sample_interval_s = dt;
  s.target_voltage_v = target;
  s.current_sign_raw = -1;
  return s;
}

// Two segments at 450 s: 3.0, 3.25, 3.5 V then 3.75, 4.0 V. At 0.5 mA a point at 900 s holds
// 0.125 mAh; with a 0.25 V gate every sample closes a chord of 0.0625 mAh / 0.25 V = 0.25 mAh/V.
CCCurve two_segment_curve() {
  CCCurve c;
  c.sample_id = "S1";
  c.mode = "charge";
  c.segments = {segment("S1_CC_3P5V.bin", {3.0, 3.25, 3.5}, 450, 3.5), segment("S1 x.bin", {3.75, 4.0}, 450, std::nullopt)};
  // The second segment starts one interval after the first one ends, 900 + 450 = 1350 s, while its
  // own clock goes back to 0. The per-point lists must keep the same length as voltage_v, five
  // here.
  c.total_time_s = {0, 450, 900, 1350, 1800};
  c.segment_time_s = {0, 450, 900, 0, 450};
  c.voltage_v = {3.0, 3.25, 3.5, 3.75, 4.0};
  c.segment_index = {1, 1, 1, 2, 2};
  c.source_file = {"S1_CC_3P5V.bin", "S1_CC_3P5V.bin", "S1_CC_3P5V.bin", "S1 x.bin", "S1 x.bin"};
  return c;
}

TEST(CcExport, NumberForms) {
  // The plain form writes out every place without an exponent; the scientific form has eight
  // decimals and an exponent with neither a plus sign nor padding, so 2/3 rounds to 6.66666667e-1.
  // A null plain leaves that form unchecked for the row.
  const struct {
    double x;
    const char* plain;
    const char* sci;
  } cases[] = {
      {0.125, "0.125", "1.25000000e-1"},   {3.0, "3", "3.00000000e0"},
      {-450.0, "-450", "-4.50000000e2"},   {1200.0, "1200", "1.20000000e3"},
      {0.1, "0.1", "1.00000000e-1"},       {1e-7, "0.0000001", "1.00000000e-7"},
      {0.0, "0", "0.00000000e0"},          {1e21, "1000000000000000000000", "1.00000000e21"},
      {1e-300, nullptr, "1.00000000e-300"}, {2.0 / 3.0, "0.6666666666666666", "6.66666667e-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    if (c.plain) {
      EXPECT_EQ(cc_plain_number(c.x), c.plain);
    }
    EXPECT_EQ(cc_scientific_number(c.x), c.sci);
  }
  EXPECT_EQ(cc_fixed6_number(3.7125), "3.712500");
  // The value rounds to zero at six decimals, yet its minus sign stays.
  EXPECT_EQ(cc_fixed6_number(-0.0000004), "-0.000000");
  EXPECT_EQ(cc_plain_number(std::nan("")), "");
}

TEST(CcExport, CsvFilesBesideTheOutputPath) {
  TempDir dir;
  // The format name is accepted in capitals, and the ".xlsx" of the path gives way to a suffix per
  // table. At 0.5 mA, 450 s give 0.5 × 450 / 3600 = 0.0625 mAh; over 2 mg, or 0.002 g, that is
  // 31.25 mAh/g.
  const auto r = export_cc_curves(dir.str("out/run1.xlsx"), {two_segment_curve()}, "CSV", 0.5, 2.0, 0.25);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (std::vector<std::string>{dir.str("out/run1_curve.csv"), dir.str("out/run1_segments.csv"),
                                          dir.str("out/run1_dqdv.csv")}));
  EXPECT_EQ(dir.listing("out"), (std::set<std::string>{"run1_curve.csv", "run1_segments.csv", "run1_dqdv.csv"}));
  EXPECT_EQ(read_file(dir.str("out/run1_curve.csv")),
            "sample_id,mode,total_time_s,segment_time_s,voltage_v,segment_index,source_file,capacity_mah,"
            "specific_capacity_mah_g\n"
            "S1,charge,0,0,3,1,S1_CC_3P5V.bin,0.00000000e0,0.00000000e0\n"
            "S1,charge,450,450,3.25,1,S1_CC_3P5V.bin,6.25000000e-2,3.12500000e1\n"
            "S1,charge,900,900,3.5,1,S1_CC_3P5V.bin,1.25000000e-1,6.25000000e1\n"
            "S1,charge,1350,0,3.75,2,S1 x.bin,1.87500000e-1,9.37500000e1\n"
            "S1,charge,1800,450,4,2,S1 x.bin,2.50000000e-1,1.25000000e2\n");
  // A segment lasts (points − 1) × interval: 900 s for three points, 450 s for two. The step from
  // 900 to 1350 s belongs to neither, so the segment capacities add up to 0.1875 mAh although the
  // curve ends at 0.25 mAh. The missing target shows as an empty field.
  EXPECT_EQ(read_file(dir.str("out/run1_segments.csv")),
            "sample_id,mode,segment_index,source_file,target_voltage_v,start_voltage_v,end_voltage_v,point_count,"
            "duration_s,order,segment_capacity_mah,segment_specific_capacity_mah_g\n"
            "S1,charge,1,S1_CC_3P5V.bin,3.5,3,3.5,3,900,1,1.25000000e-1,6.25000000e1\n"
            "S1,charge,2,S1 x.bin,,3.75,4,2,450,2,6.25000000e-2,3.12500000e1\n");
  // The third chord, 3.5 to 3.75 V, crosses from one segment into the next. With a mass the slope
  // is 0.25 mAh/V / 0.002 g = 125 mAh/g/V.
  EXPECT_EQ(read_file(dir.str("out/run1_dqdv.csv")),
            "sample_id,mode,mid_voltage_v,dq_dv_mah_g_v\n"
            "S1,charge,3.125000,1.25000000e2\n"
            "S1,charge,3.375000,1.25000000e2\n"
            "S1,charge,3.625000,1.25000000e2\n"
            "S1,charge,3.875000,1.25000000e2\n");
}

TEST(CcExport, TextWithoutCurrentAndUnsafeNames) {
  TempDir dir;
  CCCurve c = two_segment_curve();
  c.sample_id = "S\"1";
  // The tab would split a column in the txt form, so it comes out there as a space; CSV keeps it
  // and quotes the field because of the comma.
  c.source_file[0] = "a,b\tc.bin";
  c.segments.push_back(segment("one,point.bin", {3.9}, 10, 4.0));  // one value: duration 0
  // Without a current: no capacities and no dQ/dV file.
  auto r = export_cc_curves(dir.str("t.txt"), {c}, "txt", std::nullopt, 2.0, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->size(), 2u);
  const std::string curve = read_file(dir.str("t_curve.txt"));
  // The two tabs before the line end are the empty capacity columns, which stay in place without a
  // current. The quote in the sample id is left bare, unlike in CSV.
  EXPECT_NE(curve.find("S\"1\tcharge\t0\t0\t3\t1\ta,b c.bin\t\t\n"), std::string::npos) << curve;

  // CSV quotes fields holding the separator or a quote, so the columns stay in place.
  r = export_cc_curves(dir.str("t.csv"), {c}, "csv", 1.0, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  // A current alone is enough for the dQ/dV file; mass and voltage step may both be absent.
  EXPECT_EQ(r->size(), 3u);
  EXPECT_NE(read_file(dir.str("t_curve.csv")).find("\"S\"\"1\",charge,0,0,3,1,\"a,b\tc.bin\",0.00000000e0,\n"),
            std::string::npos);
  // The third segment has no points in the per-point lists, yet it gets its row, since this table
  // is filled from the segments themselves. Its one potential is both start and end.
  EXPECT_NE(read_file(dir.str("t_segments.csv")).find("\"S\"\"1\",charge,3,\"one,point.bin\",4,3.9,3.9,1,0,3,0.00000000e0,\n"),
            std::string::npos);
  // The 37 characters end inside the last heading, before the point where dq_dv_mah_v and
  // dq_dv_mah_g_v part.
  EXPECT_EQ(read_file(dir.str("t_dqdv.csv")).substr(0, 37), "sample_id,mode,mid_voltage_v,dq_dv_ma");
}

TEST(CcExport, Refusals) {
  TempDir dir;
  EXPECT_EQ(export_cc_curves(dir.str("a.csv"), {}, "csv", 1.0, std::nullopt, std::nullopt).error(),
            "没有可导出的 CC 曲线数据。");
  // The format is checked after the folder has been made.
  EXPECT_EQ(export_cc_curves(dir.str("new/a.json"), {two_segment_curve()}, "json", 1.0, std::nullopt, std::nullopt)
                .error(),
            "Unsupported CC export format: json");
  EXPECT_TRUE(fs::is_directory(dir.str("new")));
  // A plain file sits where a parent folder is needed, so the folder cannot be made.
  std::ofstream(dir.str("file")) << "x";
  const auto blocked = export_cc_curves(dir.str("file/sub/a.csv"), {two_segment_curve()}, "csv", 1.0, std::nullopt,
                                        std::nullopt);
  ASSERT_FALSE(blocked.ok());
  // rfind from position 0 is a starts-with test; the system's reason after the colon is left open.
  EXPECT_EQ(blocked.error().rfind("无法创建导出目录 " + dir.str("file/sub") + ": ", 0), 0u) << blocked.error();

  // Lists of unequal length from the front end are refused before anything is written.
  for (int which = 0; which < 4; ++which) {
    // A fresh copy each round, so that one list alone is out of step: three are a point short and
    // the last a point too long.
    CCCurve c = two_segment_curve();
    if (which == 0) c.total_time_s.pop_back();
    if (which == 1) c.segment_time_s.pop_back();
    if (which == 2) c.segment_index.pop_back();
    if (which == 3) c.source_file.push_back("extra");
    for (const char* fmt : {"csv", "xlsx"}) {
      const auto r = export_cc_curves(dir.str("short/s.csv"), {c}, fmt, 1.0, std::nullopt, std::nullopt);
      ASSERT_FALSE(r.ok()) << which << fmt;
      EXPECT_NE(r.error().find("逐点数据长度不一致"), std::string::npos) << r.error();
    }
  }
  // Looks at the folder once, after all eight refused exports, four lists times two formats.
  EXPECT_TRUE(dir.listing("short").empty());
}

TEST(CcExport, FailedWriteLeavesNoTemporaryFile) {
  TempDir dir;
  fs::create_directories(dir.str("run_curve.csv"));  // a folder where the file should go
  const auto r = export_cc_curves(dir.str("run.csv"), {two_segment_curve()}, "csv", 1.0, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  // Neither a temporary file nor the segments and dQ/dV tables remain, so a failure on the curve
  // file leaves no partial set behind.
  EXPECT_EQ(dir.listing(""), (std::set<std::string>{"run_curve.csv"}));

  // An existing file is replaced whole.
  std::ofstream(dir.str("b_segments.csv")) << std::string(100000, 'x');
  ASSERT_TRUE(export_cc_curves(dir.str("b.csv"), {two_segment_curve()}, "csv", std::nullopt, std::nullopt, std::nullopt).ok());
  EXPECT_EQ(read_file(dir.str("b_segments.csv")).substr(0, 10), "sample_id,");
  // The old file had 100000 bytes; writing over its start without cutting it off would pass the
  // check above but not this one.
  EXPECT_LT(read_file(dir.str("b_segments.csv")).size(), 1000u);
}

// The workbook as openpyxl reads it: {sheet: [[cell, ...], ...]} plus "bold": per sheet, whether
// every header cell is bold.
json::Value read_workbook(const std::string& path) {
  const std::string script =
      "import json,sys,openpyxl\n"
      "wb=openpyxl.load_workbook(sys.argv[1])\n"
      "out={'sheets':wb.sheetnames,'bold':{}}\n"
      "for ws in wb.worksheets:\n"
      "  out[ws.title]=[[c.value for c in row] for row in ws.iter_rows()]\n"
      "  out['bold'][ws.title]=all(c.font.b for c in ws[1])\n"
      "print(json.dumps(out))\n";
  int status = 0;
  const std::string out = testing::run_python(script, {path}, &status);
  // EXPECT rather than ASSERT, because gtest's ASSERT returns without a value and this function
  // has one to return. On failure the caller gets an empty value and stops at its own is_object
  // check.
  EXPECT_EQ(status, 0) << out;
  auto v = json::parse(out);
  EXPECT_TRUE(v.ok()) << out;
  return v.ok() ? *v : json::Value{};
}

std::string cell_text(const json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_string()) return v.as_string();
  // Whole numbers come out with ".0", so an integer cell such as a segment index reads "1.0" in
  // the expected rows.
  return json::format_f64(v.as_double());
}

// row counts from 0 with the headings at 0. It is not checked against the sheet, so callers assert
// the number of rows first.
std::vector<std::string> row_text(const json::Value& sheet, std::size_t row) {
  std::vector<std::string> out;
  for (const json::Value& c : sheet.as_array()[row].as_array()) out.push_back(cell_text(c));
  return out;
}

TEST(CcExport, WorkbookReadByAnIndependentReader) {
  TempDir dir;
  // The ".dat" ending is replaced by ".xlsx", and the capitals in the format name make no
  // difference.
  const auto r = export_cc_curves(dir.str("out/run1.dat"), {two_segment_curve()}, "XLSX", 0.5, std::nullopt, 0.25);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, std::vector<std::string>{dir.str("out/run1.xlsx")});
  EXPECT_EQ(dir.listing("out"), std::set<std::string>{"run1.xlsx"});

  const json::Value book = read_workbook(dir.str("out/run1.xlsx"));
  ASSERT_TRUE(book.is_object());
  EXPECT_EQ(json::to_json(*book.find("sheets")), R"(["cc_curve","cc_segments","cc_dqdv"])");
  // Object keys come out sorted, which puts cc_dqdv before cc_segments; the sheet list above is an
  // array and keeps the workbook's order.
  EXPECT_EQ(json::to_json(*book.find("bold")), R"({"cc_curve":true,"cc_dqdv":true,"cc_segments":true})");
  const json::Value& curve = *book.find("cc_curve");
  ASSERT_EQ(curve.as_array().size(), 6u);
  EXPECT_EQ(row_text(curve, 0),
            (std::vector<std::string>{"sample_id", "mode", "total_time_s", "segment_time_s", "voltage_v",
                                      "segment_index", "source_file", "capacity_mah", "specific_capacity_mah_g"}));
  // Numbers unrounded; no mass, so the specific capacity stays empty.
  EXPECT_EQ(row_text(curve, 3), (std::vector<std::string>{"S1", "charge", "900.0", "900.0", "3.5", "1.0",
                                                          "S1_CC_3P5V.bin", "0.125", "null"}));
  const json::Value& segs = *book.find("cc_segments");
  ASSERT_EQ(segs.as_array().size(), 3u);
  EXPECT_EQ(row_text(segs, 2), (std::vector<std::string>{"S1", "charge", "2.0", "S1 x.bin", "null", "3.75", "4.0",
                                                         "2.0", "450.0", "2.0", "0.0625", "null"}));
  const json::Value& dqdv = *book.find("cc_dqdv");
  ASSERT_EQ(dqdv.as_array().size(), 5u);
  EXPECT_EQ(row_text(dqdv, 0), (std::vector<std::string>{"sample_id", "mode", "mid_voltage_v", "dq_dv_mah_v"}));
  // Without a mass the slope stays per volt, 0.0625 / 0.25 = 0.25, and the heading changes with
  // it. The midpoint is stored as a number, not as six-decimal text.
  EXPECT_EQ(row_text(dqdv, 1), (std::vector<std::string>{"S1", "charge", "3.125", "0.25"}));

  // Without a current there is no dQ/dV sheet; an .xlsx path is kept as it is.
  ASSERT_TRUE(export_cc_curves(dir.str("b.XLSX"), {two_segment_curve()}, "xlsx", std::nullopt, std::nullopt,
                               std::nullopt).ok());
  EXPECT_EQ(json::to_json(*read_workbook(dir.str("b.XLSX")).find("sheets")), R"(["cc_curve","cc_segments"])");
}

TEST(CcExport, WorkbookRefusesMoreRowsThanASheetHolds) {
  TempDir dir;
  CCCurve c;
  c.sample_id = "big";
  c.mode = "charge";
  const std::size_t n = 1048576;  // with the header one row too many
  // Every per-point list is filled to the same length, so the export gets past the length check
  // and reaches the row limit.
  c.voltage_v.assign(n, 3.0);
  c.total_time_s.assign(n, 0.0);
  c.segment_time_s.assign(n, 0.0);
  c.segment_index.assign(n, 1);
  c.source_file.assign(n, "a.bin");
  const auto r = export_cc_curves(dir.str("big.xlsx"), {c}, "xlsx", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "工作表 cc_curve 需要 1048577 行，超过 XLSX 的上限 1048576 行；请改用 CSV 或 TXT 格式导出，或减少导出的曲线。");
  EXPECT_TRUE(dir.listing("").empty());
}

}  // namespace
}  // namespace kelvora

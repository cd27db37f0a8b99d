// Test support: reads a workbook back with an independent reader (openpyxl under /usr/bin/python3)
// and gives its sheets and cells, so the tests check what a spreadsheet program would see; also a
// LibreOffice conversion check.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_files.h"

namespace kelvora::testing_xlsx {

// One cell as openpyxl reads it; rows and columns are zero-based.
struct Cell {
  std::string type;  // "n" number, "s" text, "b" boolean, "blank" styled empty cell
  nlohmann::json value;
  std::string number_format;  // "General" unless set
  bool bold = false;
  bool italic = false;

  double num() const { return value.is_number() ? value.get<double>() : std::nan(""); }
  std::string str() const { return value.is_string() ? value.get<std::string>() : std::string("<not text>"); }
};

struct Sheet {
  std::string name;
  std::map<std::pair<int, int>, Cell> cells;
  int max_row = -1;  // largest row index holding a cell
  int max_col = -1;

  const Cell* at(int row, int col) const {
    const auto it = cells.find({row, col});
    return it == cells.end() ? nullptr : &it->second;
  }
  // Text of a cell, "" when empty, "<number>" etc. when of another kind.
  std::string text(int row, int col) const {
    const Cell* c = at(row, col);
    if (c == nullptr || c->type == "blank") return "";
    return c->type == "s" ? c->str() : "<" + c->type + ">";
  }
  bool empty(int row, int col) const {
    const Cell* c = at(row, col);
    return c == nullptr || c->type == "blank";
  }
  std::vector<std::string> row_texts(int row, int n_cols) const {
    std::vector<std::string> out;
    for (int c = 0; c < n_cols; ++c) out.push_back(text(row, c));
    return out;
  }
};

struct Book {
  std::vector<Sheet> sheets;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Sheet& s : sheets) out.push_back(s.name);
    return out;
  }
  const Sheet& sheet(const std::string& name) const {
    for (const Sheet& s : sheets) {
      if (s.name == name) return s;
    }
    static const Sheet none;
    ADD_FAILURE() << "no sheet " << name;
    return none;
  }
};

inline const char* kReaderScript = R"PY(
import json, math, sys
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = []
for ws in wb.worksheets:
    cells = []
    for (r, c), cell in sorted(ws._cells.items()):
        v = cell.value
        bold = bool(cell.font is not None and cell.font.b)
        italic = bool(cell.font is not None and cell.font.i)
        if v is None:
            kind = "blank"
        elif isinstance(v, bool):
            kind = "b"
        elif isinstance(v, (int, float)):
            kind = "n"
            v = float(v)
            if not math.isfinite(v):
                v = str(v)
        else:
            kind = "s"
            v = str(v)
        cells.append([r - 1, c - 1, kind, v, cell.number_format, bold, italic])
    out.append({"name": ws.title, "cells": cells})
json.dump(out, sys.stdout)
)PY";

// Reads the workbook; a failure to open it is a test failure (and an empty book).
inline Book read_book(const std::filesystem::path& path) {
  int status = 0;
  const std::string text = testing::run_python(kReaderScript, {path.string()}, &status);
  Book book;
  if (status != 0) {
    ADD_FAILURE() << "openpyxl could not read " << path;
    return book;
  }
  for (const auto& s : nlohmann::json::parse(text)) {
    Sheet sheet;
    sheet.name = s["name"].get<std::string>();
    for (const auto& c : s["cells"]) {
      Cell cell{c[2].get<std::string>(), c[3], c[4].get<std::string>(), c[5].get<bool>(), c[6].get<bool>()};
      const int r = c[0].get<int>(), col = c[1].get<int>();
      sheet.max_row = std::max(sheet.max_row, r);
      sheet.max_col = std::max(sheet.max_col, col);
      sheet.cells.emplace(std::make_pair(r, col), std::move(cell));
    }
    book.sheets.push_back(std::move(sheet));
  }
  return book;
}

// True when LibreOffice converts the file to CSV without complaint; nullopt when it is not
// installed.
inline ::testing::AssertionResult libreoffice_converts(const std::filesystem::path& path, const std::filesystem::path& outdir) {
  // The set-up installs LibreOffice, so its absence is a failure of the machine, not a pass.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    return ::testing::AssertionFailure() << "soffice (LibreOffice) is not on PATH; scripts/setup.sh installs it";
  }
  int status = 0;
  // A user profile of its own: conversions running side by side must not share (and lock) one.
  const std::string profile = "-env:UserInstallation=file://" + (outdir / "lo-profile").string();
  const std::string output =
      testing::run_capture("soffice " + testing::shell_quote(profile) + " --headless --norestore --convert-to csv --outdir " +
                               testing::shell_quote(outdir.string()) + " " + testing::shell_quote(path.string()) + " 2>&1",
                           &status);
  const auto csv = outdir / (path.stem().string() + ".csv");
  if (status == 0 && std::filesystem::exists(csv)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "LibreOffice refused the workbook (exit " << status << "): " << output;
}

}  // namespace kelvora::testing_xlsx

"""Style presets and the drawing layer shared by the OriginPro bridge scripts.

Each export script is started by the program as

    python export_<kind>_origin.py --input PAYLOAD.json --output PROJECT.opju

It reads the payload, builds workbooks and graphs through `Project` and saves the project to
exactly the --output path (first under a "_py" sibling name, then renamed, so the output only
appears complete). Exit code 0 means the project was written; any failure ends the script with
a traceback on standard error, whose last line the program shows to the user.

Every call into `originpro` is made in this module: workbooks and sheets filled column by column
(`from_list`), graphs from the standard templates ("scatter", "line", "linesymb", "doubley") with
plots of worksheet columns (`add_plot`), axis settings as LabTalk statements sent to the layer,
and the final `save`. `originpro` itself is imported only when a project is built, so importing
the bridge modules (the program's import check) starts nothing.
"""

import argparse
import json
import math
import os
import sys
from dataclasses import dataclass

NAN = float("nan")

# ---------------------------------------------------------------------------------------------
# Style presets

# Okabe-Ito, ordered for contrast on white (the yellow last).
OKABE_ITO = ("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9", "#000000", "#F0E442")
# Nature Publishing Group palette.
NPG = ("#E64B35", "#4DBBD5", "#00A087", "#3C5488", "#F39B7F", "#8491B4", "#91D1C2", "#DC0000", "#7E6148", "#B09C85")
# Blues and reds of the classic look.
BLUE_RED = ("#1F4E9A", "#C0392B", "#2E86C1", "#E67E22", "#117A65", "#7D3C98", "#34495E", "#B7950B")

# Origin symbol shapes: 1 square, 2 circle, 3 up triangle, 4 down triangle, 5 diamond,
# 10 left triangle, 11 right triangle, 12 hexagon.
VARIED_SYMBOLS = (1, 2, 3, 4, 5, 10, 11, 12)


@dataclass(frozen=True)
class Style:
    key: str
    font: str
    bold: bool
    axis_width_pt: float
    frame: str  # "full": axes on all four sides; "open": bottom and left only
    ticks: str  # "in" or "out"
    palette: tuple
    symbols: tuple  # one shape per series, cycled
    line_width_pt: float
    symbol_size: float
    title_pt: int  # axis titles
    label_pt: int  # tick labels

    def color(self, index):
        return self.palette[index % len(self.palette)]

    def symbol(self, index):
        return self.symbols[index % len(self.symbols)]


PRESETS = {
    "acs_modern": Style("acs_modern", "Arial", True, 2.2, "full", "in", OKABE_ITO, VARIED_SYMBOLS, 2.0, 8, 22, 20),
    "nature_clean": Style("nature_clean", "Arial", False, 1.5, "open", "out", NPG, (2,), 1.5, 6, 18, 16),
    "classic_heavy": Style("classic_heavy", "Arial", True, 3.0, "full", "in", BLUE_RED, VARIED_SYMBOLS, 2.5, 9, 24, 22),
}
DEFAULT_PRESET = "classic_heavy"

# LabTalk codes of the axis tick direction (major and minor ticks together).
TICK_CODES = {"in": 5, "out": 10}


def resolve_style(preset, font=None):
    """The preset named by `preset` (the classic look for anything else), with `font` in place of
    its typeface when `font` is a non-blank text."""
    base = PRESETS.get(preset.strip() if isinstance(preset, str) else "", PRESETS[DEFAULT_PRESET])
    if isinstance(font, str) and font.strip():
        return Style(**{**base.__dict__, "font": font.strip()})
    return base


# ---------------------------------------------------------------------------------------------
# Payload values

def num(value):
    """A cell value: finite numbers as floats, everything else (null, text, NaN, infinities) NaN;
    booleans as 1 and 0."""
    if isinstance(value, bool):
        return 1.0 if value else 0.0
    if isinstance(value, (int, float)):
        v = float(value)
        return v if math.isfinite(v) else NAN
    return NAN


def finite(value):
    """The value as a float when it is a finite number, else None."""
    v = num(value)
    return None if math.isnan(v) or isinstance(value, bool) else v


def as_list(value):
    return value if isinstance(value, list) else []


def as_dict(value):
    return value if isinstance(value, dict) else {}


def num_list(value):
    return [num(v) for v in as_list(value)]


def text(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float) and not math.isfinite(value):
        return ""
    return str(value)


def same_length(*lists):
    """The lists cut to the length of the shortest."""
    n = min((len(x) for x in lists), default=0)
    return [list(x[:n]) for x in lists]


def finite_values(*lists):
    return [v for values in lists for v in values if isinstance(v, float) and math.isfinite(v)]


def equal_aspect_ranges(xs, ys, margin=0.05):
    """Axis ranges of equal span that hold every finite (x, y), with `margin` of the span on each
    side, for plots whose two axes share one unit (Nyquist). None without finite points."""
    fx, fy = finite_values(xs), finite_values(ys)
    if not fx or not fy:
        return None
    span = max(max(fx) - min(fx), max(fy) - min(fy))
    if span <= 0:
        span = max(abs(max(fx)), abs(max(fy)), 1.0)
    half = span * (0.5 + margin)
    cx = (max(fx) + min(fx)) / 2
    cy = (max(fy) + min(fy)) / 2
    return (cx - half, cx + half), (cy - half, cy + half)


SHEET_NAME_MAX = 31
_SHEET_FORBIDDEN = set(':*?/\\')
# Brackets delimit book and sheet names in range notation ("[Book1]Sheet1"); parentheses keep
# labels such as "cell_A [2]" readable.
_SHEET_BRACKETS = {"[": "(", "]": ")"}


def unique_sheet_name(name, used):
    """A sheet name from `name`: brackets turned into parentheses, other forbidden characters into
    "_", at most 31 characters, "Sheet" when blank, and made unique in `used` (case-insensitively)
    with " (2)", " (3)", …; the name is added to `used`."""
    base = "".join(_SHEET_BRACKETS.get(c, "_" if c in _SHEET_FORBIDDEN or ord(c) < 32 else c)
                   for c in text(name)).strip() or "Sheet"
    base = base[:SHEET_NAME_MAX]
    candidate, n = base, 1
    while candidate.lower() in used:
        n += 1
        suffix = " (%d)" % n
        candidate = base[: SHEET_NAME_MAX - len(suffix)] + suffix
    used.add(candidate.lower())
    return candidate


# ---------------------------------------------------------------------------------------------
# Worksheets

@dataclass
class Column:
    """One worksheet column: its long name, values, units, designation ("X", "Y", "E" for a Y
    error, "L" for labels) and whether it holds text."""

    name: str
    values: list
    units: str = ""
    axis: str = "Y"
    is_text: bool = False
    comment: str = ""

    def cells(self):
        if self.is_text:
            return [text(v) for v in self.values]
        return [num(v) for v in self.values]


def text_column(name, values, axis="L"):
    return Column(name, list(values), axis=axis, is_text=True)


def record_columns(rows, fields):
    """Columns of a table whose rows are objects. `fields` holds (key, name, units, kind) with
    kind "X", "Y", "E" or "text"; a row without the key gives an empty cell."""
    rows = [r for r in as_list(rows) if isinstance(r, dict)]
    out = []
    for key, name, units, kind in fields:
        values = [r.get(key) for r in rows]
        if kind == "text":
            out.append(Column(name, [text(v) if not isinstance(v, list) else ", ".join(text(x) for x in v) for v in values],
                              units, "L", True))
        else:
            out.append(Column(name, values, units, kind))
    return out


def summary_columns(pairs):
    """Two columns for a list of (quantity, value): numbers in "Value", texts in "Note"."""
    names, values, notes = [], [], []
    for name, value in pairs:
        names.append(name)
        if isinstance(value, (int, float)) and not isinstance(value, bool):
            values.append(value)
            notes.append("")
        else:
            values.append(None)
            notes.append(text(value) if not isinstance(value, list) else ", ".join(text(x) for x in value))
    return [text_column("Quantity", names), Column("Value", values), text_column("Note", notes, axis="")]


class SheetRef:
    """A filled worksheet and the positions of its columns by long name."""

    def __init__(self, wks, columns):
        self.wks = wks
        self.names = [c.name for c in columns]
        self.lengths = {c.name: len(c.values) for c in columns}

    def col(self, name):
        try:
            return self.names.index(name)
        except ValueError:
            raise KeyError("no column %r in sheet %r" % (name, self.wks.name)) from None

    def has_points(self, x, y):
        return self.lengths.get(x, 0) > 0 and self.lengths.get(y, 0) > 0


# ---------------------------------------------------------------------------------------------
# Project: workbooks and graphs

class Graph:
    """One graph page. Plots take their colour and symbol from the series index (the order in
    which they are added, unless given)."""

    def __init__(self, project, page, name):
        self.project = project
        self.page = page
        self.name = name
        self.next_series = 0

    @property
    def style(self):
        return self.project.style

    def plot(self, ref, x, y, kind="s", layer=0, series=None, hollow=False):
        """Plots column `y` against column `x` of a sheet: kind "s" scatter, "l" line, "y" line
        with symbols. None when either column is empty."""
        if not ref.has_points(x, y):
            return None
        if series is None:
            series = self.next_series
            self.next_series += 1
        gl = self.page[layer]
        plot = gl.add_plot(ref.wks, coly=ref.col(y), colx=ref.col(x), type=kind)
        style = self.style
        plot.color = style.color(series)
        if kind in ("s", "y"):
            plot.symbol_kind = style.symbol(series)
            plot.symbol_size = style.symbol_size
            plot.symbol_interior = 1 if hollow else 0  # 1: open symbol
        if kind in ("l", "y"):
            plot.set_cmd("-w %d" % round(style.line_width_pt * 500))  # width in 1/500 pt
        return plot

    def axes(self, x_title, y_title, layer=0, x_log=False, y_log=False, y_reverse=False, x_range=None,
             y_range=None, legend=True):
        """Titles, scales and ranges of a layer, drawn in the project's style."""
        gl = self.page[layer]
        gl.rescale()
        gl.axis("x").title = x_title
        gl.axis("y").title = y_title
        style = self.style
        statements = [
            "layer.x.type=%d" % (2 if x_log else 0),  # 2: log10
            "layer.y.type=%d" % (2 if y_log else 0),
        ]
        if y_reverse:
            statements.append("layer.y.reverse=1")
        for axis, bounds in (("x", x_range), ("y", y_range)):
            if bounds is not None:
                statements.append("layer.%s.from=%.10g" % (axis, bounds[0]))
                statements.append("layer.%s.to=%.10g" % (axis, bounds[1]))
        both = 3 if style.frame == "full" else 1  # 3: bottom+top / left+right, 1: bottom / left
        bold = 1 if style.bold else 0
        for axis in ("x", "y"):
            statements += [
                "layer.%s.showAxes=%d" % (axis, both),
                "layer.%s.thickness=%g" % (axis, style.axis_width_pt),
                "layer.%s.ticks=%d" % (axis, TICK_CODES[style.ticks]),
                "layer.%s.label.pt=%d" % (axis, style.label_pt),
                "layer.%s.label.font=font(%s)" % (axis, style.font),
                "layer.%s.label.bold=%d" % (axis, bold),
            ]
        title_objects = ("xb", "yl") if layer == 0 else ("xb", "yr")
        for obj in title_objects:
            statements += ["%s.fsize=%d" % (obj, style.title_pt), "%s.font=font(%s)" % (obj, style.font),
                           "%s.bold=%d" % (obj, bold)]
        gl.lt_exec(";".join(statements) + ";")
        if legend:
            gl.lt_exec("legend -r;")


class Project:
    """The workbooks and graphs of one export, drawn in one style."""

    def __init__(self, op, style):
        self.op = op
        self.style = style
        self._books = {}
        self.sheets = []  # (book, sheet) in creation order
        self.graphs = []  # graph names in creation order

    def sheet(self, book, name, columns):
        """A new sheet in workbook `book` (created on first use) holding `columns` in order."""
        entry = self._books.get(book)
        if entry is None:
            wb = self.op.new_book("w", lname=book)
            entry = self._books[book] = {"book": wb, "used": set(), "first_free": True}
        safe = unique_sheet_name(name, entry["used"])
        if entry["first_free"]:
            wks = entry["book"][0]
            wks.name = safe
            entry["first_free"] = False
        else:
            wks = entry["book"].add_sheet(safe)
        for i, column in enumerate(columns):
            wks.from_list(i, column.cells(), lname=column.name, units=column.units, comments=column.comment,
                          axis=column.axis)
        self.sheets.append((book, safe))
        return SheetRef(wks, columns)

    def graph(self, name, template="scatter"):
        page = self.op.new_graph(template=template, lname=name)
        self.graphs.append(name)
        return Graph(self, page, name)

    def is_empty(self):
        return not self.sheets


# ---------------------------------------------------------------------------------------------
# Command line

def load_payload(path):
    with open(path, "r", encoding="utf-8") as f:
        return json.load(f)


def staged_sibling(output):
    """The name the project is saved under before it is renamed to `output`: the output's name
    with "_py" before its extension."""
    stem, ext = os.path.splitext(output)
    return stem + "_py" + ext


def import_originpro():
    import originpro  # noqa: PLC0415 (imported late: the import check must not start OriginPro)

    return originpro


def save_project(op, output):
    output = os.path.abspath(output)
    sibling = staged_sibling(output)
    if os.path.exists(sibling):
        os.remove(sibling)
    if not op.save(sibling) or not os.path.isfile(sibling):
        raise RuntimeError("OriginPro 未能保存工程文件: %s" % sibling)
    os.replace(sibling, output)
    return output


def main(build, argv=None, description=""):
    """Runs one export: reads --input, builds with `build(op, payload) -> Project`, saves to
    --output. OriginPro is released whatever happens."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--input", required=True, help="payload JSON file")
    parser.add_argument("--output", required=True, help="project file to write")
    args = parser.parse_args(argv)
    payload = load_payload(args.input)
    op = import_originpro()
    try:
        op.set_show(False)
        project = build(op, payload)
        if project.is_empty():
            raise ValueError("导出数据中没有可写入 Origin 工程的内容")
        path = save_project(op, args.output)
    finally:
        try:
            op.exit()
        except Exception:  # OriginPro may already be gone; the outcome above decides
            pass
    sys.stdout.write("saved %s: %d sheets, %d graphs\n" % (path, len(project.sheets), len(project.graphs)))
    return 0

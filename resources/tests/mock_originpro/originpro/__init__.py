"""A stand-in for the `originpro` calls the bridge scripts make, for tests on machines without
OriginPro. It keeps what a script builds (workbooks, sheets, columns, graphs, layers, plots, the
LabTalk lines sent to layers) in memory, refuses calls a real project would refuse (a plot of a
column that does not exist, X and Y of different lengths, an unknown template or plot type), and
`save` writes a JSON description of the project to the given path.

Tests read `STATE` (reset with `reset()`); `project_description()` is what `save` writes.
"""
import json
import os

TEMPLATES = {"scatter": 1, "line": 1, "linesymb": 1, "doubley": 2}
PLOT_TYPES = {"s", "l", "y"}
DESIGNATIONS = {"X", "Y", "Z", "E", "L", "N", ""}


class MockError(Exception):
    pass


class _State:
    def __init__(self):
        self.books = []
        self.graphs = []
        self.saved = []
        self.shown = None
        self.exited = 0
        self.fail_save = False


STATE = _State()


def reset():
    global STATE
    STATE = _State()
    return STATE


class Column:
    def __init__(self, index, data, lname, units, comments, axis):
        self.index = index
        self.data = list(data)
        self.lname = lname
        self.units = units
        self.comments = comments
        self.axis = axis

    def numeric(self):
        return all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in self.data)


class WSheet:
    def __init__(self, book, name):
        self.book = book
        self._name = name
        self.columns = []

    @property
    def name(self):
        return self._name

    @name.setter
    def name(self, value):
        if not isinstance(value, str) or not value:
            raise MockError("sheet name must be a non-empty text")
        if any(s is not self and s.name == value for s in self.book.sheets):
            raise MockError("sheet name %r used twice in book %r" % (value, self.book.lname))
        self._name = value

    def from_list(self, col, data, lname="", units="", comments="", axis="", start=0):
        if start != 0:
            raise MockError("start other than 0 is not used")
        if not isinstance(col, int) or col < 0 or col > len(self.columns):
            raise MockError("column %r out of order in sheet %r" % (col, self.name))
        if axis not in DESIGNATIONS:
            raise MockError("unknown designation %r" % axis)
        for v in data:
            if v is not None and not isinstance(v, (int, float, str)):
                raise MockError("cell of type %s" % type(v).__name__)
            if v is None:
                raise MockError("None cell: missing values are written as NaN")
        column = Column(col, data, lname, units, comments, axis)
        if col == len(self.columns):
            self.columns.append(column)
        else:
            self.columns[col] = column

    @property
    def cols(self):
        return len(self.columns)

    def lt_exec(self, cmd):
        self.book.labtalk.append(cmd)


class WBook:
    def __init__(self, lname):
        self.lname = lname
        self.sheets = [WSheet(self, "Sheet1")]
        self.labtalk = []

    def __getitem__(self, index):
        return self.sheets[index]

    def __len__(self):
        return len(self.sheets)

    def add_sheet(self, name="", active=True):
        sheet = WSheet(self, "Sheet%d" % (len(self.sheets) + 1))
        self.sheets.append(sheet)
        if name:
            sheet.name = name
        return sheet


class Axis:
    def __init__(self, name):
        self.name = name
        self.title = ""


class Plot:
    def __init__(self, layer, sheet, colx, coly, kind):
        self.layer = layer
        self.sheet = sheet
        self.colx = colx
        self.coly = coly
        self.kind = kind
        self.color = None
        self.symbol_kind = None
        self.symbol_size = None
        self.symbol_interior = None
        self.commands = []

    def set_cmd(self, *args):
        self.commands.append(" ".join(str(a) for a in args))


class GLayer:
    def __init__(self, page, index):
        self.page = page
        self.index = index
        self.plots = []
        self.axes = {"x": Axis("x"), "y": Axis("y")}
        self.labtalk = []
        self.rescaled = False

    def add_plot(self, obj, coly="", colx="", colz="", type="", colyerr="", colxerr=""):
        if not isinstance(obj, WSheet):
            raise MockError("plots are made from worksheets")
        if type not in PLOT_TYPES:
            raise MockError("unknown plot type %r" % (type,))
        for c in (colx, coly):
            if not isinstance(c, int) or not 0 <= c < obj.cols:
                raise MockError("column %r is not in sheet %r (%d columns)" % (c, obj.name, obj.cols))
        x, y = obj.columns[colx], obj.columns[coly]
        if not (x.numeric() and y.numeric()):
            raise MockError("plot of a text column in sheet %r" % obj.name)
        if len(x.data) != len(y.data):
            raise MockError("X (%d) and Y (%d) differ in length in sheet %r" % (len(x.data), len(y.data), obj.name))
        plot = Plot(self, obj, colx, coly, type)
        self.plots.append(plot)
        return plot

    def axis(self, name):
        if name not in self.axes:
            raise MockError("unknown axis %r" % name)
        return self.axes[name]

    def rescale(self, type=""):
        self.rescaled = True

    def lt_exec(self, cmd):
        if not isinstance(cmd, str) or not cmd.strip():
            raise MockError("empty LabTalk")
        self.labtalk.append(cmd)

    # Values the tests ask about, read back from the LabTalk sent to the layer.
    def labtalk_value(self, name):
        value = None
        for line in self.labtalk:
            for statement in line.split(";"):
                key, sep, rest = statement.partition("=")
                if sep and key.strip() == name:
                    value = rest.strip()
        return value


class GPage:
    def __init__(self, lname, template):
        self.lname = lname
        self.template = template
        self.layers = [GLayer(self, i) for i in range(TEMPLATES[template])]

    def __getitem__(self, index):
        return self.layers[index]

    def __len__(self):
        return len(self.layers)


def set_show(show=True):
    STATE.shown = bool(show)


def new_book(type="w", lname="", template="", hidden=False):
    if type != "w":
        raise MockError("only worksheets are used")
    book = WBook(lname)
    STATE.books.append(book)
    return book


def new_graph(template="", lname="", hidden=False):
    if template not in TEMPLATES:
        raise MockError("unknown graph template %r" % (template,))
    page = GPage(lname, template)
    STATE.graphs.append(page)
    return page


def lt_exec(cmd):
    pass


def project_description():
    return {
        "books": [
            {
                "name": b.lname,
                "sheets": [
                    {
                        "name": s.name,
                        "columns": [
                            {"name": c.lname, "units": c.units, "axis": c.axis, "rows": len(c.data)} for c in s.columns
                        ],
                    }
                    for s in b.sheets
                ],
            }
            for b in STATE.books
        ],
        "graphs": [
            {
                "name": g.lname,
                "template": g.template,
                "layers": [
                    {
                        "x_title": l.axes["x"].title,
                        "y_title": l.axes["y"].title,
                        "plots": [{"sheet": p.sheet.name, "x": p.colx, "y": p.coly, "type": p.kind} for p in l.plots],
                        "labtalk": l.labtalk,
                    }
                    for l in g.layers
                ],
            }
            for g in STATE.graphs
        ],
    }


def save(path):
    if STATE.fail_save:
        return False
    with open(path, "w", encoding="utf-8") as f:
        json.dump(project_description(), f, ensure_ascii=False)
    STATE.saved.append(os.path.abspath(path))
    return True


def exit():
    STATE.exited += 1

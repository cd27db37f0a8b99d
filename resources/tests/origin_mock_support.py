"""Shared set-up of the bridge script tests: the bridge folder and the `originpro` stand-in on the
module path, a build run against a fresh stand-in, and look-ups into what it recorded."""

import json
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BRIDGE_DIR = os.path.normpath(os.path.join(HERE, "..", "origin_bridge"))
MOCK_DIR = os.path.join(HERE, "mock_originpro")

for path in (MOCK_DIR, BRIDGE_DIR):
    if path not in sys.path:
        sys.path.insert(0, path)

import originpro  # noqa: E402  (the stand-in, found first on the path)

assert os.path.dirname(os.path.dirname(os.path.abspath(originpro.__file__))) == MOCK_DIR, originpro.__file__


def build(module, payload):
    """Runs `module.build` on a fresh stand-in; the stand-in's state and the project."""
    state = originpro.reset()
    project = module.build(originpro, json.loads(json.dumps(payload)))
    return state, project


def book(state, name):
    found = [b for b in state.books if b.lname == name]
    if len(found) != 1:
        raise AssertionError("workbook %r found %d times; books: %s" % (name, len(found), [b.lname for b in state.books]))
    return found[0]


def book_names(state):
    return [b.lname for b in state.books]


def sheet(state, book_name, sheet_name):
    b = book(state, book_name)
    found = [s for s in b.sheets if s.name == sheet_name]
    if not found:
        raise AssertionError("no sheet %r in %r: %s" % (sheet_name, book_name, [s.name for s in b.sheets]))
    return found[0]


def sheet_names(state, book_name):
    return [s.name for s in book(state, book_name).sheets]


def column(wks, name):
    found = [c for c in wks.columns if c.lname == name]
    if len(found) != 1:
        raise AssertionError("column %r found %d times in %r: %s" % (name, len(found), wks.name,
                                                                     [c.lname for c in wks.columns]))
    return found[0]


def graph(state, name):
    found = [g for g in state.graphs if g.lname == name]
    if len(found) != 1:
        raise AssertionError("graph %r found %d times; graphs: %s" % (name, len(found), graph_names(state)))
    return found[0]


def graph_names(state):
    return [g.lname for g in state.graphs]


def plotted(layer):
    """(sheet name, x column name, y column name, type) of each plot of a layer."""
    return [(p.sheet.name, p.sheet.columns[p.colx].lname, p.sheet.columns[p.coly].lname, p.kind) for p in layer.plots]


def same_numbers(a, b, rel=1e-12):
    """Lists equal element by element, NaN matching NaN."""
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if isinstance(x, float) and isinstance(y, float) and math.isnan(x) and math.isnan(y):
            continue
        if not math.isclose(x, y, rel_tol=rel, abs_tol=1e-300):
            return False
    return True

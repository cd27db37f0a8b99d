"""Shared layer of the bridge scripts: presets, cell values, sheet names, equal axes, and the
command-line contract (project written to exactly --output, failures as a non-zero exit with a
readable last line)."""

import contextlib
import io
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

from tests.origin_mock_support import BRIDGE_DIR, MOCK_DIR, originpro

import origin_styles as S


class PresetTests(unittest.TestCase):
    def test_presets_and_fallback(self):
        cases = [
            (("acs_modern", None), ("acs_modern", "Arial", 2.2, "full")),
            (("nature_clean", "Helvetica"), ("nature_clean", "Helvetica", 1.5, "open")),
            ((" classic_heavy ", "  "), ("classic_heavy", "Arial", 3.0, "full")),
            (("unknown", "Times New Roman"), ("classic_heavy", "Times New Roman", 3.0, "full")),
            ((None, None), ("classic_heavy", "Arial", 3.0, "full")),
            ((42, 7), ("classic_heavy", "Arial", 3.0, "full")),
        ]
        for args, (key, font, width, frame) in cases:
            with self.subTest(args=args):
                style = S.resolve_style(*args)
                self.assertEqual((style.key, style.font, style.axis_width_pt, style.frame), (key, font, width, frame))

    def test_series_cycle_through_colours_and_symbols(self):
        style = S.resolve_style("acs_modern")
        self.assertEqual(style.color(0), style.color(len(style.palette)))
        self.assertNotEqual(style.color(0), style.color(1))
        self.assertNotEqual(style.symbol(0), style.symbol(1))


class ValueTests(unittest.TestCase):
    def test_cell_values(self):
        cases = [(1, 1.0), (2.5, 2.5), (None, math.nan), ("3", math.nan), (float("inf"), math.nan),
                 (True, 1.0), (False, 0.0), ([1], math.nan)]
        for raw, expected in cases:
            with self.subTest(raw=raw):
                got = S.num(raw)
                self.assertTrue(math.isnan(got) if math.isnan(expected) else got == expected, got)

    def test_sheet_names_are_safe_short_and_unique(self):
        used = set()
        names = [S.unique_sheet_name(n, used) for n in
                 ["SOC50", "soc50", "a/b:c*d?[e]", "", "x" * 40, "x" * 40, "SOC50"]]
        self.assertEqual(names[:4], ["SOC50", "soc50 (2)", "a_b_c_d_(e)", "Sheet"])
        self.assertEqual(names[4], "x" * 31)
        self.assertEqual(names[5], "x" * 27 + " (2)")
        self.assertEqual(names[6], "SOC50 (3)")
        self.assertTrue(all(len(n) <= 31 for n in names))

    def test_equal_aspect_ranges_hold_every_point_with_equal_spans(self):
        xs = [10.0, 50.0, math.nan, 30.0]
        ys = [0.0, 5.0, 2.0]
        (x0, x1), (y0, y1) = S.equal_aspect_ranges(xs, ys)
        self.assertAlmostEqual(x1 - x0, y1 - y0)
        self.assertAlmostEqual(x1 - x0, 40.0 * 1.1)
        self.assertTrue(x0 < 10 and x1 > 50 and y0 < 0 and y1 > 5)
        self.assertIsNone(S.equal_aspect_ranges([math.nan], [1.0]))

    def test_record_columns_tolerate_missing_keys_and_non_objects(self):
        cols = S.record_columns([{"a": 1, "t": ["x", "y"]}, None, {"b": 2}],
                                [("a", "A", "", "X"), ("t", "T", "", "text")])
        self.assertEqual(len(cols[0].values), 2)
        self.assertTrue(math.isnan(cols[0].cells()[1]))
        self.assertEqual(cols[1].cells(), ["x, y", ""])


class MainTests(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.input = os.path.join(self.dir.name, "payload.json")
        self.output = os.path.join(self.dir.name, "__vqxtmp_1_2_3.opju")

    def write_payload(self, payload):
        with open(self.input, "w", encoding="utf-8") as f:
            json.dump(payload, f)

    @staticmethod
    def one_sheet(op, payload):
        project = S.Project(op, S.resolve_style(payload.get("style_preset")))
        project.sheet("Book", "Data", [S.Column("x", [1, 2], axis="X")])
        return project

    def test_project_is_saved_through_its_sibling_and_origin_released(self):
        originpro.reset()
        self.write_payload({"style_preset": "nature_clean"})
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertEqual(S.main(self.one_sheet, ["--input", self.input, "--output", self.output]), 0)
        self.assertIn("1 sheets", out.getvalue())
        self.assertTrue(os.path.isfile(self.output))
        self.assertFalse(os.path.exists(S.staged_sibling(self.output)))
        self.assertEqual(originpro.STATE.saved, [os.path.abspath(S.staged_sibling(self.output))])
        self.assertEqual(originpro.STATE.exited, 1)
        self.assertFalse(originpro.STATE.shown)

    def test_failures_leave_no_project_and_still_release_origin(self):
        def broken(op, payload):
            raise RuntimeError("COM error 0x80080005")

        for build, setup, error in [
            (broken, lambda: None, RuntimeError),
            (self.one_sheet, lambda: setattr(originpro.STATE, "fail_save", True), RuntimeError),
            (lambda op, p: S.Project(op, S.resolve_style(None)), lambda: None, ValueError),
        ]:
            with self.subTest(error=error, build=build):
                originpro.reset()
                setup()
                self.write_payload({})
                with self.assertRaises(error):
                    S.main(build, ["--input", self.input, "--output", self.output])
                self.assertFalse(os.path.exists(self.output))
                self.assertEqual(originpro.STATE.exited, 1)

    def run_script(self, script, payload):
        self.write_payload(payload)
        env = dict(os.environ, PYTHONPATH=MOCK_DIR, PYTHONDONTWRITEBYTECODE="1")
        return subprocess.run([sys.executable, os.path.join(BRIDGE_DIR, script), "--input", self.input,
                               "--output", self.output], env=env, capture_output=True, text=True, timeout=60)

    def test_scripts_as_the_program_starts_them(self):
        ok = self.run_script("export_kinetics_origin.py",
                             {"scope": "cc", "cc": {"current_ma": 1, "curves": [{"total_time_s": [0, 1],
                                                                                 "voltage_v": [3.0, 3.1]}]}})
        self.assertEqual(ok.returncode, 0, ok.stderr)
        with open(self.output, encoding="utf-8") as f:
            self.assertIn("CC_Voltage_Time", [g["name"] for g in json.load(f)["graphs"]])
        os.remove(self.output)

        bad = self.run_script("export_pulse_origin.py", [1, 2])
        self.assertEqual(bad.returncode, 1)
        self.assertEqual(bad.stderr.strip().splitlines()[-1], "ValueError: GITT/DCR 导出数据格式无效：应为 JSON 对象")
        self.assertFalse(os.path.exists(self.output))


if __name__ == "__main__":
    unittest.main()

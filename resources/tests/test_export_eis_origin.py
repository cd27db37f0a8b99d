"""The EIS bridge script against the `originpro` stand-in: data sheets with modulus and phase,
fit curves and parameters, the DRT sheet and the Nyquist, Bode and DRT graphs."""

import cmath
import math
import unittest

from tests.origin_mock_support import build, book_names, column, graph, graph_names, plotted, same_numbers, sheet, sheet_names

import export_eis_origin as E


def rc_entry(label, rs, r, c, fit=None, freqs=None):
    """Rs + (R ∥ C): Z = Rs + R / (1 + jωRC), with Z'' signed as the payload carries it."""
    freqs = freqs or [10 ** (4 - k / 2) for k in range(13)]
    z = [rs + r / (1 + 1j * 2 * math.pi * f * r * c) for f in freqs]
    return {"label": label, "file_name": label + ".txt", "freq_hz": freqs,
            "z_real_ohm": [v.real for v in z], "z_imag_ohm": [v.imag for v in z], "fit": fit}, z


def fit_of(z, status="ok"):
    return {"model_key": "randles", "model_label": "Rs-(R|C)", "status": status,
            "parameters": {"Rs": 5.0, "R_ct": 20.0}, "statistics": {"chi2_reduced": 1e-4, "n_obs": 26},
            "predicted_real_ohm": [v.real for v in z], "predicted_imag_ohm": [v.imag for v in z],
            "confidence_intervals": {"Rs": [4.5, 5.5], "R_ct": [19.0, 21.5]},
            "diagnosis_explanation": "拟合良好"}


class EisProjectTests(unittest.TestCase):
    def setUp(self):
        a, self.za = rc_entry("SOC50", 5, 20, 1e-4)
        a["fit"] = fit_of(self.za)
        b, self.zb = rc_entry("SOC20", 5, 40, 1e-4)
        b["z_imag_ohm"][3] = None  # a point the program sent as null
        c, self.zc = rc_entry("SOC50", 2, 10, 1e-3)  # the same label again
        c["fit"] = fit_of(self.zc, status="failed")
        grid = [-5 + 0.5 * k for k in range(11)]
        self.payload = {
            "spectra": [a, b, c],
            "drt": [{"file_label": "SOC50", "log10_tau": grid, "gamma_ohm": [1.0] * 11},
                    {"file_label": "SOC20", "log10_tau": grid, "gamma_ohm": [None, None] + [2.0] * 9}],
            "plot_font": "Times New Roman", "style_preset": "nature_clean",
        }
        self.state, self.project = build(E, self.payload)

    def test_workbooks_and_graphs(self):
        self.assertEqual(book_names(self.state), ["EIS_Data", "EIS_Fit", "DRT"])
        self.assertEqual(sheet_names(self.state, "EIS_Data"), ["SOC50", "SOC20", "SOC50 (2)"])
        self.assertEqual(sheet_names(self.state, "EIS_Fit"), ["Parameters", "Statistics"])
        self.assertEqual(graph_names(self.state), ["Nyquist", "Bode", "DRT"])

    def test_modulus_and_phase_match_the_impedance(self):
        wks = sheet(self.state, "EIS_Data", "SOC50")
        self.assertTrue(same_numbers(column(wks, "|Z|").data, [abs(v) for v in self.za], rel=1e-12))
        self.assertTrue(same_numbers(column(wks, "-Phase").data, [-math.degrees(cmath.phase(v)) for v in self.za]))
        self.assertTrue(same_numbers(column(wks, "-Z''").data, [-v.imag for v in self.za]))
        self.assertEqual(column(wks, "Freq").axis, "X")
        self.assertEqual(column(wks, "|Z|").units, "Ω")
        # The null point stays a missing value, in Z'' and in what is derived from it.
        other = sheet(self.state, "EIS_Data", "SOC20")
        for name in ("-Z''", "|Z|", "-Phase"):
            self.assertTrue(math.isnan(column(other, name).data[3]), name)

    def test_fit_curves_only_for_fits_that_did_not_fail(self):
        fitted = sheet(self.state, "EIS_Data", "SOC50")
        self.assertTrue(same_numbers(column(fitted, "-Z'' fit").data, [-v.imag for v in self.za]))
        for name in ("SOC20", "SOC50 (2)"):
            self.assertNotIn("Z' fit", [c.lname for c in sheet(self.state, "EIS_Data", name).columns])

    def test_parameter_table_with_interval_half_widths(self):
        wks = sheet(self.state, "EIS_Fit", "Parameters")
        self.assertEqual(column(wks, "Spectrum").data, ["SOC50", "SOC20", "SOC50"])
        self.assertEqual(column(wks, "Status").data, ["ok", "未拟合", "failed"])
        self.assertEqual(column(wks, "R_ct").data[0], 20.0)
        self.assertEqual(column(wks, "R_ct ±95%").data[0], 1.25)
        self.assertEqual(column(wks, "R_ct ±95%").axis, "E")
        self.assertEqual(column(wks, "Rs ±95%").data[0], 0.5)
        # A failed fit's parameters are not shown as results.
        self.assertTrue(math.isnan(column(wks, "Rs").data[2]))
        self.assertEqual(column(sheet(self.state, "EIS_Fit", "Statistics"), "n_obs").data[0], 26.0)

    def test_nyquist_has_equal_axes_and_a_fit_line_per_fitted_spectrum(self):
        layer = graph(self.state, "Nyquist")[0]
        self.assertEqual(plotted(layer), [("SOC50", "Z'", "-Z''", "s"), ("SOC50", "Z' fit", "-Z'' fit", "l"),
                                          ("SOC20", "Z'", "-Z''", "s"), ("SOC50 (2)", "Z'", "-Z''", "s")])
        span_x = float(layer.labtalk_value("layer.x.to")) - float(layer.labtalk_value("layer.x.from"))
        span_y = float(layer.labtalk_value("layer.y.to")) - float(layer.labtalk_value("layer.y.from"))
        self.assertAlmostEqual(span_x, span_y, places=6)
        self.assertLessEqual(float(layer.labtalk_value("layer.x.from")), 2.0)
        self.assertGreaterEqual(float(layer.labtalk_value("layer.x.to")), 45.0)
        # The same colour for a spectrum's points and its fit, another for the next spectrum.
        self.assertEqual(layer.plots[0].color, layer.plots[1].color)
        self.assertNotEqual(layer.plots[0].color, layer.plots[2].color)

    def test_bode_log_axes_and_style(self):
        page = graph(self.state, "Bode")
        self.assertEqual(page.template, "doubley")
        modulus, phase = page[0], page[1]
        self.assertEqual((modulus.labtalk_value("layer.x.type"), modulus.labtalk_value("layer.y.type")), ("2", "2"))
        self.assertEqual((phase.labtalk_value("layer.x.type"), phase.labtalk_value("layer.y.type")), ("2", "0"))
        self.assertEqual([p[2] for p in plotted(phase)], ["-Phase", "-Phase fit", "-Phase", "-Phase"])
        self.assertEqual(modulus.axis("y").title, "|Z| (Ω)")
        # nature_clean: open frame, outward ticks, the requested typeface.
        self.assertEqual(modulus.labtalk_value("layer.x.showAxes"), "1")
        self.assertEqual(modulus.labtalk_value("layer.x.label.font"), "font(Times New Roman)")

    def test_drt_on_tau_with_gaps_kept(self):
        wks = sheet(self.state, "DRT", "DRT")
        self.assertTrue(same_numbers(column(wks, "τ").data, [10 ** (-5 + 0.5 * k) for k in range(11)]))
        gamma = column(wks, "γ SOC20").data
        self.assertTrue(math.isnan(gamma[0]) and math.isnan(gamma[1]) and gamma[2] == 2.0)
        layer = graph(self.state, "DRT")[0]
        self.assertEqual([p[2] for p in plotted(layer)], ["γ SOC50", "γ SOC20"])
        self.assertEqual(layer.labtalk_value("layer.x.type"), "2")


class EisEdgeTests(unittest.TestCase):
    def test_without_drt_or_fits(self):
        entry, _ = rc_entry("a", 1, 2, 1e-3)
        state, _ = build(E, {"spectra": [entry], "drt": []})
        self.assertEqual(book_names(state), ["EIS_Data"])
        self.assertEqual(graph_names(state), ["Nyquist", "Bode"])
        # Default look: the classic preset with its full frame.
        self.assertEqual(graph(state, "Nyquist")[0].labtalk_value("layer.x.showAxes"), "3")

    def test_no_spectra_is_refused(self):
        with self.assertRaises(ValueError):
            build(E, {"spectra": [], "drt": []})


if __name__ == "__main__":
    unittest.main()

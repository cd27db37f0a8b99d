"""The pulse bridge script against the `originpro` stand-in: GITT traces, pulse responses, √τ
fits and diffusivities; DCR traces and resistances; scopes, axis modes and refusals."""

import math
import unittest

from tests.origin_mock_support import build, book_names, column, graph, graph_names, plotted, same_numbers, sheet

import export_pulse_origin as P

NAN = float("nan")


def gitt_lithium():
    return {
        "label": "cell_A", "file_name": "cell_A.ndax", "time_min": [0, 1, 2, 3], "voltage_v": [3.7, 3.8, 3.75, 3.76],
        "pulse_order": 2, "pulse_start_time_min": 10.0, "pulse_delta_es_v": 0.01, "pulse_delta_et_v": 0.03,
        "pulse_response": {"pre_rest_time_min": [9, 9.5], "pre_rest_voltage_v": [3.70, 3.70],
                           "pulse_time_min": [10, 10.5, 11], "pulse_voltage_v": [3.72, 3.73, 3.74],
                           "post_rest_time_min": [11.5, 12], "post_rest_voltage_v": [3.715, 3.71]},
        "tau_sqrt_s": [1, 2, 3], "tau_voltage_v": [3.72, 3.73, 3.74],
        "tau_fit_sqrt_s": [1, 3], "tau_fit_voltage_v": [3.72, 3.74], "tau_fit_slope": 0.01,
        "tau_fit_intercept": 3.71, "tau_fit_r2": 0.99, "tau_fit_window_label": "1–9 s",
        "mobile_ion": "Li+",
        "median_voltage_v": [3.7, 3.8, None], "d_li_cm2_s": [1e-10, 2e-10, 3e-11],
        "d_li_polarity": ["charge", "discharge", "charge"], "d_li_two_phase_suspected": [False, True, False],
    }


def gitt_overpotential():
    return {
        "label": "cell_A [2]", "file_name": "cell_A.csv", "time_min": [0, 1], "voltage_v": [3.5, 3.6],
        "pulse_order": None, "pulse_start_time_min": None, "pulse_delta_es_v": None, "pulse_delta_et_v": None,
        "pulse_response": {}, "tau_sqrt_s": [], "tau_voltage_v": [], "tau_fit_omitted": True,
        "y_metric_mode": "overpotential", "y_scale": "linear", "y_axis_label": "Overpotential \\g(h) (mV)",
        "x_axis_mode": "soc", "x_axis_label": "SOC (%)", "d_li_x_values": [10, 50],
        "median_voltage_v": [3.5, 3.6], "d_li_cm2_s": [12.5, 30.1], "d_li_polarity": ["discharge", "discharge"],
    }


def dcr_sample():
    return {"label": "cellB", "file_name": "cellB.ndax", "time_min": [0, 50, 100], "voltage_v": [3.6, 3.5, 3.55],
            "pulse_zoom_end_min": 60, "dcr_time_min": [50, 150], "dcr_ohm": [0.05, 0.06],
            "dcr_x_values": [90, 70], "dcr_x_label": "SOC (%)", "dcr_y_values": [0.05, 0.06],
            "dcr_y_label": "DCR (Ω)", "dcr_polarity": ["discharge", "charge"]}


def dcr_legacy():
    return {"label": "cellC", "file_name": "cellC.cex", "time_min": [0, 1], "voltage_v": [3.0, 3.1],
            "dcr_time_min": [50, 150, 250], "dcr_ohm": [0.1, 0.2, 0.3]}


def payload(scope="project", **extra):
    p = {"scope": scope, "style_preset": "acs_modern", "reverse_dli_y": True, "dcr_trim_initial_rest": True,
         "gitt_samples": [gitt_lithium(), gitt_overpotential()], "dcr_samples": [dcr_sample(), dcr_legacy()]}
    p.update(extra)
    return p


class PulseProjectTests(unittest.TestCase):
    def setUp(self):
        self.state, _ = build(P, payload())

    def test_project_scope_draws_both_parts(self):
        self.assertEqual(book_names(self.state), ["GITT_Trace", "GITT_Pulse", "GITT_Diffusion", "GITT_Summary",
                                                  "DCR_Trace", "DCR_Points"])
        self.assertEqual(graph_names(self.state), ["GITT_Trace", "GITT_Pulse_Response", "GITT_Sqrt_Tau",
                                                   "GITT_Diffusion", "DCR_Trace", "DCR_Pulse_Zoom", "DCR_Resistance"])

    def test_pulse_response_is_timed_from_the_pulse_start(self):
        wks = sheet(self.state, "GITT_Pulse", "cell_A")
        self.assertEqual(column(wks, "t pre-rest").data, [-1.0, -0.5])
        self.assertEqual(column(wks, "t pulse").data, [0.0, 0.5, 1.0])
        self.assertEqual(column(wks, "t post-rest").data, [1.5, 2.0])
        self.assertEqual(column(wks, "E fit").data, [3.72, 3.74])
        sqrt_layer = graph(self.state, "GITT_Sqrt_Tau")[0]
        self.assertIn(("cell_A", "√τ fit", "E fit", "l"), plotted(sqrt_layer))

    def test_diffusivities_split_by_polarity_on_a_reversed_log_axis(self):
        wks = sheet(self.state, "GITT_Diffusion", "cell_A")
        self.assertTrue(same_numbers(column(wks, "x charge").data, [3.7, NAN]))
        self.assertEqual(column(wks, "y charge").data, [1e-10, 3e-11])
        self.assertEqual(column(wks, "y discharge").data, [2e-10])
        self.assertEqual(column(wks, "Two-phase suspected").data, [0.0, 1.0, 0.0])
        other = sheet(self.state, "GITT_Diffusion", "cell_A (2)")
        self.assertEqual(column(other, "x discharge").data, [10.0, 50.0])  # the SOC values, not the voltages
        layer = graph(self.state, "GITT_Diffusion")[0]
        self.assertEqual((layer.labtalk_value("layer.y.type"), layer.labtalk_value("layer.y.reverse")), ("2", "1"))
        self.assertEqual(layer.axis("y").title, "D\\-(Li\\+(+)) (cm\\+(2) s\\+(-1))")

    def test_summary_rows(self):
        wks = sheet(self.state, "GITT_Summary", "Summary")
        self.assertEqual(column(wks, "√τ fit").data, ["automatic", "omitted"])
        self.assertTrue(same_numbers(column(wks, "ΔE_τ").data, [0.03, NAN]))
        self.assertEqual(column(wks, "Kept pulses").data, [3.0, 2.0])

    def test_dcr_zoom_and_resistance_axes(self):
        zoom = graph(self.state, "DCR_Pulse_Zoom")[0]
        self.assertEqual((zoom.labtalk_value("layer.x.from"), zoom.labtalk_value("layer.x.to")), ("0", "60"))
        wks = sheet(self.state, "DCR_Points", "cellB")
        self.assertEqual(column(wks, "x discharge").data, [90.0])
        self.assertEqual(column(wks, "y charge").data, [0.06])
        legacy = sheet(self.state, "DCR_Points", "cellC")
        self.assertEqual(column(legacy, "x other").data, [50.0, 150.0, 250.0])  # resistance over time
        layer = graph(self.state, "DCR_Resistance")[0]
        self.assertEqual(layer.axis("x").title, "SOC (%)")
        self.assertEqual(len(layer.plots), 3)


class PulseScopeTests(unittest.TestCase):
    def test_dcr_scope_ignores_gitt_samples(self):
        state, _ = build(P, payload("dcr"))
        self.assertEqual(book_names(state), ["DCR_Trace", "DCR_Points"])

    def test_gitt_scope_in_overpotential_mode_uses_a_linear_axis(self):
        p = payload("gitt", reverse_dli_y=False)
        p["gitt_samples"] = [gitt_overpotential()]
        state, _ = build(P, p)
        self.assertNotIn("DCR_Trace", book_names(state))
        layer = graph(state, "GITT_Diffusion")[0]
        self.assertEqual(layer.labtalk_value("layer.y.type"), "0")
        self.assertIsNone(layer.labtalk_value("layer.y.reverse"))
        self.assertEqual((layer.axis("x").title, layer.axis("y").title), ("SOC (%)", "Overpotential \\g(h) (mV)"))

    def test_refusals(self):
        for bad in ([1, 2], 42, None, {"scope": "project", "gitt_samples": [], "dcr_samples": []}):
            with self.subTest(payload=bad), self.assertRaises(ValueError):
                build(P, bad)


if __name__ == "__main__":
    unittest.main()

"""Reading the pulse payload (GITT and DCR/DCIR results of the pulse workbench) into plain
records for the GITT and DCR parts of the project.

Payload: {scope ("dcr", "gitt" or "project"), style_preset, reverse_dli_y, dcr_trim_initial_rest,
gitt_samples: [...], dcr_samples: [...]}. Every list is cut to the length of its partner (time
and voltage, x and y); absent members and nulls are tolerated everywhere.
"""

import math

import origin_styles as S

# Default axis titles in Origin's rich-text escapes (\g(x) Greek, \+(x) superscript, \-(x) subscript).
D_LI_TITLE = "D\\-(Li\\+(+)) (cm\\+(2) s\\+(-1))"
OVERPOTENTIAL_TITLE = "Overpotential \\g(h) (mV)"
APPARENT_R_TITLE = "Apparent Pulse R (\\g(W))"
VOLTAGE_TITLE = "Potential (V)"


class GittSample:
    def __init__(self, raw, index):
        raw = S.as_dict(raw)
        self.label = S.text(raw.get("label")) or "GITT %d" % (index + 1)
        self.file_name = S.text(raw.get("file_name"))
        self.time_min, self.voltage_v = S.same_length(S.num_list(raw.get("time_min")), S.num_list(raw.get("voltage_v")))
        self.pulse_order = S.finite(raw.get("pulse_order"))
        self.pulse_start_min = S.finite(raw.get("pulse_start_time_min"))
        self.delta_es_v = S.finite(raw.get("pulse_delta_es_v"))
        self.delta_et_v = S.finite(raw.get("pulse_delta_et_v"))
        response = S.as_dict(raw.get("pulse_response"))
        self.segments = []  # (name, times relative to the pulse start, voltages)
        for name in ("pre_rest", "pulse", "post_rest"):
            t, v = S.same_length(S.num_list(response.get(name + "_time_min")),
                                 S.num_list(response.get(name + "_voltage_v")))
            origin = self.pulse_start_min or 0.0
            self.segments.append((name, [x - origin for x in t], v))
        self.tau_sqrt_s, self.tau_voltage_v = S.same_length(S.num_list(raw.get("tau_sqrt_s")),
                                                            S.num_list(raw.get("tau_voltage_v")))
        self.fit_sqrt_s, self.fit_voltage_v = S.same_length(S.num_list(raw.get("tau_fit_sqrt_s")),
                                                            S.num_list(raw.get("tau_fit_voltage_v")))
        self.fit_slope = S.finite(raw.get("tau_fit_slope"))
        self.fit_intercept = S.finite(raw.get("tau_fit_intercept"))
        self.fit_r2 = S.finite(raw.get("tau_fit_r2"))
        self.fit_window = S.text(raw.get("tau_fit_window_label"))
        self.fit_manual = raw.get("tau_fit_is_manual") is True
        self.fit_omitted = raw.get("tau_fit_omitted") is True
        self.mobile_ion = S.text(raw.get("mobile_ion"))
        self.y_metric_mode = S.text(raw.get("y_metric_mode")) or "d_app"
        self.y_scale = S.text(raw.get("y_scale")) or ("log" if self.y_metric_mode == "d_app" else "linear")
        self.y_title = S.text(raw.get("y_axis_label")) or default_y_title(self.y_metric_mode)
        self.x_mode = S.text(raw.get("x_axis_mode")) or "voltage"
        self.x_title = S.text(raw.get("x_axis_label")) or VOLTAGE_TITLE
        median = S.num_list(raw.get("median_voltage_v"))
        x_values = S.num_list(raw.get("d_li_x_values")) if "d_li_x_values" in raw else median
        polarity = [S.text(p) for p in S.as_list(raw.get("d_li_polarity"))]
        two_phase = [p is True for p in S.as_list(raw.get("d_li_two_phase_suspected"))]
        metric = S.num_list(raw.get("d_li_cm2_s"))
        n = len(metric)
        self.points = {
            "x": (x_values + [S.NAN] * n)[:n],
            "y": metric,
            "median_voltage_v": (median + [S.NAN] * n)[:n],
            "polarity": (polarity + [""] * n)[:n],
            "two_phase": (two_phase + [False] * n)[:n],
        }

    def points_of(self, polarity):
        """(x, y) of the kept pulses of one polarity ("charge", "discharge")."""
        p = self.points
        keep = [i for i, pol in enumerate(p["polarity"]) if pol == polarity]
        return [p["x"][i] for i in keep], [p["y"][i] for i in keep]


def default_y_title(mode):
    if mode == "overpotential":
        return OVERPOTENTIAL_TITLE
    if mode == "apparent_r":
        return APPARENT_R_TITLE
    return D_LI_TITLE


class DcrSample:
    def __init__(self, raw, index):
        raw = S.as_dict(raw)
        self.label = S.text(raw.get("label")) or "DCR %d" % (index + 1)
        self.file_name = S.text(raw.get("file_name"))
        self.time_min, self.voltage_v = S.same_length(S.num_list(raw.get("time_min")), S.num_list(raw.get("voltage_v")))
        zoom = S.finite(raw.get("pulse_zoom_end_min"))
        self.zoom_end_min = zoom if zoom is not None and zoom > 0 else None
        self.dcr_time_min, self.dcr_ohm = S.same_length(S.num_list(raw.get("dcr_time_min")),
                                                        S.num_list(raw.get("dcr_ohm")))
        self.has_axes = "dcr_x_values" in raw and "dcr_y_values" in raw
        if self.has_axes:
            self.x_values, self.y_values = S.same_length(S.num_list(raw.get("dcr_x_values")),
                                                         S.num_list(raw.get("dcr_y_values")))
            self.x_title = S.text(raw.get("dcr_x_label")) or "X"
            self.y_title = S.text(raw.get("dcr_y_label")) or "DCR (\\g(W))"
            polarity = [S.text(p) for p in S.as_list(raw.get("dcr_polarity"))]
            self.polarity = (polarity + [""] * len(self.x_values))[: len(self.x_values)]
        else:
            # The plain case: resistance over the time of each DCR point.
            self.x_values, self.y_values = self.dcr_time_min, self.dcr_ohm
            self.x_title, self.y_title = "Time (min)", "DCR (\\g(W))"
            self.polarity = [""] * len(self.x_values)


class PulsePayload:
    def __init__(self, payload):
        if not isinstance(payload, dict):
            raise ValueError("GITT/DCR 导出数据格式无效：应为 JSON 对象")
        self.scope = S.text(payload.get("scope")) or "project"
        self.style_preset = payload.get("style_preset")
        self.trim_initial_rest = payload.get("dcr_trim_initial_rest") is not False
        gitt = [GittSample(r, i) for i, r in enumerate(S.as_list(payload.get("gitt_samples")))]
        dcr = [DcrSample(r, i) for i, r in enumerate(S.as_list(payload.get("dcr_samples")))]
        self.gitt = gitt if self.scope != "dcr" else []
        self.dcr = dcr if self.scope != "gitt" else []
        reverse = payload.get("reverse_dli_y")
        if not isinstance(reverse, bool):  # the builder's default: reversed for diffusivities
            reverse = all(s.y_metric_mode == "d_app" for s in self.gitt)
        self.reverse_dli_y = reverse


def log_scale_ok(values):
    """A log axis needs at least one positive value."""
    return any(v > 0 for v in values if isinstance(v, float) and math.isfinite(v))

"""GITT part of the pulse project.

Workbooks: "GITT_Trace" (one sheet per file: the whole potential trace), "GITT_Pulse" (one sheet
per file: the shown pulse's rest-pulse-rest response, its potential over √τ and the √τ fit line),
"GITT_Diffusion" (one sheet per file: the y metric of every kept pulse over the chosen x, split by
polarity) and "GITT_Summary" (one row per file: pulse, ΔE_s, ΔE_τ and the √τ fit).
Graphs: "GITT_Trace", "GITT_Pulse_Response" (time from the pulse start), "GITT_Sqrt_Tau" and
"GITT_Diffusion" (log axis for diffusivities, reversed when the payload asks for it).
"""

import origin_styles as S
from pulse_data import log_scale_ok

SEGMENT_NAMES = {"pre_rest": "pre-rest", "pulse": "pulse", "post_rest": "post-rest"}


def add_gitt(project, payload):
    samples = payload.gitt
    if not samples:
        return

    trace_graph = project.graph("GITT_Trace", "line")
    for k, s in enumerate(samples):
        ref = project.sheet("GITT_Trace", s.label,
                            [S.Column("Time", s.time_min, "min", "X"), S.Column("E", s.voltage_v, "V")])
        trace_graph.plot(ref, "Time", "E", "l", series=k)
    trace_graph.axes("Time (min)", "Potential (V)")

    pulse_refs = []
    for s in samples:
        cols = []
        for name, t, v in s.segments:
            label = SEGMENT_NAMES[name]
            cols += [S.Column("t " + label, t, "min", "X"), S.Column("E " + label, v, "V")]
        cols += [S.Column("√τ", s.tau_sqrt_s, "s\\+(1/2)", "X"), S.Column("E(τ)", s.tau_voltage_v, "V")]
        cols += [S.Column("√τ fit", s.fit_sqrt_s, "s\\+(1/2)", "X"), S.Column("E fit", s.fit_voltage_v, "V")]
        pulse_refs.append(project.sheet("GITT_Pulse", s.label, cols))

    response = project.graph("GITT_Pulse_Response", "line")
    for k, ref in enumerate(pulse_refs):
        for label in SEGMENT_NAMES.values():
            response.plot(ref, "t " + label, "E " + label, "y", series=k)
    response.axes("Time from pulse start (min)", "Potential (V)")

    sqrt_graph = project.graph("GITT_Sqrt_Tau", "scatter")
    for k, ref in enumerate(pulse_refs):
        sqrt_graph.plot(ref, "√τ", "E(τ)", "s", series=k)
        sqrt_graph.plot(ref, "√τ fit", "E fit", "l", series=k)
    sqrt_graph.axes("τ\\+(1/2) (s\\+(1/2))", "Potential (V)")

    diffusion = project.graph("GITT_Diffusion", "scatter")
    all_y = []
    for k, s in enumerate(samples):
        xc, yc = s.points_of("charge")
        xd, yd = s.points_of("discharge")
        p = s.points
        ref = project.sheet("GITT_Diffusion", s.label, [
            S.Column("x", p["x"], "", "X", comment=s.x_title),
            S.Column("y", p["y"], "", "Y", comment=s.y_title),
            S.text_column("Polarity", p["polarity"], axis=""),
            S.Column("Median E", p["median_voltage_v"], "V"),
            S.Column("Two-phase suspected", p["two_phase"], "", ""),
            S.Column("x charge", xc, "", "X"), S.Column("y charge", yc),
            S.Column("x discharge", xd, "", "X"), S.Column("y discharge", yd),
        ])
        diffusion.plot(ref, "x charge", "y charge", "y", series=k)
        diffusion.plot(ref, "x discharge", "y discharge", "y", series=k, hollow=True)
        all_y += p["y"]
    first = samples[0]
    log_y = first.y_scale == "log" and log_scale_ok(all_y)
    diffusion.axes(first.x_title, first.y_title, y_log=log_y, y_reverse=payload.reverse_dli_y)

    project.sheet("GITT_Summary", "Summary", [
        S.text_column("Sample", [s.label for s in samples]),
        S.text_column("File", [s.file_name for s in samples], axis=""),
        S.text_column("Mobile ion", [s.mobile_ion for s in samples], axis=""),
        S.Column("Pulse order", [s.pulse_order for s in samples], "", ""),
        S.Column("ΔE_s", [s.delta_es_v for s in samples], "V"),
        S.Column("ΔE_τ", [s.delta_et_v for s in samples], "V"),
        S.Column("√τ slope", [s.fit_slope for s in samples], "V s\\+(-1/2)"),
        S.Column("√τ intercept", [s.fit_intercept for s in samples], "V"),
        S.Column("√τ R²", [s.fit_r2 for s in samples]),
        S.text_column("√τ window", [s.fit_window for s in samples], axis=""),
        S.text_column("√τ fit", ["omitted" if s.fit_omitted else ("manual" if s.fit_manual else
                                                                ("automatic" if s.fit_sqrt_s else ""))
                                 for s in samples], axis=""),
        S.Column("Kept pulses", [len(s.points["y"]) for s in samples], "", ""),
    ])

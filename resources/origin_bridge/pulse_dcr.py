"""DCR/DCIR/HPPC part of the pulse project.

Workbooks: "DCR_Trace" (one sheet per file: potential over time from the prepared origin) and
"DCR_Points" (one sheet per file: each kept DCR point's time, resistance, and its x and y on the
workbench's axes with the polarity).
Graphs: "DCR_Trace", "DCR_Pulse_Zoom" (the trace up to the latest pulse-zoom end, when a file
has one) and "DCR_Resistance" (y over x on the workbench's axes, charge and discharge apart).
"""

import origin_styles as S


def add_dcr(project, payload):
    samples = payload.dcr
    if not samples:
        return

    trace_refs = [project.sheet("DCR_Trace", s.label, [S.Column("Time", s.time_min, "min", "X"),
                                                      S.Column("E", s.voltage_v, "V")])
                  for s in samples]
    trace = project.graph("DCR_Trace", "line")
    for k, ref in enumerate(trace_refs):
        trace.plot(ref, "Time", "E", "l", series=k)
    trace.axes("Time (min)", "Potential (V)")

    zoom_ends = [s.zoom_end_min for s in samples if s.zoom_end_min is not None]
    if zoom_ends:
        zoom = project.graph("DCR_Pulse_Zoom", "line")
        for k, ref in enumerate(trace_refs):
            zoom.plot(ref, "Time", "E", "l", series=k)
        zoom.axes("Time (min)", "Potential (V)", x_range=(0.0, max(zoom_ends)))

    resistance = project.graph("DCR_Resistance", "scatter")
    for k, s in enumerate(samples):
        def pick(polarity):
            keep = [i for i, p in enumerate(s.polarity) if p == polarity]
            return [s.x_values[i] for i in keep], [s.y_values[i] for i in keep]

        xc, yc = pick("charge")
        xd, yd = pick("discharge")
        xo, yo = pick("")
        ref = project.sheet("DCR_Points", s.label, [
            S.Column("DCR time", s.dcr_time_min, "min", "X"),
            S.Column("DCR", s.dcr_ohm, "Ω"),
            S.Column("x", s.x_values, "", "X", comment=s.x_title),
            S.Column("y", s.y_values, "", "Y", comment=s.y_title),
            S.text_column("Polarity", s.polarity, axis=""),
            S.Column("x charge", xc, "", "X"), S.Column("y charge", yc),
            S.Column("x discharge", xd, "", "X"), S.Column("y discharge", yd),
            S.Column("x other", xo, "", "X"), S.Column("y other", yo),
        ])
        resistance.plot(ref, "x charge", "y charge", "y", series=k)
        resistance.plot(ref, "x discharge", "y discharge", "y", series=k, hollow=True)
        resistance.plot(ref, "x other", "y other", "y", series=k)
    resistance.axes(samples[0].x_title, samples[0].y_title)

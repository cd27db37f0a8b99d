"""Cycling and constant-current parts of the kinetics project.

Cycling block (scope "project", member "cycling"):
  workbook "Cycling": "Cycles" (capacities, coulombic efficiency and retention per cycle),
  "Rate_Stages", "ICA_Peaks", "Voltage_Profiles" (capacity and potential of each cycle's charge
  and discharge), "ICA_DVA" (dQ/dV over potential and dV/dQ over capacity per cycle);
  graphs "Cycling_Performance" (capacities left, efficiency right), "Voltage_Profiles", "ICA",
  "DVA" and "Rate_Capability" (mean capacity per stage with its standard deviation).

Constant-current curves (scope "cc", member "cc"):
  workbook "CC_Curves": one sheet per curve (time, potential, segment, and the charge passed
  when a current is given: Q = I·(t − t₀)/3600 in mAh, per gram of active mass when one is given),
  "Summary"; graphs "CC_Voltage_Time" and, with a current, "CC_Voltage_Capacity".
"""

import math

import origin_styles as S

CYCLING_BOOK = "Cycling"
CC_BOOK = "CC_Curves"


def add_cycling(project, block):
    block = S.as_dict(block)
    unit = S.text(block.get("capacity_unit")) or "mAh"
    cycles = [r for r in S.as_list(block.get("cycles")) if isinstance(r, dict)]

    if cycles:
        ref = project.sheet(CYCLING_BOOK, "Cycles", S.record_columns(cycles, [
            ("cycle_number", "Cycle", "", "X"),
            ("q_charge", "Q charge", unit, "Y"),
            ("q_discharge", "Q discharge", unit, "Y"),
            ("ce_pct", "CE", "%", "Y"),
            ("retention_pct", "Retention", "%", "Y"),
        ]))
        graph = project.graph("Cycling_Performance", "doubley")
        graph.plot(ref, "Cycle", "Q charge", "s", layer=0, series=0, hollow=True)
        graph.plot(ref, "Cycle", "Q discharge", "s", layer=0, series=0)
        graph.plot(ref, "Cycle", "CE", "s", layer=1, series=1)
        graph.axes("Cycle number", "Capacity (%s)" % unit, layer=0)
        graph.axes("Cycle number", "Coulombic efficiency (%)", layer=1, legend=False)

    stages = [r for r in S.as_list(block.get("rate_stages")) if isinstance(r, dict)]
    if stages:
        ref = project.sheet(CYCLING_BOOK, "Rate_Stages", S.record_columns(stages, [
            ("stage_number", "Stage", "", "X"),
            ("c_rate_label", "C-rate label", "", "text"),
            ("c_rate", "C-rate", "C", "Y"),
            ("start_cycle", "First cycle", "", "Y"),
            ("end_cycle", "Last cycle", "", "Y"),
            ("n_cycles", "Cycles", "", "Y"),
            ("mean_capacity", "Mean capacity", unit, "Y"),
            ("std_capacity", "Capacity SD", unit, "E"),
            ("mean_charge_capacity", "Mean charge capacity", unit, "Y"),
            ("mean_ce_pct", "Mean CE", "%", "Y"),
            ("retention_pct", "Retention vs stage 1", "%", "Y"),
            ("recovery_pct", "Recovery", "%", "Y"),
        ]))
        graph = project.graph("Rate_Capability", "scatter")
        graph.plot(ref, "Stage", "Mean capacity", "y", series=0)
        graph.axes("Rate stage", "Mean capacity (%s)" % unit, legend=False)

    peaks = [r for r in S.as_list(block.get("ica_peaks")) if isinstance(r, dict)]
    if peaks:
        project.sheet(CYCLING_BOOK, "ICA_Peaks", S.record_columns(peaks, [
            ("cycle_number", "Cycle", "", "X"),
            ("polarity", "Polarity", "", "text"),
            ("peak_order", "Peak", "", "Y"),
            ("peak_voltage_v", "Peak E", "V", "Y"),
            ("peak_height", "Height", "", "Y"),
            ("fwhm_mv", "FWHM", "mV", "Y"),
            ("shift_mv", "Shift", "mV", "Y"),
        ]))

    profiles = [p for p in S.as_list(block.get("voltage_profiles")) if isinstance(p, dict)]
    if profiles:
        cols, labels = [], []
        for k, p in enumerate(profiles):
            label = S.text(p.get("label")) or "Cycle %d" % (k + 1)
            labels.append(label)
            for branch in ("charge", "discharge"):
                q, v = S.same_length(S.num_list(p.get(branch + "_capacity")), S.num_list(p.get(branch + "_voltage_v")))
                cols += [S.Column("%s %s Q" % (label, branch), q, unit, "X"),
                         S.Column("%s %s E" % (label, branch), v, "V")]
        ref = project.sheet(CYCLING_BOOK, "Voltage_Profiles", cols)
        graph = project.graph("Voltage_Profiles", "line")
        for k, label in enumerate(labels):
            for branch in ("charge", "discharge"):
                graph.plot(ref, "%s %s Q" % (label, branch), "%s %s E" % (label, branch), "l", series=k)
        graph.axes("Capacity (%s)" % unit, "Potential (V)")

    curves = [c for c in S.as_list(block.get("ica_curves")) if isinstance(c, dict)]
    if curves:
        cols, labels = [], []
        for k, c in enumerate(curves):
            label = S.text(c.get("label")) or "Cycle %d" % (k + 1)
            labels.append(label)
            for branch in ("charge", "discharge"):
                v, dqdv = S.same_length(S.num_list(c.get(branch + "_voltage_v")), S.num_list(c.get(branch + "_dq_dv")))
                q, dvdq = S.same_length(S.num_list(c.get(branch + "_q_grid")), S.num_list(c.get(branch + "_dv_dq")))
                cols += [S.Column("%s %s E" % (label, branch), v, "V", "X"),
                         S.Column("%s %s dQ/dV" % (label, branch), dqdv, unit + "/V"),
                         S.Column("%s %s Q" % (label, branch), q, unit, "X"),
                         S.Column("%s %s dV/dQ" % (label, branch), dvdq, "V/" + unit)]
        ref = project.sheet(CYCLING_BOOK, "ICA_DVA", cols)
        ica = project.graph("ICA", "line")
        dva = project.graph("DVA", "line")
        for k, label in enumerate(labels):
            for branch in ("charge", "discharge"):
                ica.plot(ref, "%s %s E" % (label, branch), "%s %s dQ/dV" % (label, branch), "l", series=k)
                dva.plot(ref, "%s %s Q" % (label, branch), "%s %s dV/dQ" % (label, branch), "l", series=k)
        ica.axes("Potential (V)", "dQ/dV (%s V\\+(-1))" % unit)
        dva.axes("Capacity (%s)" % unit, "dV/dQ (V %s\\+(-1))" % unit)


def passed_charge_mah(time_s, current_ma):
    """Charge passed at a constant current since the first finite time: I·(t − t₀)/3600 (mAh)."""
    start = next((t for t in time_s if math.isfinite(t)), None)
    if start is None:
        return [S.NAN] * len(time_s)
    return [current_ma * (t - start) / 3600.0 for t in time_s]


def add_cc(project, block):
    block = S.as_dict(block)
    current = S.finite(block.get("current_ma"))
    current = current if current is not None and current > 0 else None
    mass = S.finite(block.get("active_mass_mg"))
    mass = mass if mass is not None and mass > 0 else None
    curves = [c for c in S.as_list(block.get("curves")) if isinstance(c, dict)]
    if not curves:
        return

    refs, names = [], []
    for k, c in enumerate(curves):
        name = " ".join(x for x in (S.text(c.get("sample_id")), S.text(c.get("mode"))) if x) or "Curve %d" % (k + 1)
        t, v = S.same_length(S.num_list(c.get("total_time_s")), S.num_list(c.get("voltage_v")))
        seg = (S.num_list(c.get("segment_index")) + [S.NAN] * len(t))[: len(t)]
        seg_t = (S.num_list(c.get("segment_time_s")) + [S.NAN] * len(t))[: len(t)]
        cols = [S.Column("Time", t, "s", "X"), S.Column("Time h", [x / 3600.0 for x in t], "h", "X"),
                S.Column("E", v, "V"), S.Column("Segment", seg, "", ""), S.Column("Segment time", seg_t, "s", "")]
        if current is not None:
            q = passed_charge_mah(t, current)
            cols.append(S.Column("Q", q, "mAh", "X"))
            if mass is not None:
                cols.append(S.Column("Q specific", [x / (mass / 1000.0) for x in q], "mAh/g", "X"))
            cols.append(S.Column("E vs Q", v, "V"))
        refs.append(project.sheet(CC_BOOK, name, cols))
        names.append(name)

    project.sheet(CC_BOOK, "Summary", [
        S.text_column("Curve", names),
        S.text_column("Sample", [S.text(c.get("sample_id")) for c in curves], axis=""),
        S.text_column("Mode", [S.text(c.get("mode")) for c in curves], axis=""),
        S.Column("Segments", [len(S.as_list(c.get("segments"))) for c in curves], "", ""),
        S.Column("Points", [len(S.as_list(c.get("voltage_v"))) for c in curves], "", ""),
        S.text_column("Source files", [", ".join(dict.fromkeys(S.text(f) for f in S.as_list(c.get("source_file"))))
                                       for c in curves], axis=""),
        S.Column("Current", [current] * len(curves), "mA", ""),
        S.Column("Active mass", [mass] * len(curves), "mg", ""),
    ])

    graph = project.graph("CC_Voltage_Time", "line")
    for k, ref in enumerate(refs):
        graph.plot(ref, "Time h", "E", "l", series=k)
    graph.axes("Time (h)", "Potential (V)")
    if current is not None:
        x = "Q specific" if mass is not None else "Q"
        graph = project.graph("CC_Voltage_Capacity", "line")
        for k, ref in enumerate(refs):
            graph.plot(ref, x, "E vs Q", "l", series=k)
        graph.axes("Capacity (mAh g\\+(-1))" if mass is not None else "Capacity (mAh)", "Potential (V)")

"""Cross-modal part of the kinetics project (scope "cross_modal", member "cross_modal").

Workbook "Cross_Modal":
  "Conductivity_Arrhenius"  the fitted points and the line y = slope·(1000/T) + intercept
  "Multi_Method_D"          potential and D of every diffusion series, by method
  "EIS_vs_Potential", "GITT_vs_Potential", "DCR_vs_Potential", "dQdV_Trace"
                            the same-potential comparison
  "Resistance_Arrhenius"    ln conductance (1/R) over 1000/T with the fitted line
  "Summary"                 activation energies and fit qualities
Graphs "Conductivity_Arrhenius", "Multi_Method_D" (log D), "Co_Potential_EIS",
"Co_Potential_GITT" (log D), "Co_Potential_DCR", "Co_Potential_dQdV", "Resistance_Arrhenius".
"""

import origin_styles as S
from kinetics_transient import linear_values

BOOK = "Cross_Modal"


def _positive(values):
    return any(v > 0 for v in S.finite_values(values))


def add_cross_modal(project, block):
    block = S.as_dict(block)
    summary = []

    arr = S.as_dict(block.get("conductivity_arrhenius"))
    points = [p for p in S.as_list(arr.get("points")) if isinstance(p, dict)]
    if points:
        slope, intercept = S.finite(arr.get("slope")), S.finite(arr.get("intercept"))
        cols = S.record_columns(points, [
            ("inv_1000_t_k", "1000/T", "K\\+(-1)", "X"), ("ln_y", "ln y", "", "Y"),
            ("temperature_c", "T", "°C", "Y"), ("temperature_k", "T (K)", "K", "Y"),
            ("conductivity_s_cm", "σ", "S/cm", "Y"),
        ])
        cols.append(S.Column("Fit", linear_values(slope, intercept, cols[0].cells()), ""))
        ref = project.sheet(BOOK, "Conductivity_Arrhenius", cols)
        form = S.text(arr.get("form")) or "standard"
        graph = project.graph("Conductivity_Arrhenius", "scatter")
        graph.plot(ref, "1000/T", "ln y", "s", series=0)
        graph.plot(ref, "1000/T", "Fit", "l", series=1)
        graph.axes("1000/T (K\\+(-1))", "ln(\\g(s)T)" if form == "modified" else "ln \\g(s)", legend=False)
        summary += [("Conductivity form", form), ("Conductivity Ea (eV)", S.finite(arr.get("ea_ev"))),
                    ("Conductivity Ea (kJ/mol)", S.finite(arr.get("ea_kj_mol"))),
                    ("Conductivity R²", S.finite(arr.get("r_squared")))]

    series = [s for s in S.as_list(block.get("multi_d")) if isinstance(s, dict)]
    if series:
        cols, names = [], []
        for k, s in enumerate(series):
            name = " ".join(x for x in (S.text(s.get("method")), S.text(s.get("label"))) if x) or "Series %d" % (k + 1)
            names.append((name, s.get("scatter_only") is True))
            e, d = S.same_length(S.num_list(s.get("potential_v")), S.num_list(s.get("d_cm2_s")))
            cols += [S.Column(name + " E", e, "V", "X"), S.Column(name + " D", d, "cm²/s")]
        ref = project.sheet(BOOK, "Multi_Method_D", cols)
        graph = project.graph("Multi_Method_D", "scatter")
        for k, (name, scatter_only) in enumerate(names):
            graph.plot(ref, name + " E", name + " D", "s" if scatter_only else "y", series=k)
        graph.axes("Potential (V)", "D (cm\\+(2) s\\+(-1))", y_log=_positive([v for c in cols[1::2] for v in c.cells()]))

    co = S.as_dict(block.get("co_potential"))
    eis = [p for p in S.as_list(co.get("eis_points")) if isinstance(p, dict)]
    if eis:
        metric = S.text(co.get("eis_metric")) or "R"
        ref = project.sheet(BOOK, "EIS_vs_Potential", S.record_columns(eis, [
            ("voltage_v", "E", "V", "X"), ("resistance_ohm", metric, "Ω", "Y"),
            ("sample_id", "Sample", "", "text"), ("label", "Label", "", "text"),
        ]))
        graph = project.graph("Co_Potential_EIS", "scatter")
        graph.plot(ref, "E", metric, "y", series=0)
        graph.axes("Potential (V)", "%s (\\g(W))" % metric, legend=False)

    gitt = [s for s in S.as_list(co.get("gitt_series")) if isinstance(s, dict)]
    if gitt:
        cols, names = [], []
        for k, s in enumerate(gitt):
            name = S.text(s.get("label")) or "GITT %d" % (k + 1)
            names.append(name)
            e, d = S.same_length(S.num_list(s.get("potential_v")), S.num_list(s.get("d_cm2_s")))
            cols += [S.Column(name + " E", e, "V", "X"), S.Column(name + " D", d, "cm²/s")]
        ref = project.sheet(BOOK, "GITT_vs_Potential", cols)
        graph = project.graph("Co_Potential_GITT", "scatter")
        for k, name in enumerate(names):
            graph.plot(ref, name + " E", name + " D", "s", series=k)
        graph.axes("Potential (V)", "D\\-(GITT) (cm\\+(2) s\\+(-1))", y_log=_positive([v for c in cols[1::2] for v in c.cells()]))

    dcr = [p for p in S.as_list(co.get("dcr_points")) if isinstance(p, dict)]
    if dcr:
        ref = project.sheet(BOOK, "DCR_vs_Potential", S.record_columns(dcr, [
            ("voltageV", "E", "V", "X"), ("resistanceOhm", "DCR", "Ω", "Y"),
            ("fileName", "File", "", "text"), ("eventIndex", "Event", "", "Y"),
        ]))
        graph = project.graph("Co_Potential_DCR", "scatter")
        graph.plot(ref, "E", "DCR", "s", series=0)
        graph.axes("Potential (V)", "DCR (\\g(W))", legend=False)

    trace = S.as_dict(co.get("dqdv_trace"))
    if trace:
        e, d = S.same_length(S.num_list(trace.get("potentialV")), S.num_list(trace.get("absDqdv")))
        unit = S.text(trace.get("unitLabel"))
        ref = project.sheet(BOOK, "dQdV_Trace", [S.Column("E", e, "V", "X"),
                                                 S.Column("|dQ/dV|", d, unit, comment=S.text(trace.get("sourceLabel")))])
        graph = project.graph("Co_Potential_dQdV", "line")
        graph.plot(ref, "E", "|dQ/dV|", "l", series=0)
        graph.axes("Potential (V)", "|dQ/dV|" + (" (%s)" % unit if unit else ""), legend=False)

    res = S.as_dict(block.get("resistance_arrhenius"))
    rpoints = [p for p in S.as_list(res.get("points")) if isinstance(p, dict)]
    if rpoints:
        ref = project.sheet(BOOK, "Resistance_Arrhenius", S.record_columns(rpoints, [
            ("inv1000TK", "1000/T", "K\\+(-1)", "X"), ("lnConductance", "ln(1/R)", "", "Y"),
            ("fittedLnConductance", "Fit", "", "Y"), ("temperatureC", "T", "°C", "Y"),
            ("temperatureK", "T (K)", "K", "Y"), ("resistanceOhm", "R", "Ω", "Y"),
            ("label", "Label", "", "text"), ("key", "Key", "", "text"),
        ]))
        graph = project.graph("Resistance_Arrhenius", "scatter")
        graph.plot(ref, "1000/T", "ln(1/R)", "s", series=0)
        graph.plot(ref, "1000/T", "Fit", "l", series=1)
        graph.axes("1000/T (K\\+(-1))", "ln(1/R) (ln S)", legend=False)
        summary += [("Resistance metric", S.text(res.get("metric"))), ("Resistance form", S.text(res.get("form"))),
                    ("Resistance Ea (eV)", S.finite(res.get("ea_ev"))),
                    ("Resistance Ea (kJ/mol)", S.finite(res.get("ea_kj_mol"))),
                    ("Resistance R²", S.finite(res.get("r_squared")))]

    if summary:
        project.sheet(BOOK, "Summary", S.summary_columns(summary))

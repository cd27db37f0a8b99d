"""Potentiostatic transients of the kinetics project: the Bruce–Vincent transference number and
PITT.

Transference block (member "transference"):
  workbook "Transference": "Transient" (current over time with the I₀ and I_ss levels),
  "Log_Decay" (ln|ΔI| over time, the points used and the fitted line), "EIS" (spectra before and
  after polarization with their fits) and "Summary" (t₊ values, currents, resistances, checks);
  graphs "Transference_Current", "Transference_Log_Decay" and "Transference_EIS" (Nyquist).

PITT block (member "pitt"):
  workbook "PITT": "Full_Trace", "Steps" (one row per analysed step) and "Representative"
  (the first step: current, I·τ^1/2 with the Cottrell plateau, ln|I| with the long-time line
  ln|I| = slope·τ + intercept over its window);
  graphs "PITT_Trace" (potential left, current right), "PITT_Diffusion" (short- and long-time D
  over potential, log axis), "PITT_Cottrell" and "PITT_Long_Time".
"""

import math

import origin_styles as S

TRANSFERENCE_BOOK = "Transference"
PITT_BOOK = "PITT"


def linear_values(slope, intercept, xs):
    """slope·x + intercept at each x; NaN when either coefficient is missing."""
    if slope is None or intercept is None:
        return [S.NAN] * len(xs)
    return [slope * x + intercept for x in xs]


def window_pair(value):
    """A [start, end] pair of finite numbers, or None."""
    pair = [S.finite(v) for v in S.as_list(value)]
    return pair if len(pair) == 2 and None not in pair else None


def _nyquist_columns(prefix, spectrum):
    spectrum = S.as_dict(spectrum)
    zr, zi = S.same_length(S.num_list(spectrum.get("z_real_ohm")), S.num_list(spectrum.get("z_imag_ohm")))
    fr, fi = S.same_length(S.num_list(spectrum.get("fit_z_real_ohm")), S.num_list(spectrum.get("fit_z_imag_ohm")))
    return [S.Column(prefix + " Z'", zr, "Ω", "X"), S.Column(prefix + " -Z''", [-v for v in zi], "Ω"),
            S.Column(prefix + " fit Z'", fr, "Ω", "X"), S.Column(prefix + " fit -Z''", [-v for v in fi], "Ω")]


def add_transference(project, block):
    block = S.as_dict(block)
    transient = S.as_dict(block.get("transient"))
    time_s = S.num_list(transient.get("time_s") if transient else block.get("time_s"))
    current = S.num_list(transient.get("current_ua") if transient else block.get("current_ua"))
    time_s, current = S.same_length(time_s, current)
    potential = (S.num_list(transient.get("potential_v")) + [S.NAN] * len(time_s))[: len(time_s)]

    i0 = S.finite(block.get("i0_ua"))
    iss = S.finite(block.get("iss_ua"))
    if iss is None:
        iss = S.finite(block.get("i_ss_ua"))
    span = S.finite_values(time_s)
    ends = [min(span), max(span)] if span else []
    window = window_pair(block.get("steady_window_s")) or window_pair(block.get("ss_window_s"))
    ref = project.sheet(TRANSFERENCE_BOOK, "Transient", [
        S.Column("Time", time_s, "s", "X"), S.Column("I", current, "µA"), S.Column("E", potential, "V"),
        S.Column("Level t", ends, "s", "X"),
        S.Column("I0 level", [i0] * len(ends), "µA"), S.Column("Iss level", [iss] * len(ends), "µA"),
        S.Column("Steady window t", window or [], "s", "X"),
        S.Column("Steady window I", [iss] * len(window) if window else [], "µA"),
    ])
    graph = project.graph("Transference_Current", "line")
    graph.plot(ref, "Time", "I", "l", series=0)
    if i0 is not None:
        graph.plot(ref, "Level t", "I0 level", "l", series=1)
    if iss is not None:
        graph.plot(ref, "Level t", "Iss level", "l", series=2)
        if window:
            graph.plot(ref, "Steady window t", "Steady window I", "y", series=3)
    graph.axes("Time (s)", "Current (µA)")

    decay = S.as_dict(block.get("log_decay"))
    if decay:
        t, ln_i = S.same_length(S.num_list(decay.get("time_s")), S.num_list(decay.get("ln_abs_delta_i")))
        used = [u is True for u in S.as_list(decay.get("used_in_fit"))] + [False] * len(t)
        t_used = [x for x, u in zip(t, used) if u]
        ln_used = [y for y, u in zip(ln_i, used) if u]
        slope, intercept = S.finite(decay.get("fit_slope_per_s")), S.finite(decay.get("fit_intercept_ln_a"))
        ref = project.sheet(TRANSFERENCE_BOOK, "Log_Decay", [
            S.Column("Time", t, "s", "X"), S.Column("ln|ΔI|", ln_i, "ln(A)"),
            S.Column("Time used", t_used, "s", "X"), S.Column("ln|ΔI| used", ln_used, "ln(A)"),
            S.Column("Fit", linear_values(slope, intercept, t_used), "ln(A)"),
        ])
        graph = project.graph("Transference_Log_Decay", "scatter")
        graph.plot(ref, "Time", "ln|ΔI|", "s", series=0, hollow=True)
        graph.plot(ref, "Time used", "ln|ΔI| used", "s", series=0)
        graph.plot(ref, "Time used", "Fit", "l", series=1)
        graph.axes("Time (s)", "ln |\\g(D)I| (ln A)")

    spectra = [(name, block[key]) for name, key in (("Before", "before_eis"), ("After", "after_eis"))
               if isinstance(block.get(key), dict)]
    if spectra:
        cols = [c for name, s in spectra for c in _nyquist_columns(name, s)]
        ref = project.sheet(TRANSFERENCE_BOOK, "EIS", cols)
        graph = project.graph("Transference_EIS", "scatter")
        xs, ys = [], []
        for k, (name, _) in enumerate(spectra):
            graph.plot(ref, name + " Z'", name + " -Z''", "s", series=k)
            graph.plot(ref, name + " fit Z'", name + " fit -Z''", "l", series=k)
        for c in cols:
            (xs if c.axis == "X" else ys).extend(c.values)
        ranges = S.equal_aspect_ranges(xs, ys)
        graph.axes("Z' (Ω)", "-Z'' (Ω)", x_range=ranges[0] if ranges else None, y_range=ranges[1] if ranges else None)

    project.sheet(TRANSFERENCE_BOOK, "Summary", S.summary_columns([
        ("Sample", S.text(block.get("sample_label"))), ("File", S.text(block.get("file_name"))),
        ("t+ (Bruce–Vincent)", S.finite(block.get("t_plus_bv"))),
        ("t+ raw (unclamped)", S.finite(block.get("raw_unclamped_t_plus"))),
        ("t+ ideal I_ss/I_0", S.finite(block.get("t_plus_ideal"))),
        ("Ideal reference", S.text(block.get("ideal_reference_label"))),
        ("ΔV (mV)", S.finite(block.get("delta_v_mv"))), ("Polarity", S.finite(block.get("polarity_sign"))),
        ("I0 (µA)", i0), ("Iss (µA)", iss),
        ("R0 (Ω)", S.finite(block.get("r0_ohm"))), ("Rss (Ω)", S.finite(block.get("rss_ohm"))),
        ("Rb0 (Ω)", S.finite(block.get("rb0_ohm"))), ("Rb,ss (Ω)", S.finite(block.get("rb_ss_ohm"))),
        ("Steady window start (s)", window[0] if window else None),
        ("Steady window end (s)", window[1] if window else None),
        ("Decay τ (s)", S.finite(decay.get("fit_tau_s"))), ("Decay fit R²", S.finite(decay.get("fit_r2"))),
        ("QC", S.text(block.get("qc_status"))), ("QC codes", S.as_list(block.get("qc_codes"))),
        ("Diagnostics", "; ".join(S.text(d) for d in S.as_list(block.get("diagnostics")))),
    ]))


STEP_FIELDS = [
    ("step_number", "Step", "", "X"), ("polarity", "Polarity", "", "text"),
    ("start_potential_v", "E start", "V", "Y"), ("target_potential_v", "E target", "V", "Y"),
    ("equilibrium_potential_v", "E equilibrium", "V", "Y"), ("mid_potential_v", "E mid", "V", "Y"),
    ("potential_v", "E", "V", "Y"), ("delta_potential_v", "ΔE", "V", "Y"),
    ("faradaic_charge_c", "Q faradaic", "C", "Y"), ("cottrell_slope_m", "Cottrell M", "", "Y"),
    ("cottrell_r2", "Cottrell R²", "", "Y"), ("theta_max_short", "θ max short", "", "Y"),
    ("d_short_cm2_s", "D short", "cm²/s", "Y"), ("eigen_slope_m_per_s", "Eigen slope", "1/s", "Y"),
    ("eigen_intercept_b0", "Eigen b0", "", "Y"), ("eigen_r2", "Eigen R²", "", "Y"),
    ("theta_min_long", "θ min long", "", "Y"), ("d_long_cm2_s", "D long", "cm²/s", "Y"),
    ("d_long_over_d_short", "D long/D short", "", "Y"), ("qc_status", "QC", "", "text"),
    ("qc_flags", "QC flags", "", "text"),
]


def add_pitt(project, block):
    block = S.as_dict(block)
    name = S.text(block.get("file_name")) or S.text(block.get("dataset_id")) or "PITT"

    trace = S.as_dict(block.get("full_trace"))
    t, e = S.same_length(S.num_list(trace.get("time_s")), S.num_list(trace.get("potential_v")))
    current = S.num_list(trace.get("current_ma"))
    if not any(math.isfinite(x) for x in current):
        current = [x * 1000.0 for x in S.num_list(trace.get("current_a"))]
    current = (current + [S.NAN] * len(t))[: len(t)]
    if t:
        ref = project.sheet(PITT_BOOK, "Full_Trace", [S.Column("Time", t, "s", "X"), S.Column("E", e, "V"),
                                                      S.Column("I", current, "mA")])
        graph = project.graph("PITT_Trace", "doubley")
        graph.plot(ref, "Time", "E", "l", layer=0, series=0)
        graph.plot(ref, "Time", "I", "l", layer=1, series=1)
        graph.axes("Time (s)", "Potential (V)", layer=0, legend=False)
        graph.axes("Time (s)", "Current (mA)", layer=1, legend=False)

    steps = [s for s in S.as_list(block.get("steps")) if isinstance(s, dict)]
    if steps:
        ref = project.sheet(PITT_BOOK, "Steps", S.record_columns(steps, STEP_FIELDS))
        d_values = S.num_list([s.get("d_short_cm2_s") for s in steps]) + S.num_list([s.get("d_long_cm2_s") for s in steps])
        graph = project.graph("PITT_Diffusion", "scatter")
        graph.plot(ref, "E", "D short", "y", series=0)
        graph.plot(ref, "E", "D long", "y", series=1, hollow=True)
        graph.axes("Potential (V)", "D (cm\\+(2) s\\+(-1))", y_log=any(v > 0 for v in S.finite_values(d_values)))

    rep = S.as_dict(block.get("representative_step"))
    if rep:
        tau = S.num_list(rep.get("tau_s"))
        n = len(tau)

        def fill(key):
            return (S.num_list(rep.get(key)) + [S.NAN] * n)[:n]

        plateau = S.finite(rep.get("cottrell_plateau"))
        cottrell_window = window_pair(rep.get("cottrell_window_s")) if plateau is not None else None
        eigen_window = window_pair(rep.get("eigen_window_s"))
        slope, intercept = S.finite(rep.get("eigen_slope")), S.finite(rep.get("eigen_intercept"))
        ref = project.sheet(PITT_BOOK, "Representative", [
            S.Column("τ", tau, "s", "X"), S.Column("τ^-1/2", fill("inv_sqrt_tau"), "s\\+(-1/2)", ""),
            S.Column("I", fill("current_ma"), "mA"), S.Column("I·τ^1/2", fill("i_sqrt_tau"), "mA s\\+(1/2)"),
            S.Column("ln|I|", fill("ln_abs_i"), "ln(mA)"),
            S.Column("Plateau τ", cottrell_window or [], "s", "X"),
            S.Column("Plateau", [plateau] * 2 if cottrell_window else [], "mA s\\+(1/2)"),
            S.Column("Eigen τ", eigen_window or [], "s", "X"),
            S.Column("Eigen line", linear_values(slope, intercept, eigen_window) if eigen_window else [], "ln(mA)"),
        ])
        label = S.text(rep.get("label")) or name
        cottrell = project.graph("PITT_Cottrell", "scatter")
        cottrell.plot(ref, "τ", "I·τ^1/2", "s", series=0)
        cottrell.plot(ref, "Plateau τ", "Plateau", "l", series=1)
        cottrell.axes("τ (s) — " + label, "I·τ\\+(1/2) (mA s\\+(1/2))", x_log=S.finite_values(tau) != [] and
                      any(x > 0 for x in S.finite_values(tau)))
        long_time = project.graph("PITT_Long_Time", "scatter")
        long_time.plot(ref, "τ", "ln|I|", "s", series=0)
        long_time.plot(ref, "Eigen τ", "Eigen line", "l", series=1)
        long_time.axes("τ (s) — " + label, "ln |I| (ln mA)")

    thickness = S.finite(block.get("thickness_um"))
    project.sheet(PITT_BOOK, "Summary", S.summary_columns([
        ("Dataset", S.text(block.get("dataset_id"))), ("File", S.text(block.get("file_name"))),
        ("Source", S.text(block.get("source_path"))), ("Diffusion length (µm)", thickness),
        ("Steps analysed", len(steps)),
    ]))

"""OriginPro project of impedance spectra with their fits and distributions of relaxation times.

Payload:
  spectra       [{label, file_name, freq_hz, z_real_ohm, z_imag_ohm (signed Z''), fit}], fit being
                the fit outcome ({model_key, model_label, status, parameters, statistics,
                predicted_real_ohm, predicted_imag_ohm, confidence_intervals, ...}) or null
  drt           [{file_label, log10_tau, gamma_ohm}], all on one log10 τ grid (null outside a
                result's own range)
  plot_font     optional typeface for every graph
  style_preset  optional "acs_modern", "nature_clean" or "classic_heavy"

Project:
  workbook "EIS_Data"  one sheet per spectrum: Freq, Z', -Z'', |Z|, -Phase, and the fitted Z',
                       -Z'', |Z|, -Phase of fits that did not fail
  workbook "EIS_Fit"   "Parameters": one row per spectrum (model, status, each parameter with the
                       half width of its 95 % interval, diagnosis); "Statistics": the fit statistics
  workbook "DRT"       "DRT": τ, log10 τ and γ of every result
  graphs "Nyquist" (-Z'' over Z' on equal axes), "Bode" (|Z| and -phase over frequency, log axes),
  "DRT" (γ over τ, log τ axis)
"""

import math
import sys

import origin_styles as S

DATA_BOOK = "EIS_Data"
FIT_BOOK = "EIS_Fit"
DRT_BOOK = "DRT"


class Spectrum:
    """One spectrum's columns, with the derived modulus and phase."""

    def __init__(self, entry, index):
        entry = S.as_dict(entry)
        self.label = S.text(entry.get("label")) or "spectrum %d" % (index + 1)
        self.file_name = S.text(entry.get("file_name"))
        self.freq, self.z_real, self.z_imag = S.same_length(
            S.num_list(entry.get("freq_hz")), S.num_list(entry.get("z_real_ohm")), S.num_list(entry.get("z_imag_ohm")))
        self.fit = S.as_dict(entry.get("fit"))
        self.fit_real, self.fit_imag = [], []
        if self.fit and self.fit.get("status") != "failed":
            pr, pi = S.same_length(S.num_list(self.fit.get("predicted_real_ohm")),
                                   S.num_list(self.fit.get("predicted_imag_ohm")))
            n = min(len(pr), len(self.freq))
            self.fit_real, self.fit_imag = pr[:n], pi[:n]

    @property
    def has_fit_curve(self):
        return bool(self.fit_real)

    def columns(self):
        cols = [
            S.Column("Freq", self.freq, "Hz", "X"),
            S.Column("Z'", self.z_real, "Ω"),
            S.Column("-Z''", [-v for v in self.z_imag], "Ω"),
            S.Column("|Z|", modulus(self.z_real, self.z_imag), "Ω"),
            S.Column("-Phase", neg_phase_deg(self.z_real, self.z_imag), "°"),
        ]
        if self.has_fit_curve:
            n = len(self.fit_real)
            cols += [
                S.Column("Freq (fit)", self.freq[:n], "Hz", "X"),
                S.Column("Z' fit", self.fit_real, "Ω"),
                S.Column("-Z'' fit", [-v for v in self.fit_imag], "Ω"),
                S.Column("|Z| fit", modulus(self.fit_real, self.fit_imag), "Ω"),
                S.Column("-Phase fit", neg_phase_deg(self.fit_real, self.fit_imag), "°"),
            ]
        return cols


def modulus(real, imag):
    return [math.hypot(a, b) for a, b in zip(real, imag)]


def neg_phase_deg(real, imag):
    """-arg(Z) in degrees: positive for the capacitive arcs of a Nyquist plot."""
    return [-math.degrees(math.atan2(b, a)) for a, b in zip(real, imag)]


def parameter_columns(spectra):
    """The "Parameters" table: one row per spectrum; every parameter that any fit has, in the
    order first met, with the half width of its 95 % confidence interval as its error column."""
    names = []
    for s in spectra:
        for key in S.as_dict(s.fit.get("parameters")):
            if key not in names:
                names.append(key)
    labels, files, models, statuses, diagnoses = [], [], [], [], []
    values = {n: [] for n in names}
    errors = {n: [] for n in names}
    for s in spectra:
        labels.append(s.label)
        files.append(s.file_name)
        fit = s.fit
        models.append(S.text(fit.get("model_label") or fit.get("model_key")) if fit else "")
        statuses.append(S.text(fit.get("status")) if fit else "未拟合")
        diagnoses.append(S.text(fit.get("diagnosis_explanation")) if fit else "")
        usable = bool(fit) and fit.get("status") != "failed"
        params = S.as_dict(fit.get("parameters"))
        intervals = S.as_dict(fit.get("confidence_intervals"))
        for n in names:
            values[n].append(params.get(n) if usable else None)
            bounds = S.num_list(intervals.get(n))
            half = (bounds[1] - bounds[0]) / 2 if usable and len(bounds) == 2 else S.NAN
            errors[n].append(half)
    cols = [S.text_column("Spectrum", labels), S.text_column("File", files, axis=""),
            S.text_column("Model", models, axis=""), S.text_column("Status", statuses, axis="")]
    for n in names:
        cols.append(S.Column(n, values[n]))
        cols.append(S.Column(n + " ±95%", errors[n], axis="E"))
    cols.append(S.text_column("Diagnosis", diagnoses, axis=""))
    return cols


def statistics_columns(spectra):
    names = []
    for s in spectra:
        for key in S.as_dict(s.fit.get("statistics")):
            if key not in names:
                names.append(key)
    cols = [S.text_column("Spectrum", [s.label for s in spectra])]
    for n in names:
        cols.append(S.Column(n, [S.as_dict(s.fit.get("statistics")).get(n) for s in spectra]))
    return cols


def drt_columns(entries):
    """τ, log10 τ and one γ column per DRT result, on the common grid of the first result."""
    entries = [S.as_dict(e) for e in entries]
    grid = S.num_list(entries[0].get("log10_tau"))
    cols = [
        S.Column("τ", [10.0 ** g if math.isfinite(g) else S.NAN for g in grid], "s", "X"),
        S.Column("log10 τ", grid, "log10(s)", "Y"),
    ]
    used = set()
    for k, e in enumerate(entries):
        name = "γ " + (S.text(e.get("file_label")) or str(k + 1))
        while name in used:
            name += "'"
        used.add(name)
        gamma = S.num_list(e.get("gamma_ohm"))
        gamma = (gamma + [S.NAN] * len(grid))[: len(grid)]
        cols.append(S.Column(name, gamma, "Ω"))
    return cols


def build(op, payload):
    payload = S.as_dict(payload)
    style = S.resolve_style(payload.get("style_preset"), payload.get("plot_font"))
    project = S.Project(op, style)
    spectra = [Spectrum(e, i) for i, e in enumerate(S.as_list(payload.get("spectra")))]
    if not spectra:
        raise ValueError("导出数据中没有阻抗谱")

    sheets = [project.sheet(DATA_BOOK, s.label, s.columns()) for s in spectra]
    if any(s.fit for s in spectra):
        project.sheet(FIT_BOOK, "Parameters", parameter_columns(spectra))
        project.sheet(FIT_BOOK, "Statistics", statistics_columns(spectra))

    # Nyquist: measured points and fitted curves, one colour per spectrum, equal axes.
    nyquist = project.graph("Nyquist", "scatter")
    xs, ys = [], []
    for k, (s, ref) in enumerate(zip(spectra, sheets)):
        nyquist.plot(ref, "Z'", "-Z''", "s", series=k)
        xs += s.z_real
        ys += [-v for v in s.z_imag]
        if s.has_fit_curve:
            nyquist.plot(ref, "Z' fit", "-Z'' fit", "l", series=k)
            xs += s.fit_real
            ys += [-v for v in s.fit_imag]
    ranges = S.equal_aspect_ranges(xs, ys)
    nyquist.axes("Z' (Ω)", "-Z'' (Ω)", x_range=ranges[0] if ranges else None, y_range=ranges[1] if ranges else None)

    # Bode: |Z| on the left axis (log), -phase on the right, over log frequency.
    bode = project.graph("Bode", "doubley")
    for k, (s, ref) in enumerate(zip(spectra, sheets)):
        bode.plot(ref, "Freq", "|Z|", "s", layer=0, series=k)
        bode.plot(ref, "Freq", "-Phase", "s", layer=1, series=k, hollow=True)
        if s.has_fit_curve:
            bode.plot(ref, "Freq (fit)", "|Z| fit", "l", layer=0, series=k)
            bode.plot(ref, "Freq (fit)", "-Phase fit", "l", layer=1, series=k)
    bode.axes("Frequency (Hz)", "|Z| (Ω)", layer=0, x_log=True, y_log=True)
    bode.axes("Frequency (Hz)", "-Phase (°)", layer=1, x_log=True, legend=False)

    drt = [e for e in S.as_list(payload.get("drt")) if isinstance(e, dict)]
    if drt and S.num_list(drt[0].get("log10_tau")):
        cols = drt_columns(drt)
        ref = project.sheet(DRT_BOOK, "DRT", cols)
        graph = project.graph("DRT", "line")
        for k, column in enumerate(cols[2:]):
            graph.plot(ref, "τ", column.name, "l", series=k)
        graph.axes("τ (s)", "γ (Ω)", x_log=True)
    return project


if __name__ == "__main__":
    sys.exit(S.main(build, description=__doc__))

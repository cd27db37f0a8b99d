// Reads sample, potential, time and temperature tags out of a spectrum's file name, as
// laboratories name their files (S1_25C_3p10V.txt, Cell2_-20C_30min.csv, ...).

export interface SpectrumNameInfo {
  shortLabel: string;
  sampleId: string;
  hasExplicitSampleId: boolean;
  voltageV: number | null;
  timeMin: number | null;
  temperatureC: number | null;
}

const SAMPLE_TOKEN = /^(?:S|Cell|C)\d+$/i;
const POTENTIAL_TOKEN = /^(-?\d+)(?:[pP.](\d+))?[vV]$/;
const TIME_TOKEN = /^[tT]?(\d+)(?:[pP.](\d+))?(min|hr|m|h|s)$/i;
const TEMPERATURE_TOKEN = /^(-?\d+(?:\.\d+)?)(degC|°C|℃|C)$/i;
const WORD_CHAR = /[\p{L}\p{N}]/u;

function numberOf(whole: string, frac: string | undefined): number {
  return Number(frac === undefined ? whole : `${whole}.${frac}`);
}

/** Tokens of a base name: split at "_"/blanks, then at hyphens between word characters. */
export function spectrumNameTokens(stem: string): string[] {
  const tokens: string[] = [];
  for (const piece of stem.split(/[_\s]+/u)) {
    let start = 0;
    for (let i = 0; i < piece.length; i++) {
      if (piece[i] !== '-') continue;
      const before = piece[i - 1];
      const after = piece[i + 1];
      if (before !== undefined && WORD_CHAR.test(before) && after !== undefined && (WORD_CHAR.test(after) || after === '-')) {
        tokens.push(piece.slice(start, i));
        start = i + 1;
      }
    }
    tokens.push(piece.slice(start));
  }
  return tokens.filter((t) => t !== '');
}

function trimDecimal(text: string): string {
  return text.includes('.') ? text.replace(/0+$/, '').replace(/\.$/, '') : text;
}

export function parseSpectrumFileName(fileNameOrPath: string): SpectrumNameInfo {
  const base = fileNameOrPath.split(/[\\/]/).pop() ?? '';
  const dot = base.lastIndexOf('.');
  const stem = dot >= 0 ? base.slice(0, dot) : base;
  const tokens = spectrumNameTokens(stem);

  const explicit = tokens.find((t) => SAMPLE_TOKEN.test(t));
  const sampleId = explicit !== undefined ? explicit.toUpperCase() : (tokens[0] ?? stem);

  let voltageV: number | null = null;
  let timeMin: number | null = null;
  let temperatureC: number | null = null;
  for (const token of tokens) {
    if (voltageV === null) {
      const m = POTENTIAL_TOKEN.exec(token);
      if (m) {
        const v = numberOf(m[1], m[2]);
        if (v >= -5 && v <= 10) {
          voltageV = v;
          continue;
        }
      }
    }
    if (timeMin === null) {
      const m = TIME_TOKEN.exec(token);
      if (m) {
        const v = numberOf(m[1], m[2]);
        const unit = m[3].toLowerCase();
        timeMin = unit === 'h' || unit === 'hr' ? v * 60 : unit === 's' ? v / 60 : v;
        continue;
      }
    }
    if (temperatureC === null) {
      const m = TEMPERATURE_TOKEN.exec(token);
      if (m) {
        const v = Number(m[1]);
        const bareC = m[2].toLowerCase() === 'c';
        if (v >= -80 && v <= 600 && (!bareC || v <= 0 || v >= 15)) temperatureC = v;
      }
    }
  }

  let shortLabel: string;
  if (voltageV !== null) shortLabel = `${voltageV.toFixed(2)}V`;
  else if (timeMin !== null) shortLabel = `${trimDecimal(timeMin.toFixed(1))}m`;
  else shortLabel = tokens.length > 0 ? tokens[tokens.length - 1] : stem;

  return {
    shortLabel,
    sampleId,
    hasExplicitSampleId: explicit !== undefined,
    voltageV,
    timeMin,
    temperatureC,
  };
}

/**
 * Short labels kept apart: a label shared by several spectra gets its file name appended
 * ("data (LIB_data.txt)"); where the file names are shared as well (same name, other folders),
 * its place among them ("data (data.mpt #2)"). Labels that do not collide are unchanged.
 */
export function distinctLabels(entries: ReadonlyArray<{ label: string; path: string }>): string[] {
  const count = (list: readonly string[]) => {
    const m = new Map<string, number>();
    for (const s of list) m.set(s, (m.get(s) ?? 0) + 1);
    return m;
  };
  const labelCount = count(entries.map((e) => e.label));
  const withName = entries.map((e) =>
    (labelCount.get(e.label) ?? 0) > 1 ? `${e.label} (${e.path.split(/[\\/]/).pop() || e.path}` : null,
  );
  const nameCount = count(withName.filter((s): s is string => s !== null));
  const seen = new Map<string, number>();
  return entries.map((e, i) => {
    const named = withName[i];
    if (named === null) return e.label;
    if ((nameCount.get(named) ?? 0) === 1) return `${named})`;
    const k = (seen.get(named) ?? 0) + 1;
    seen.set(named, k);
    return `${named} #${k})`;
  });
}

// Texts that declare themselves CV ("file type: CV" among their first lines, as simulation programs
// write them): "key: value" header lines, one column line naming potential and current with their
// units, then two numeric columns. Such a text is a voltammogram, never an impedance or cycler table.
import { newCvSeries, pushCvSample, type CvSeries } from './cvCycles';
import { refuse } from './text';

const FILE_TYPE_CV = /^\s*file\s*type\s*[:=]\s*cv\s*$/i;

/** Whether one of the first 12 non-blank lines says "file type: CV". */
export function declaresCvFileType(content: readonly string[] | Uint8Array): boolean {
  const lines = Array.isArray(content) ? content : new TextDecoder('latin1').decode((content as Uint8Array).subarray(0, 4096)).split(/\r\n|\n|\r/);
  let seen = 0;
  for (const line of lines) {
    if (line.trim() === '') continue;
    if (FILE_TYPE_CV.test(line.replace(/^\uFEFF/, ''))) return true;
    if (++seen >= 12) break;
  }
  return false;
}

const POTENTIAL = /^(?:e|ewe|potential|电位|电压)\s*[/([（]\s*(v|mv)\s*[)\]）]?$/i;
const CURRENT = /^(?:i|current|电流)\s*[/([（]\s*(a|ma|ua|µa|μa|na)\s*[)\]）]?$/i;
const CURRENT_SCALE: Record<string, number> = { a: 1, ma: 1e-3, ua: 1e-6, 'µa': 1e-6, 'μa': 1e-6, na: 1e-9 };
const SCAN_RATE = /scan\s*rate[^:=]*[:=]\s*([-+]?\d*\.?\d+(?:[eE][-+]?\d+)?)\s*(mv\/s|v\/s)?/i;

const cellsOf = (line: string) => line.trim().split(/\s*[\t,;]\s*|\s+/).filter((c) => c !== '');
const isNumber = (c: string) => /^[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?$/.test(c);

export interface FileTypeCv {
  samples: CvSeries;
  /** The scan rate the header states, in mV/s, or null. */
  nominalMvPerS: number | null;
  headerLines: string[];
}

/** Reads a "file type: CV" text; refuses one without a potential/current column line with units. */
export function readFileTypeCv(lines: readonly string[], fileName: string): FileTypeCv {
  let first = -1;
  for (let r = 0; r < lines.length; r++) {
    const cells = cellsOf(lines[r]);
    if (cells.length === 2 && cells.every(isNumber)) {
      first = r;
      break;
    }
  }
  let header = first - 1;
  while (header >= 0 && lines[header].trim() === '') header--;
  const names = header >= 0 ? lines[header].trim().split(/\s*[\t,;]\s*|\s{2,}/).filter((c) => c !== '') : [];
  const pm = names.length === 2 ? POTENTIAL.exec(names[0]) : null;
  const cm = names.length === 2 ? CURRENT.exec(names[1]) : null;
  if (first < 0 || !pm || !cm) {
    refuse(`检测到 CV 文本（file type: CV），但缺少注明单位的电位与电流两列（如 "E/V  I/A"），暂不支持读取: ${fileName}`);
  }
  const pScale = pm[1].toLowerCase() === 'mv' ? 1e-3 : 1;
  const cScale = CURRENT_SCALE[cm[1].toLowerCase()];
  const samples = newCvSeries();
  for (let r = first; r < lines.length; r++) {
    const cells = cellsOf(lines[r]);
    if (cells.length === 0) continue;
    if (cells.length !== 2 || !cells.every(isNumber)) continue;
    const e = Number(cells[0]) * pScale;
    const i = Number(cells[1]) * cScale;
    if (Number.isFinite(e) && Number.isFinite(i)) pushCvSample(samples, e, i, null);
  }
  if (samples.potentialV.length < 4) refuse(`CV 文本有效采样点不足 (< 4): ${fileName}`);
  const headerLines = lines.slice(0, Math.max(0, header));
  let nominalMvPerS: number | null = null;
  for (const line of headerLines) {
    const m = SCAN_RATE.exec(line);
    if (!m || m[2] === undefined) continue;
    const value = Number(m[1]) * (m[2].toLowerCase() === 'mv/s' ? 1 : 1000);
    if (Number.isFinite(value) && value > 0) nominalMvPerS = value;
    break;
  }
  return { samples, nominalMvPerS, headerLines };
}

// The technique line of a CH Instruments text export ("Differential Pulse Voltammetry" on the
// line after the date) and the refusal of a reader that does not take that technique. Pulse
// voltammetries, stripping, amperometric and coulometric methods hold no time–voltage–current
// record any reader here computes on; a reader says what it found instead of which column it missed.

/** Techniques no reader takes, with their Chinese names. */
const UNSUPPORTED: ReadonlyArray<readonly [string, string]> = [
  ['differential pulse voltammetry', '差分脉冲伏安法'],
  ['normal pulse voltammetry', '常规脉冲伏安法'],
  ['differential normal pulse voltammetry', '差分常规脉冲伏安法'],
  ['square wave voltammetry', '方波伏安法'],
  ['ac voltammetry', '交流伏安法'],
  ['a.c. voltammetry', '交流伏安法'],
  ['differential pulse amperometry', '差分脉冲安培法'],
  ['double differential pulse amperometry', '双差分脉冲安培法'],
  ['triple pulse amperometry', '三脉冲安培法'],
  ['differential pulse stripping voltammetry', '差分脉冲溶出伏安法'],
  ['square wave stripping voltammetry', '方波溶出伏安法'],
  ['open circuit potential - time', '开路电位–时间'],
  ['bulk electrolysis with coulometry', '控制电位电解库仑法'],
  ['chronocoulometry', '计时库仑法'],
];

export interface ChiTechniqueLine {
  /** The line as the file writes it. */
  name: string;
  /** Its Chinese name. */
  chinese: string;
}

const HEAD_BYTES = 4096;

/** The technique a line names when it is the technique line of an unsupported technique. */
export function chiTechniqueOfLine(line: string): ChiTechniqueLine | null {
  const trimmed = line.trim();
  const lower = trimmed.toLowerCase();
  const hit = UNSUPPORTED.find(([name]) => name === lower);
  return hit ? { name: trimmed, chinese: hit[1] } : null;
}

/** What a pulse-voltammetry parameter block stands for when the file has no technique line. */
export const CHI_PULSE_VOLTAMMETRY: ChiTechniqueLine = { name: 'Pulse Voltammetry (NPV/DPV)', chinese: '脉冲伏安法' };

// "Pulse Width (sec) = 0.05": a parameter line as CH Instruments writes it, name, unit, "=", value.
const PARAMETER = (name: string) => new RegExp(`^${name}\\s*(\\([^)]*\\))?\\s*=\\s*[-+.\\d]`, 'i');
const PULSE_WIDTH = PARAMETER('pulse width');
const PULSE_PERIOD = PARAMETER('pulse period');
const POTENTIAL_STEP = PARAMETER('(init|final|incr) e');

/**
 * A pulse voltammetry (normal or differential pulse) parameter block without its technique line:
 * potential stepping ("Init E", "Final E" or "Incr E") with a pulse width and a pulse period.
 * Chronoamperometry has a pulse width but no period; a cycler table has neither in this form.
 */
export function hasChiPulseParameters(lines: readonly string[]): boolean {
  let width = false;
  let period = false;
  let step = false;
  for (const raw of lines) {
    const line = raw.trim();
    if (PULSE_WIDTH.test(line)) width = true;
    else if (PULSE_PERIOD.test(line)) period = true;
    else if (POTENTIAL_STEP.test(line)) step = true;
  }
  return width && period && step;
}

/** The first 40 lines of the head of a file. */
function headLines(content: Uint8Array | string): string[] {
  const head = typeof content === 'string' ? content.slice(0, HEAD_BYTES) : new TextDecoder('latin1').decode(content.subarray(0, HEAD_BYTES));
  return head.replace(/^\uFEFF/, '').split(/\r\n|\n|\r/).slice(0, 40);
}

/**
 * The unsupported technique of a CH Instruments text: the technique line among its first 12
 * lines, else a pulse voltammetry parameter block among its first 40; null for any other file.
 */
export function unsupportedChiTechnique(content: Uint8Array | string): ChiTechniqueLine | null {
  const lines = headLines(content);
  let seen = 0;
  for (const raw of lines) {
    if (raw.trim() === '') continue;
    if (++seen > 12) break;
    const hit = chiTechniqueOfLine(raw);
    if (hit) return hit;
  }
  return hasChiPulseParameters(lines) ? CHI_PULSE_VOLTAMMETRY : null;
}

/**
 * "检测到 CHI 文本为差分脉冲伏安法（Differential Pulse Voltammetry）技术，{where}不支持该技术的数据: {file}";
 * without a file name (a list that names the file already) the sentence ends with "。".
 */
export function chiTechniqueRefusal(technique: ChiTechniqueLine, where: string, fileName?: string): string {
  const head = `检测到 CHI 文本为${technique.chinese}（${technique.name}）技术，${where}不支持该技术的数据`;
  return fileName === undefined ? `${head}。` : `${head}: ${fileName}`;
}

/** Throws the refusal when the file is a CH Instruments text of an unsupported technique. */
export function refuseUnsupportedChiTechnique(content: Uint8Array | string, where: string, fileName: string, fail: (message: string) => never): void {
  const technique = unsupportedChiTechnique(content);
  if (technique) fail(chiTechniqueRefusal(technique, where, fileName));
}

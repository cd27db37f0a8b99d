// File-name grammar of constant-current segment files: "{prefix}_CC_{a}p{b}V" names a target
// potential (chronopotentiometry), "{prefix}_CC_T{n}M" a place in a timed sequence (current steps).
// The sample id is the last "_" token of the prefix.

export interface CcVoltageName {
  sampleId: string;
  targetVoltageV: number;
}

export interface CcTimedName {
  sampleId: string;
  sequenceKey: number;
}

/** The last occurrence of `marker` in the upper-cased stem, when it is not at the very start. */
function lastMarker(stem: string, marker: string): number | null {
  const pos = stem.toUpperCase().lastIndexOf(marker);
  return pos <= 0 ? null : pos;
}

function sampleIdOfPrefix(prefix: string): string {
  const us = prefix.lastIndexOf('_');
  return us < 0 ? prefix : prefix.slice(us + 1);
}

const DIGITS = /^[0-9]+$/;

export function parseCcVoltageName(stem: string): CcVoltageName | null {
  const pos = lastMarker(stem, '_CC_');
  if (pos === null) return null;
  const rest = stem.slice(pos + 4);
  if (!/[Vv]$/.test(rest)) return null;
  const body = rest.slice(0, -1);
  const p = body.search(/[Pp]/);
  if (p < 0) return null;
  const whole = body.slice(0, p);
  const fraction = body.slice(p + 1);
  if (!DIGITS.test(whole) || !DIGITS.test(fraction)) return null;
  return { sampleId: sampleIdOfPrefix(stem.slice(0, pos)), targetVoltageV: Number(`${whole}.${fraction}`) };
}

export function parseCcTimedName(stem: string): CcTimedName | null {
  const pos = lastMarker(stem, '_CC_T');
  if (pos === null) return null;
  const rest = stem.slice(pos + 5);
  if (!/[Mm]$/.test(rest)) return null;
  const body = rest.slice(0, -1);
  if (!/^[0-9]*\.?[0-9]*$/.test(body) || !/[0-9]/.test(body)) return null;
  return { sampleId: sampleIdOfPrefix(stem.slice(0, pos)), sequenceKey: Number(body.startsWith('.') ? `0${body}` : body) };
}

/** The file-name prefix before the timed or the potential marker, or none. */
export function ccNamePrefix(stem: string): string | null {
  const timed = lastMarker(stem, '_CC_T');
  if (timed !== null) return stem.slice(0, timed);
  const plain = lastMarker(stem, '_CC_');
  return plain === null ? null : stem.slice(0, plain);
}

/** The base name without folders. */
export function fileNameOf(path: string): string {
  return path.replace(/^.*[\\/]/, '');
}

/** The base name without its last extension (a leading dot does not start an extension). */
export function fileStem(path: string): string {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? name : name.slice(0, dot);
}

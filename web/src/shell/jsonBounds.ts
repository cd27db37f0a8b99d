// Bounds checked on stored JSON before it is parsed, and the clean-up of numbers that JSON can
// hold but a session cannot: a file from elsewhere may nest arrays millions deep (the parser
// then takes seconds and gigabytes, and every recursive reader after it overflows its stack) or
// spell a number beyond the floating-point range ("1e309" parses as Infinity).

/** Nesting of arrays and objects that no stored record of this program comes near. */
export const MAX_JSON_DEPTH = 64;

/** Whether the arrays and objects of a JSON text nest no deeper than `limit`; strings are skipped,
 *  and the scan ends at the first level too deep. */
export function jsonDepthWithin(text: string, limit = MAX_JSON_DEPTH): boolean {
  let depth = 0;
  const n = text.length;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      // Skip the string: to the next quote not escaped by an odd run of backslashes.
      let q = i;
      for (;;) {
        q = text.indexOf('"', q + 1);
        if (q < 0) return true; // unterminated: the parser refuses it
        let backslashes = 0;
        while (text.charCodeAt(q - 1 - backslashes) === 0x5c) backslashes++;
        if (backslashes % 2 === 0) break;
      }
      i = q;
    } else if (c === 0x5b || c === 0x7b) {
      if (++depth > limit) return false;
    } else if (c === 0x5d || c === 0x7d) {
      depth--;
    }
  }
  return true;
}

/**
 * The same bound on UTF-8 bytes that arrive in pieces (multi-byte characters never contain the
 * bytes looked at): `push` answers false from the piece where the nesting first goes too deep,
 * so an entry can be refused after its first kilobytes instead of after inflating all of it.
 */
export class JsonDepthWatch {
  private depth = 0;
  private inString = false;
  private escaped = false;
  constructor(private readonly limit = MAX_JSON_DEPTH) {}

  push(bytes: Uint8Array): boolean {
    let depth = this.depth;
    let inString = this.inString;
    let escaped = this.escaped;
    for (let i = 0; i < bytes.length; i++) {
      const b = bytes[i];
      if (inString) {
        if (escaped) escaped = false;
        else if (b === 0x5c) escaped = true;
        else if (b === 0x22) inString = false;
      } else if (b === 0x22) {
        inString = true;
      } else if (b === 0x5b || b === 0x7b) {
        if (++depth > this.limit) return false;
      } else if (b === 0x5d || b === 0x7d) {
        depth--;
      }
    }
    this.depth = depth;
    this.inString = inString;
    this.escaped = escaped;
    return true;
  }
}

/** Where a replaced number sat, as a path such as ccCurves[0].total_time_s[3]. */
export type JsonPath = string;

/**
 * Replaces every number that is not finite by null, in place, as writing the value back as JSON
 * would; returns how many were replaced and the paths of the first `keep` of them. The value must
 * come from JSON.parse (plain objects and arrays) with its nesting bounded by the caller.
 */
export function nullNonFiniteNumbers(value: unknown, keep = 5): { count: number; paths: JsonPath[] } {
  const found = { count: 0, paths: [] as JsonPath[] };
  const keys: Array<string | number> = [];
  const note = () => {
    found.count += 1;
    if (found.paths.length < keep) {
      found.paths.push(keys.map((k, i) => (typeof k === 'number' ? `[${k}]` : i === 0 ? k : `.${k}`)).join(''));
    }
  };
  const visit = (v: object): void => {
    if (Array.isArray(v)) {
      for (let i = 0; i < v.length; i++) {
        const item: unknown = v[i];
        if (typeof item === 'number') {
          if (Number.isFinite(item)) continue;
          keys.push(i);
          note();
          keys.pop();
          v[i] = null;
        } else if (typeof item === 'object' && item !== null) {
          keys.push(i);
          visit(item);
          keys.pop();
        }
      }
      return;
    }
    const record = v as Record<string, unknown>;
    for (const key of Object.keys(record)) {
      const item = record[key];
      if (typeof item === 'number') {
        if (Number.isFinite(item)) continue;
        keys.push(key);
        note();
        keys.pop();
        record[key] = null;
      } else if (typeof item === 'object' && item !== null) {
        keys.push(key);
        visit(item);
        keys.pop();
      }
    }
  };
  if (typeof value === 'object' && value !== null) visit(value);
  return found;
}

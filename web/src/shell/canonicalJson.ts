// Canonical JSON: one exact text per value tree, so that a digest of it identifies the value
// independently of member order, Unicode spelling or the machine that computed it.
//
// Values: null, a member present without a value (undefined, written null), booleans, finite
// numbers (shortest round-trip text, -0 as 0), big integers (quoted decimals), strings (NFC,
// minimal escaping), arrays and plain objects (members sorted by UTF-16 code unit). Nothing
// else is accepted. The text holds no white space.
import { Sha256Hasher } from './hash';

/** Anything canonicalJsonStringify accepts (checked at run time; the type is a guide). */
export type CanonicalJsonValue =
  | null
  | undefined
  | boolean
  | number
  | bigint
  | string
  | readonly CanonicalJsonValue[]
  | { readonly [key: string]: CanonicalJsonValue };

/** Receives the canonical text piece by piece; pieces are never split. */
export interface CanonicalSink {
  push(piece: string): void;
}

// Printable ASCII other than '"' and '\\': written as is, no normalisation needed.
const PLAIN_ASCII = /^[\x20\x21\x23-\x5b\x5d-\x7e]*$/;

/** Flush size of the streaming digest, in UTF-16 code units. */
export const CANONICAL_FLUSH_UNITS = 65_536;

function hex4(code: number): string {
  return '\\u' + code.toString(16).padStart(4, '0');
}

// Recently written numbers and their texts, direct-mapped by the number's bits: result values
// repeat a lot (equal increments of a coulomb count, SOC next to remaining capacity), and the
// shortest round-trip text is the dearest part of writing a number.
const NUMBER_SLOTS = 4096;
const slotBits = new Float64Array(1);
const slotWords = new Int32Array(slotBits.buffer);
const slotValues = new Float64Array(NUMBER_SLOTS).fill(NaN);
const slotTexts: string[] = new Array<string>(NUMBER_SLOTS).fill('');

/** The canonical text of a number; fails for NaN and infinities. */
export function canonicalNumberText(value: number): string {
  if (!Number.isFinite(value)) throw new Error('Canonical JSON does not permit NaN or Infinity');
  // ECMAScript's Number-to-String is exactly the shortest round-trip form with the plain
  // range k ≤ n ≤ 21 and "e+"/"e-" exponents; only -0 needs care.
  if (value === 0) return '0';
  slotBits[0] = value;
  const slot = (slotWords[0] ^ slotWords[1] ^ (slotWords[1] >>> 12)) & (NUMBER_SLOTS - 1);
  // Equal finite non-zero numbers have equal bits, so equality picks the same text.
  if (slotValues[slot] === value) return slotTexts[slot];
  const text = String(value);
  slotValues[slot] = value;
  slotTexts[slot] = text;
  return text;
}

/** The canonical text of a string: NFC, quotes and backslash escaped, controls as escapes. */
export function canonicalStringText(value: string): string {
  if (PLAIN_ASCII.test(value)) return '"' + value + '"';
  const text = value.normalize('NFC');
  let out = '"';
  let start = 0;
  const n = text.length;
  for (let i = 0; i < n; i++) {
    const c = text.charCodeAt(i);
    let escaped: string;
    if (c === 0x22) escaped = '\\"';
    else if (c === 0x5c) escaped = '\\\\';
    else if (c < 0x20) {
      switch (c) {
        case 0x08: escaped = '\\b'; break;
        case 0x09: escaped = '\\t'; break;
        case 0x0a: escaped = '\\n'; break;
        case 0x0c: escaped = '\\f'; break;
        case 0x0d: escaped = '\\r'; break;
        default: escaped = hex4(c);
      }
    } else if (c >= 0xd800 && c <= 0xdfff) {
      if (c <= 0xdbff && i + 1 < n) {
        const next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          i++; // a proper pair is written as itself
          continue;
        }
      }
      escaped = hex4(c); // unpaired surrogate
    } else continue;
    out += text.slice(start, i) + escaped;
    start = i + 1;
  }
  return out + text.slice(start) + '"';
}

function kindOf(value: unknown): string {
  return typeof value;
}

function isPlainObject(value: object): boolean {
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/** Text of a scalar, or undefined when the value is an array or object. */
function scalarText(value: unknown): string | undefined {
  switch (typeof value) {
    case 'string':
      return canonicalStringText(value);
    case 'number':
      return canonicalNumberText(value);
    case 'bigint':
      return '"' + value.toString() + '"';
    case 'boolean':
      return value ? 'true' : 'false';
    case 'undefined':
      return 'null';
    case 'object':
      return value === null ? 'null' : undefined;
    default:
      throw new Error('Unsupported canonical JSON value: ' + kindOf(value));
  }
}

// How the members of an object with a given key list are written: the keys in output order and
// the text before each member's value. Objects met at one depth of a walk usually share their
// key list (the points of a trajectory, the rows of a table), so one plan per depth is kept and
// reused while the next object's keys are the same strings in the same order.
interface MemberPlan {
  keys: readonly string[];
  order: string[];
  prefixes: string[];
}

function memberPlan(keys: string[]): MemberPlan {
  let allPlain = true;
  for (const key of keys) {
    if (!PLAIN_ASCII.test(key)) {
      allPlain = false;
      break;
    }
  }
  if (allPlain) {
    const order = keys.slice();
    let ascending = true;
    for (let i = 1; i < order.length; i++) {
      if (!(order[i - 1] < order[i])) {
        ascending = false;
        break;
      }
    }
    if (!ascending) order.sort(); // default sort compares UTF-16 code units
    return { keys, order, prefixes: order.map((key, i) => (i > 0 ? ',"' : '"') + key + '":') };
  }
  const pairs = keys.map((key) => ({ key, normalized: key.normalize('NFC') }));
  pairs.sort((a, b) => (a.normalized < b.normalized ? -1 : a.normalized > b.normalized ? 1 : 0));
  for (let i = 1; i < pairs.length; i++) {
    if (pairs[i - 1].normalized === pairs[i].normalized) {
      throw new Error('Object keys collide after NFC normalization: ' + pairs[i].normalized);
    }
  }
  return {
    keys,
    order: pairs.map((p) => p.key),
    prefixes: pairs.map((p, i) => (i > 0 ? ',' : '') + canonicalStringText(p.normalized) + ':'),
  };
}

function sameKeys(a: readonly string[], b: readonly string[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** One walk: the open arrays and objects (for the cycle check) and the member plans per depth. */
interface Walk {
  open: object[];
  plans: (MemberPlan | undefined)[];
}

function newWalk(): Walk {
  return { open: [], plans: [] };
}

function writeValue(value: unknown, sink: CanonicalSink, walk: Walk): void {
  const scalar = scalarText(value);
  if (scalar !== undefined) {
    sink.push(scalar);
    return;
  }
  const obj = value as object;
  const open = walk.open;
  const depth = open.length;
  for (let i = 0; i < depth; i++) if (open[i] === obj) throw new Error('Canonical JSON does not permit cyclic values');
  if (Array.isArray(obj)) {
    open.push(obj);
    sink.push('[');
    const n = obj.length;
    for (let i = 0; i < n; i++) {
      if (i > 0) sink.push(',');
      writeValue(obj[i], sink, walk); // a hole reads as undefined → null
    }
    sink.push(']');
    open.pop();
    return;
  }
  if (!isPlainObject(obj)) throw new Error('Canonical JSON only accepts arrays and plain objects');
  const record = obj as Record<string, unknown>;
  const keys = Object.keys(record);
  let plan = walk.plans[depth];
  if (plan === undefined || !sameKeys(plan.keys, keys)) {
    plan = memberPlan(keys);
    walk.plans[depth] = plan;
  }
  const { order, prefixes } = plan;
  open.push(obj);
  sink.push('{');
  for (let i = 0; i < order.length; i++) {
    sink.push(prefixes[i]);
    writeValue(record[order[i]], sink, walk);
  }
  sink.push('}');
  open.pop();
}

/** Writes the canonical text of a value into a sink. */
export function writeCanonicalJson(value: unknown, sink: CanonicalSink): void {
  writeValue(value, sink, newWalk());
}

/** The canonical text of a value, or the canonical text of a scalar without a walk. */
export function canonicalValueText(value: unknown): string {
  const scalar = scalarText(value);
  return scalar !== undefined ? scalar : canonicalJsonStringify(value);
}

/** The canonical JSON text of a value. */
export function canonicalJsonStringify(value: unknown): string {
  const parts: string[] = [];
  writeValue(value, { push: (piece) => parts.push(piece) }, newWalk());
  return parts.join('');
}

/**
 * A sink that digests the canonical text as it comes: pieces gather in a text buffer that is
 * fed to SHA-256 as UTF-8 whenever it holds CANONICAL_FLUSH_UNITS code units or more. Pieces
 * are never split, so the digest equals sha256Hex of the whole text.
 */
export class CanonicalDigestSink implements CanonicalSink {
  private buffer = '';
  private readonly hasher = new Sha256Hasher();

  push(piece: string): void {
    this.buffer += piece;
    if (this.buffer.length >= CANONICAL_FLUSH_UNITS) {
      this.hasher.updateText(this.buffer);
      this.buffer = '';
    }
  }

  digestHex(): string {
    if (this.buffer.length > 0) this.hasher.updateText(this.buffer);
    this.buffer = '';
    return this.hasher.digestHex();
  }
}

/** SHA-256 of the UTF-8 canonical text, computed without building the whole text. */
export function canonicalJsonSha256(value: unknown): string {
  const sink = new CanonicalDigestSink();
  writeValue(value, sink, newWalk());
  return sink.digestHex();
}

// Text decoding of cycler exports whose encoding is not declared: UTF-8 when the bytes are
// valid UTF-8, else a legacy code page chosen by what the text contains.

const CHINESE_HINTS = ['时间', '电压', '电流', '质量', '活性', '工步', '循环', '备注'];

function stripUtf8Bom(bytes: Uint8Array): Uint8Array {
  return bytes.length >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf ? bytes.subarray(3) : bytes;
}

function strictUtf8(bytes: Uint8Array): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

/** EC-Lab text: strict UTF-8, else GB18030 when it holds Chinese keywords, else Windows-1252
 *  when it holds °, µ or the EC-Lab signature, else GB18030. */
export function decodeEcLabText(input: Uint8Array): string {
  const bytes = stripUtf8Bom(input);
  const utf8 = strictUtf8(bytes);
  if (utf8 !== null) return utf8;
  const gb = new TextDecoder('gb18030').decode(bytes);
  if (CHINESE_HINTS.some((w) => gb.includes(w))) return gb;
  const cp = new TextDecoder('windows-1252').decode(bytes);
  if (cp.includes('°') || cp.includes('µ') || cp.includes('EC-Lab ASCII FILE')) return cp;
  return gb;
}

/** Cycler tables: UTF-16 by byte-order mark, else strict UTF-8 (mark dropped), else GB18030. */
export function decodeTableText(input: Uint8Array): string {
  if (input.length >= 2 && input[0] === 0xff && input[1] === 0xfe) {
    return new TextDecoder('utf-16le', { ignoreBOM: true }).decode(input.subarray(2));
  }
  if (input.length >= 2 && input[0] === 0xfe && input[1] === 0xff) {
    return new TextDecoder('utf-16be', { ignoreBOM: true }).decode(input.subarray(2));
  }
  const bytes = stripUtf8Bom(input);
  return strictUtf8(bytes) ?? new TextDecoder('gb18030').decode(bytes);
}

/** Lines split at CR LF, LF or CR. */
export function splitLines(text: string): string[] {
  if (!text.includes('\r')) return text.split('\n');
  // Usually CR LF: split at LF and drop the CR; a lone CR anywhere takes the general path.
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    let line = lines[i];
    if (line.endsWith('\r')) line = line.slice(0, -1);
    if (line.includes('\r')) return text.split(/\r\n|\n|\r/);
    lines[i] = line;
  }
  return lines;
}

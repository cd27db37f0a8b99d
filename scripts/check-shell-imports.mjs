#!/usr/bin/env node
// Keeps the front end's shell standing on its own: no file under web/src/shell (tests aside)
// refers to a workbench folder (eis, pulse, kinetics, cc, cross) — by a static import or export,
// a dynamic import(), a require() or a worker's new URL(…, import.meta.url), at any relative
// depth, type-only imports included — and the shell's files import each other without a circle.
// Prints each finding and exits with 1 when there is one.
//
//   node scripts/check-shell-imports.mjs [shell folder, default web/src/shell]
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const WORKBENCH_FOLDERS = ['eis', 'pulse', 'kinetics', 'cc', 'cross'];
const SOURCE = /\.(?:[cm]?[jt]sx?)$/;
const TEST = /\.(?:test|spec)\.[cm]?[jt]sx?$/;
const RESOLVE_SUFFIXES = ['', '.ts', '.tsx', '.mts', '.js', '.jsx', '.mjs', '/index.ts', '/index.tsx', '/index.js'];

// After these keywords a "/" begins a regular expression, not a division.
const REGEX_AFTER_WORDS = new Set([
  'return', 'typeof', 'instanceof', 'in', 'of', 'new', 'delete', 'void', 'throw', 'case', 'do', 'else', 'yield', 'await',
]);

/**
 * The tokens of a JavaScript or TypeScript text that matter for finding module references:
 * words, punctuation, and string literals with their value (template literals without
 * substitutions count as strings). Comments and regular expressions are skipped; a string never
 * runs past its line, so a stray quote in JSX text costs at most one line.
 */
export function tokenize(text) {
  const tokens = [];
  const templateDepths = []; // brace depth at which each open template substitution resumes
  let braceDepth = 0;
  let i = 0;
  const n = text.length;
  const last = () => tokens[tokens.length - 1];
  const regexAllowed = () => {
    const t = last();
    if (!t) return true;
    if (t.type === 'string' || t.type === 'number' || t.type === 'regex') return false;
    if (t.type === 'word') return REGEX_AFTER_WORDS.has(t.value);
    return t.value !== ')' && t.value !== ']';
  };
  const readTemplate = (start) => {
    // From just after a "`" or a closing "}" of a substitution, to the next "`" or "${".
    let j = start;
    let raw = '';
    while (j < n) {
      const c = text[j];
      if (c === '\\') {
        raw += text.slice(j, j + 2);
        j += 2;
      } else if (c === '`') {
        return { end: j + 1, raw, closed: true };
      } else if (c === '$' && text[j + 1] === '{') {
        return { end: j + 2, raw, closed: false };
      } else {
        raw += c;
        j += 1;
      }
    }
    return { end: n, raw, closed: true };
  };
  while (i < n) {
    const c = text[i];
    if (c === '/' && text[i + 1] === '/') {
      while (i < n && text[i] !== '\n') i += 1;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      let value = '';
      while (j < n && text[j] !== c && text[j] !== '\n') {
        if (text[j] === '\\') {
          value += text[j + 1] ?? '';
          j += 2;
        } else {
          value += text[j];
          j += 1;
        }
      }
      tokens.push({ type: 'string', value });
      i = j + 1;
    } else if (c === '`') {
      const part = readTemplate(i + 1);
      if (part.closed) tokens.push({ type: 'string', value: part.raw });
      else {
        tokens.push({ type: 'template' });
        templateDepths.push(braceDepth);
        braceDepth += 1;
      }
      i = part.end;
    } else if (c === '}' && templateDepths.length > 0 && templateDepths[templateDepths.length - 1] === braceDepth - 1) {
      braceDepth -= 1;
      templateDepths.pop();
      const part = readTemplate(i + 1);
      if (!part.closed) {
        templateDepths.push(braceDepth);
        braceDepth += 1;
      }
      i = part.end;
    } else if (c === '/' && regexAllowed()) {
      let j = i + 1;
      let inClass = false;
      while (j < n && text[j] !== '\n') {
        const d = text[j];
        if (d === '\\') j += 2;
        else {
          if (d === '[') inClass = true;
          else if (d === ']') inClass = false;
          else if (d === '/' && !inClass) break;
          j += 1;
        }
      }
      j += 1;
      while (j < n && /[a-z]/i.test(text[j])) j += 1;
      tokens.push({ type: 'regex', value: '' });
      i = j;
    } else if (/[A-Za-z_$]/.test(c)) {
      let j = i + 1;
      while (j < n && /[\w$]/.test(text[j])) j += 1;
      tokens.push({ type: 'word', value: text.slice(i, j) });
      i = j;
    } else if (/[0-9]/.test(c)) {
      let j = i + 1;
      while (j < n && /[\w.]/.test(text[j])) j += 1;
      tokens.push({ type: 'number', value: text.slice(i, j) });
      i = j;
    } else if (/\s/.test(c)) {
      i += 1;
    } else {
      if (c === '{') braceDepth += 1;
      else if (c === '}') braceDepth -= 1;
      tokens.push({ type: 'punct', value: c });
      i += 1;
    }
  }
  return tokens;
}

/**
 * The modules a text refers to: { specifier, kind } with kind "static" (import or export … from,
 * or a bare import), "dynamic" (import()), "require" or "url" (new URL(…, import.meta.url)). A
 * dynamic import or require whose specifier is not a literal gives specifier null.
 */
export function moduleReferences(text) {
  const t = tokenize(text);
  const refs = [];
  const is = (k, type, value) => t[k] !== undefined && t[k].type === type && (value === undefined || t[k].value === value);
  const callArgument = (k, kind) => {
    // t[k] is "(": the argument is a literal followed by "," or ")", else computed.
    const literal = is(k + 1, 'string') && (is(k + 2, 'punct', ')') || is(k + 2, 'punct', ','));
    refs.push({ specifier: literal ? t[k + 1].value : null, kind });
  };
  for (let k = 0; k < t.length; k += 1) {
    const tok = t[k];
    if (tok.type !== 'word') continue;
    const prevDot = is(k - 1, 'punct', '.');
    if (tok.value === 'import' && !prevDot) {
      if (is(k + 1, 'punct', '(')) callArgument(k + 1, 'dynamic');
      else if (is(k + 1, 'punct', '.')) continue; // import.meta
      else if (is(k + 1, 'string')) refs.push({ specifier: t[k + 1].value, kind: 'static' });
      else {
        // import <clause> from '<specifier>': the clause holds no string literal.
        let j = k + 1;
        while (j < t.length && !(is(j, 'word', 'from') && is(j + 1, 'string')) && !is(j, 'punct', ';') && t[j].type !== 'string') j += 1;
        if (is(j, 'word', 'from') && is(j + 1, 'string')) refs.push({ specifier: t[j + 1].value, kind: 'static' });
      }
    } else if (tok.value === 'export' && !prevDot) {
      let j = k + 1;
      if (is(j, 'word', 'type')) j += 1;
      if (is(j, 'punct', '*')) {
        j += 1;
        if (is(j, 'word', 'as')) j += 2;
      } else if (is(j, 'punct', '{')) {
        while (j < t.length && !is(j, 'punct', '}')) j += 1;
        j += 1;
      } else continue;
      if (is(j, 'word', 'from') && is(j + 1, 'string')) refs.push({ specifier: t[j + 1].value, kind: 'static' });
    } else if (tok.value === 'require' && !prevDot && is(k + 1, 'punct', '(')) {
      callArgument(k + 1, 'require');
    } else if (tok.value === 'URL' && is(k - 1, 'word', 'new') && is(k + 1, 'punct', '(') && is(k + 2, 'string')) {
      if (is(k + 3, 'punct', ',') && is(k + 4, 'word', 'import') && is(k + 5, 'punct', '.') && is(k + 6, 'word', 'meta')) {
        refs.push({ specifier: t[k + 2].value, kind: 'url' });
      }
    }
  }
  return refs;
}

function walk(dir, out = []) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) walk(full, out);
    else if (SOURCE.test(entry.name) && !entry.name.endsWith('.d.ts')) out.push(full);
  }
  return out;
}

function resolveFile(target) {
  for (const suffix of RESOLVE_SUFFIXES) {
    const candidate = target + suffix;
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

/**
 * The circles among the edges (file → files): for each group of files that reach each other, a
 * shortest path through it that ends where it began, and the group's members.
 */
export function findCycles(edges) {
  // Tarjan's strongly connected components: each of two or more files (or a file that imports
  // itself) holds a circle.
  let index = 0;
  const indexOf = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const components = [];
  const visit = (v) => {
    indexOf.set(v, index);
    low.set(v, index);
    index += 1;
    stack.push(v);
    onStack.add(v);
    for (const w of edges.get(v) ?? []) {
      if (!indexOf.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), indexOf.get(w)));
    }
    if (low.get(v) === indexOf.get(v)) {
      const component = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        component.push(w);
      } while (w !== v);
      if (component.length > 1 || (edges.get(v) ?? new Set()).has(v)) components.push(component);
    }
  };
  for (const v of [...edges.keys()].sort()) if (!indexOf.has(v)) visit(v);
  return components.map((component) => ({ circle: shortestCircle(edges, component), members: [...component].sort() }));
}

/** A shortest circle through the component's first file (by name), staying inside the component. */
function shortestCircle(edges, component) {
  const members = new Set(component);
  const start = [...component].sort()[0];
  const previous = new Map();
  const queue = [start];
  while (queue.length > 0) {
    const v = queue.shift();
    for (const w of [...(edges.get(v) ?? [])].sort()) {
      if (!members.has(w)) continue;
      if (w === start) {
        const pathBack = [start];
        for (let u = v; u !== start; u = previous.get(u)) pathBack.push(u);
        pathBack.push(start);
        return pathBack.reverse();
      }
      if (!previous.has(w)) {
        previous.set(w, v);
        queue.push(w);
      }
    }
  }
  return [start, start];
}

/**
 * Checks the shell folder: answers { files, findings } where each finding is a text naming the
 * file and the reference (or the circle).
 */
export function checkShell(shellDir) {
  const shell = path.resolve(shellDir);
  const src = path.dirname(shell);
  const workbenchRoots = WORKBENCH_FOLDERS.map((name) => path.join(src, name));
  const inWorkbench = (file) => workbenchRoots.some((root) => file === root || file.startsWith(root + path.sep));
  const files = walk(shell).filter((f) => !TEST.test(path.basename(f)));
  const fileSet = new Set(files);
  const findings = [];
  const edges = new Map();
  const rel = (f) => path.relative(src, f).split(path.sep).join('/');
  for (const file of files) {
    const targets = new Set();
    for (const ref of moduleReferences(readFileSync(file, 'utf8'))) {
      if (ref.specifier === null) {
        if (ref.kind === 'dynamic' || ref.kind === 'require') findings.push(`${rel(file)}: ${ref.kind} import with a computed specifier`);
        continue;
      }
      if (!ref.specifier.startsWith('.') && !ref.specifier.startsWith('/')) continue;
      const target = path.resolve(path.dirname(file), ref.specifier);
      if (inWorkbench(target)) {
        findings.push(`${rel(file)}: ${ref.kind === 'static' ? 'imports' : `refers (${ref.kind}) to`} '${ref.specifier}', inside a workbench folder`);
        continue;
      }
      if (ref.kind === 'url') continue; // a worker's entry is loaded on its own, not imported
      const resolved = resolveFile(target);
      if (resolved !== null && fileSet.has(resolved) && resolved !== file) targets.add(resolved);
      else if (resolved === file) targets.add(file);
    }
    edges.set(file, targets);
  }
  for (const { circle, members } of findCycles(edges)) {
    const group = members.length > circle.length - 1 ? ` (the circle is one of several among ${members.map(rel).join(', ')})` : '';
    findings.push(`import circle: ${circle.map(rel).join(' → ')}${group}`);
  }
  return { files: files.length, findings };
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) {
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
  const shellDir = process.argv[2] ? path.resolve(process.argv[2]) : path.join(root, 'web', 'src', 'shell');
  if (!existsSync(shellDir)) {
    console.error(`shell import check: no folder ${shellDir}`);
    process.exit(1);
  }
  const { files, findings } = checkShell(shellDir);
  for (const f of findings) console.error(`shell import check: ${f}`);
  if (findings.length > 0) {
    console.error(`shell import check: ${findings.length} finding(s) in ${files} files`);
    process.exit(1);
  }
  console.log(`shell import check: ok (${files} files, no workbench import, no import circle)`);
}

// The shell import check on small trees written for each case: every way of reaching a workbench
// folder is found, look-alikes in comments, strings and regular expressions are not, tests may
// import workbenches, and circles are named with their path.
//
//   node --test scripts/check-shell-imports.test.mjs
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { checkShell } from './check-shell-imports.mjs';

const roots = [];
after(() => roots.forEach((r) => rmSync(r, { recursive: true, force: true })));

/** Writes files (path under src → text) and checks src/shell. */
function check(files) {
  const src = mkdtempSync(path.join(tmpdir(), 'shell-check-'));
  roots.push(src);
  for (const [name, text] of Object.entries({ 'eis/physics/index.ts': 'export const x = 1;\n', ...files })) {
    mkdirSync(path.dirname(path.join(src, name)), { recursive: true });
    writeFileSync(path.join(src, name), text);
  }
  return checkShell(path.join(src, 'shell')).findings;
}

describe('references into a workbench folder', () => {
  const found = [
    ['a multi-line type import', "import type {\n  A,\n  B,\n} from '../../eis/physics';\n"],
    ['a dynamic import', "export const load = () => import('../../kinetics/parsers/cv');\n"],
    ['a dynamic import of a plain template', 'export const load = () => import(`../../cross/Workbench`);\n'],
    ['a re-export', "export * from '../../cc/textScreen';\n"],
    ['a named type re-export', "export type { CyclingDataset } from '../../kinetics/cycling/types';\n"],
    ['a bare import', "import '../../pulse/theme.css';\n"],
    ['a path with a detour', "import { x } from '../../shell/../eis/physics';\n"],
    ['a worker entry', "const w = new Worker(new URL('../../pulse/worker.ts', import.meta.url));\n"],
    ['an import after a regular expression with a quote', "const q = /'+$/; export const f = () => import('../../eis/x');\n"],
    ['an import between two divisions', "const r = a / b; export const f = () => import('../../eis/x'); const s = r / 2;\n"],
    ['an import inside a template substitution', 'export const s = `${await import("../../eis/x")}`;\n'],
  ];
  for (const [label, text] of found) {
    it(`finds ${label}`, () => {
      const findings = check({ 'shell/hub/a.ts': text });
      assert.equal(findings.length, 1, findings.join('\n'));
      assert.match(findings[0], /^shell\/hub\/a\.ts: .*inside a workbench folder$/);
    });
  }

  it('finds a reference from deep inside the shell', () => {
    const findings = check({ 'shell/hub/deep/er/a.ts': "export const f = () => import('../../../../kinetics/x');\n" });
    assert.deepEqual(findings, ["shell/hub/deep/er/a.ts: refers (dynamic) to '../../../../kinetics/x', inside a workbench folder"]);
  });

  it('a computed dynamic import is a finding (it cannot be checked)', () => {
    assert.deepEqual(check({ 'shell/a.ts': "const name = 'eis';\nexport const f = () => import(name);\n" }), [
      'shell/a.ts: dynamic import with a computed specifier',
    ]);
  });

  it('ignores look-alikes in comments, strings and regular expressions, other folders and tests', () => {
    const findings = check({
      'shell/a.ts': [
        "// import { x } from '../../eis/physics';",
        "/* const load = () => import('../../kinetics/x'); */",
        "export const text = \"import('../../cc/x')\";",
        'export const re = /import\\(\'..\\/..\\/eis\\/x\'\\)/;',
        'export const ratio = (a: number, b: number) => a / b / 2;',
        "import { decodeTextAuto } from '../formats/text';",
        "export { ok } from './b';",
      ].join('\n'),
      'shell/b.ts': 'export const ok = 1;\n',
      'formats/text.ts': 'export const decodeTextAuto = 1;\n',
      'shell/a.test.ts': "import { x } from '../eis/physics';\nimport { y } from './c';\n",
      'shell/c.ts': "import '../shell/a.test';\n",
    });
    assert.deepEqual(findings, []);
  });
});

describe('import circles', () => {
  it('names a circle through type-only imports with its path', () => {
    const findings = check({
      'shell/hub/a.ts': "import { b } from '../draft/b';\nexport const a = b;\n",
      'shell/draft/b.ts': "import { c } from '../project/c';\nexport const b = c;\n",
      'shell/project/c.ts': "import type { A } from '../hub/a';\nexport const c = 1;\n",
      'shell/project/d.ts': "import { c } from './c';\nexport const d = c;\n",
    });
    assert.deepEqual(findings, ['import circle: shell/draft/b.ts → shell/project/c.ts → shell/hub/a.ts → shell/draft/b.ts']);
  });

  it('resolves index files and extensions, and a file importing itself is a circle', () => {
    const findings = check({
      'shell/hub/index.ts': "export * from './store';\n",
      'shell/hub/store.tsx': "import { x } from '.';\nexport const y = x;\n",
      'shell/self.ts': "import { z } from './self';\nexport const z = 1;\n",
    });
    assert.deepEqual(findings.sort(), [
      'import circle: shell/hub/index.ts → shell/hub/store.tsx → shell/hub/index.ts',
      'import circle: shell/self.ts → shell/self.ts',
    ]);
  });

  it('a tree without circles or workbench imports passes', () => {
    assert.deepEqual(
      check({
        'shell/hub/a.ts': "import { b } from '../draft/b';\nexport const a = b;\n",
        'shell/draft/b.ts': 'export const b = 1;\n',
      }),
      [],
    );
  });
});

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import {
  circuitElementKind,
  filterParamOverrides,
  isCustomModelKey,
  MODEL_PARAM_DEFS,
  modelParamDefs,
  parseCircuitExpression,
  parseCircuitTree,
  stripCustomPrefix,
  type CircuitTreeNode,
} from './circuitLanguage';

interface FixtureCase {
  expr: string;
  ok: boolean;
  error?: string;
  param_names?: string[];
  bounds?: Array<[number, number]>;
  note?: string;
  web?: { ok?: boolean; param_names?: string[]; error?: string };
}

const here = path.dirname(fileURLToPath(import.meta.url));
const fixturePath = path.resolve(here, '../../../../testdata/circuit_language.json');
const fixture = (JSON.parse(readFileSync(fixturePath, 'utf8')) as Array<FixtureCase | { $schema_note: string }>).filter(
  (c): c is FixtureCase => 'expr' in c,
);

describe('shared circuit-language fixture', () => {
  it('holds cases', () => {
    expect(fixture.length).toBeGreaterThan(20);
  });

  it.each(fixture.map((c) => [JSON.stringify(c.expr), c] as const))('front end agrees on %s', (_name, c) => {
    const wantOk = c.web?.ok ?? c.ok;
    const r = parseCircuitExpression(c.expr);
    expect(r.ok, r.ok ? '' : r.error).toBe(wantOk);
    if (r.ok) {
      const names = c.web?.param_names ?? c.param_names ?? [];
      expect(r.paramNames).toEqual(names);
      const defs = modelParamDefs(c.expr);
      expect(defs.map((d) => d.name)).toEqual(names);
      if (c.bounds && !c.web?.param_names) expect(defs.map((d) => [d.min, d.max])).toEqual(c.bounds);
      // The silent parser must read every expression the validating parser accepts.
      expect(parseCircuitTree(stripCustomPrefix(c.expr))).not.toBeNull();
    } else {
      if (c.web?.error !== undefined) expect(r.error).toBe(c.web.error);
      else expect(r.error).toMatch(/\S/);
    }
  });
});

describe('validating parser messages', () => {
  const cases: Array<[string, string, number | null]> = [
    ['custom:', '请输入自定义等效电路表达式（例如 R0-(R1||Q1)-W1）。', null],
    ['custom:R1+（R2）', "第 4 字符 '（' 为全角符号，请改用英文半角括号与运算符。", 4],
    ['custom:R1+2R', "第 4 字符 '2R' 格式无效：元件名称须以字母开头（如 R0、Q1）。", 4],
    ['custom:R1+_x', "第 4 字符处包含非法符号 '_x'。", 4],
    ['custom:R1+C1;R2+R3+R4', "第 6 字符处包含非法符号 ';R2+R3+R'。", 6],
    ['custom:R1|C1', "第 3 字符处存在单个 '|'，并联请改用 '||' 或 parallel(a, b)。", 3],
    ['custom:R1++R2', "第 3 字符串联符号 '+' 后缺少元件或支路表达式。", 3],
    ['custom:R1+', "第 3 字符串联符号 '+' 后缺少元件或支路表达式。", 3],
    ['custom:R1-)', "第 3 字符串联符号 '-' 后缺少元件或支路表达式。", 3],
    ['custom:R1||', "第 3 字符并联符号 '||' 后缺少并联支路元件。", 3],
    ['custom:+R1', "第 1 字符运算符 '+' 前缺少元件表达式。", 1],
    ['custom:R1+shared(R9)', "第 11 字符处共享引用的元件 'R9' 尚未在前文定义。", 11],
    ['custom:R1+@R2', "第 5 字符处共享引用的元件 'R2' 尚未在前文定义。", 5],
    ['custom:R1+@parallel', "第 4 字符 '@' 后必须紧跟已定义的元件名称。", 4],
    ['custom:R1+R1', "第 4 字符处元件 'R1' 重复出现；如需共享同一参数请改用 @R1 或 shared(R1)。", 4],
    ['custom:R0+Rx', "第 4 字符处未知元件 'Rx'（支持 R, C, L, Q, W, Wo, Ws, Tlm, Tlms, Tlmf, Tlmsf）。", 4],
    ['custom:(R1', "第 1 字符处的左括号 '(' 缺少闭合右括号 ')'。", 1],
    ['custom:R1+()', "第 4 字符处存在空括号 '()'。", 4],
    ['custom:R1)', "第 3 字符处存在多余的右括号 ')'。", 3],
    ['custom:)R1', "第 1 字符处存在多余的右括号 ')'。", 1],
    ['custom:R1,C1', "第 3 字符处逗号 ',' 仅可用于 parallel(a, b) 内部。", 3],
    ['custom:R1 C1', "第 4 字符元件 'C1' 前缺少串并联运算符（'+'、'-' 或 '||'）。", 4],
    ['custom:R1(C1)', "第 3 字符左括号 '(' 前缺少串并联运算符（'+'、'-' 或 '||'）。", 3],
    ['custom:R1@R1', "第 3 字符 '@' 前缺少串并联运算符（'+'、'-' 或 '||'）。", 3],
    ['custom:R1+parallel R2', "第 4 字符 'parallel' 后必须紧跟 '('。", 4],
    ['custom:R1+parallel()', "第 4 字符 parallel() 内部不能为空，至少需要 2 条并联支路。", 4],
    ['custom:R1+parallel(R2)', "第 4 字符 parallel(...) 至少需要 2 条逗号分隔的支路。", 4],
    ['custom:R1+parallel(R2,)', "第 15 字符逗号 ',' 后缺少并联支路表达式。", 15],
    ['custom:R1+parallel(R2,R3', "第 4 字符 parallel(...) 缺少闭合右括号 ')'。", 4],
    ['custom:R1+shared R1', "第 4 字符 'shared' 后必须紧跟 '('。", 4],
    ['custom:R1+shared()', "第 10 字符 shared(...) 内必须指定已定义的元件名称。", 10],
    ['custom:R1+shared(R1', "第 4 字符 shared(R1) 缺少闭合右括号 ')'。", 4],
    ['custom:(', '表达式末尾缺少元件。', null],
    [`custom:${'('.repeat(33)}R1${')'.repeat(33)}`, '第 33 字符处括号嵌套超过上限（最多支持 32 层）。', 33],
    [`custom:R1+${'('.repeat(32)}shared(R1)${')'.repeat(32)}`, '第 42 字符处括号嵌套超过上限（最多支持 32 层）。', 42],
    [
      `custom:${Array.from({ length: 16 }, (_, i) => `R${i + 1}`).join('+')}+R17`,
      '独立元件数量超过上限（最多支持 16 个元件）。',
      null,
    ],
    [
      `custom:${Array.from({ length: 16 }, (_, i) => `R${i + 1}`).join('+')}+X1`,
      "第 56 字符处未知元件 'X1'（支持 R, C, L, Q, W, Wo, Ws, Tlm, Tlms, Tlmf, Tlmsf）。",
      56,
    ],
    [`custom:R1${'+@R1'.repeat(63)}`, '自定义电路语法树节点数超过上限（最多允许 64 个节点）。', null],
  ];
  it.each(cases)('%s', (key, message, pos) => {
    const r = parseCircuitExpression(key);
    expect(r.ok).toBe(false);
    if (!r.ok) {
      expect(r.error).toBe(message);
      expect(r.errorCharPos).toBe(pos);
    }
  });

  it('returns the elements, parameters and flattened tree of a valid circuit', () => {
    const r = parseCircuitExpression('custom:R0-(R1||Q1)-W1');
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.rawExpr).toBe('R0-(R1||Q1)-W1');
    expect(r.elements.map((e) => [e.id, e.kind, e.paramOffset])).toEqual([
      ['R0', 'R', 0],
      ['R1', 'R', 1],
      ['Q1', 'Q', 2],
      ['W1', 'W', 4],
    ]);
    expect(r.paramNames).toEqual(['R0', 'R1', 'Q1_T', 'Q1_P', 'W1_sigma']);
    expect(r.hasInductor).toBe(false);
    expect(r.root.type).toBe('series');
    const shape = (n: CircuitTreeNode): unknown =>
      n.type === 'element' ? n.id : n.type === 'series' ? { s: n.items.map(shape) } : { p: n.branches.map(shape) };
    expect(shape(r.root)).toEqual({ s: ['R0', { p: ['R1', 'Q1'] }, 'W1'] });

    const nested = parseCircuitExpression('custom:parallel(R1, R2||R3)+(R4+R5)+L1');
    expect(nested.ok && shape(nested.root)).toEqual({ s: [{ p: ['R1', 'R2', 'R3'] }, 'R4', 'R5', 'L1'] });
    expect(nested.ok && nested.hasInductor).toBe(true);

    const shared = parseCircuitExpression('custom:R1+shared(R1)');
    expect(shared.ok && shared.root.type === 'series' && shared.root.items[1]).toMatchObject({ elementIndex: 0, shared: true });
  });
});

describe('element kinds and parameter catalogue', () => {
  it.each([
    ['R0', 'R'], ['Rct', 'R'], ['RS', 'R'], ['R_bulk', 'R'], ['Rdiff', 'R'], ['Cdl', 'C'], ['Lcab', 'L'], ['Qsei', 'Q'],
    ['Wo1', 'Wo'], ['Ws_a', 'Ws'], ['G1', 'G'], ['TLM', 'Tlm'], ['Tlmsf2', 'Tlmsf'], ['Tlmf', 'Tlmf'],
    ['R_', null], ['Rx', null], ['Wx', null], ['Wsx', null], ['Tlmx', null], ['Lead1', null], ['X1', null],
  ])('%s is %s', (id, kind) => {
    expect(circuitElementKind(id)).toBe(kind);
  });

  it('recognises only the exact custom prefixes', () => {
    expect(isCustomModelKey('custom:R1')).toBe(true);
    expect(isCustomModelKey('CUSTOM:R1')).toBe(true);
    expect(isCustomModelKey('Custom:R1')).toBe(false);
    expect(stripCustomPrefix('custom:  R1+C1 ')).toBe('R1+C1');
    expect(stripCustomPrefix('  zview_tlm_blocking ')).toBe('zview_tlm_blocking');
  });

  it('lists built-in parameters in fit order and custom symbols with subscripts', () => {
    expect(modelParamDefs('zview_inductive_double_lrqqrwo').map((d) => d.name)).toEqual([
      'L', 'Rs', 'Q1', 'n1', 'Rsei', 'Q2', 'n2', 'Rct', 'Wo_R', 'Wo_T', 'Wo_P',
    ]);
    expect(modelParamDefs('zview_tlm_faradaic').map((d) => [d.name, d.min, d.max])).toEqual([
      ['Rs', 1e-9, 1e6], ['R_ion', 1e-9, 1e8], ['R_ct', 1e-9, 1e8], ['Q_dl', 1e-12, 1e3], ['n_dl', 0.201, 1],
    ]);
    expect(Object.keys(MODEL_PARAM_DEFS)).toHaveLength(6);
    expect(modelParamDefs('auto')).toEqual([]);
    expect(modelParamDefs('custom:R1+')).toEqual([]);
    const defs = modelParamDefs('custom:R12+Rct+W1');
    expect(defs.map((d) => d.symbol)).toEqual(['R_{12}', 'Rct', 'W1_{σ}']);
  });

  it('keeps only finite overrides that belong to the model, sorted by name', () => {
    const values = { Rct: 5, Rs: 1, Bogus: 2, Wo_P: Number.NaN, n1: 0.8 };
    expect(Object.entries(filterParamOverrides(values, 'zview_segmented_rq_rwo'))).toEqual([
      ['Rct', 5],
      ['Rs', 1],
    ]);
    expect(filterParamOverrides(values, 'auto')).toEqual({});
    expect(filterParamOverrides(null, 'zview_segmented_rq_rwo')).toEqual({});
    expect(filterParamOverrides({ R1: 3, Q1_T: 1e-5 }, 'custom:R1||Q1')).toEqual({ Q1_T: 1e-5, R1: 3 });
  });
});

describe('silent parser', () => {
  it.each([
    ['R0-(R1|Q1)', false],
    ['R0+Q1||(R1+W1)', true],
    ['R0 + 2R1', true],
    ['R1+R1', true],
    ['@R9+R1', true],
    ['X1+R1', false],
    ['parallel(R1)', false],
    ['R1 R2', false],
    [`${'('.repeat(33)}R1${')'.repeat(33)}`, false],
    [`R1${'+@R1'.repeat(63)}`, false],
    ['', false],
  ])('%s parses: %s', (expr, ok) => {
    expect(parseCircuitTree(expr) !== null).toBe(ok);
  });

  it('reads kinds by prefix alone and flattens', () => {
    const tree = parseCircuitTree('Rx+(Rb+Ry)+parallel(Qz, C1||C2)');
    expect(tree).toEqual({
      type: 'series',
      items: [
        { type: 'element', id: 'Rx', kind: 'R' },
        { type: 'element', id: 'Rb', kind: 'R' },
        { type: 'element', id: 'Ry', kind: 'R' },
        {
          type: 'parallel',
          branches: [
            { type: 'element', id: 'Qz', kind: 'Q' },
            { type: 'element', id: 'C1', kind: 'C' },
            { type: 'element', id: 'C2', kind: 'C' },
          ],
        },
      ],
    });
  });
});

import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { METHOD_RECORDS } from '../pulse/science/qc';
import { CODE_PHRASES, codePhrase, codeText, noteText, readerErrorText } from './codePhrases';

const SRC = path.resolve(__dirname, '..');
const sourceOf = (rel: string) => readFileSync(path.join(SRC, rel), 'utf8');
const sourcesIn = (dir: string) =>
  readdirSync(path.join(SRC, dir))
    .filter((f) => f.endsWith('.ts') && !f.includes('.test.') && !f.startsWith('test'))
    .map((f) => sourceOf(`${dir}/${f}`));

/** The codes the pulse analyses write into their findings, read from the code that writes them. */
function pulseFindingCodes(): string[] {
  const codes = new Set<string>();
  const calls = /\b(?:makeQcCheck|reportAtMost|reportAtLeast|review|rejected|reject)\(\s*(?:\w+,\s*)?(['`])([A-Za-z${}_0-9]+)\1/g;
  const pushes = /\b(?:productIssueCodes|qcCodes)\.push\(\s*(['`])([A-Za-z${}_0-9]+)\1/g;
  // Codes built on a stage prefix: `p + 'unique_tick_count'` with p = stage + '_'.
  const prefixed = /\b(?:makeQcCheck|reportAtMost|reportAtLeast)\(\s*(?:\w+,\s*)?p \+ '([a-z_]+)'/g;
  for (const text of [...sourcesIn('pulse/science'), ...sourcesIn('pulse/workbench')]) {
    for (const p of [calls, pushes]) for (const m of text.matchAll(p)) if (m[2].includes('_')) codes.add(m[2].replace(/\$\{(\w+)\}/g, '{$1}'));
    const prefix = /const p = stage \+ '_'/.test(text) ? '{stage}_' : /'current_resolution_' : 'voltage_resolution_'/.test(text) ? '{quantity}_resolution_' : null;
    if (prefix) for (const m of text.matchAll(prefixed)) codes.add(prefix + m[1]);
  }
  // The finding tables: the domain rows and the hard rejections of a GITT endpoint.
  const qc = sourceOf('pulse/science/qc.ts');
  for (const block of qc.matchAll(/domainRow\('\w+', \[([^\]]*)\]\)|HARD_ENDPOINT_REJECTIONS = new Set\(\[([^\]]*)\]\)/g)) {
    for (const m of (block[1] ?? block[2]).matchAll(/'([A-Za-z_0-9]+)'/g)) codes.add(m[1]);
  }
  return [...codes].sort();
}

/** Where a GITT file's active mass came from, as the recipe records it. */
function massSourceIds(): string[] {
  return [...new Set([...sourceOf('pulse/science/recipe.ts').matchAll(/sourceId: '([a-z_]+)'/g)].map((m) => m[1]))];
}

/** Coded reader notes: "code:details" or "code: 说明" warnings of the file readers and the cycling analysis. */
function readerNoteCodes(): string[] {
  const codes = new Set<string>();
  for (const text of [...sourcesIn('formats'), ...sourcesIn('kinetics/cycling')]) {
    for (const m of text.matchAll(/(['`])([a-z][a-z0-9]*(?:_[a-z0-9]+)+):/g)) codes.add(m[2]);
  }
  return [...codes].sort();
}

function diffusionMethods(): string[] {
  const m = /export type DiffusionMethod = ([^;]+);/.exec(sourceOf('cross/model.ts'));
  return [...(m?.[1] ?? '').matchAll(/'([A-Za-z_]+)'/g)].map((x) => x[1]);
}

describe('code phrases', () => {
  it('has a phrase for every code the analyses, readers and method lists can show', () => {
    const pulse = pulseFindingCodes();
    // The walk finds the tables it reads (a broken pattern would pass vacuously).
    expect(pulse).toEqual(
      expect.arrayContaining(['baseline_voltage_drift', 'pulse_truncated_after_target', 'ENDPOINT_T0_NOT_LOADED', '{stage}_current_cv', '{stage}_unique_tick_count']),
    );
    // The method records and their diagnostic policies, as the audit shows them.
    const methods = Object.values(METHOD_RECORDS).flatMap((r) => [r.id, ...(r.qcPolicyId ? [r.qcPolicyId] : [])]);
    const resolution = ['current', 'voltage'].flatMap((q) =>
      ['inferred_from_record_storage', 'profile_provisional', 'profile_declared', 'advanced_override', 'unavailable', 'evidence_invalid', 'evidence_value_mismatch'].map(
        (s) => `${q}_resolution_${s}`,
      ),
    );
    const diffusion = diffusionMethods();
    expect(diffusion).toContain('PITT_short');
    const notes = readerNoteCodes();
    expect(notes).toContain('neware_runinfo_sparse_interpolated');
    const all = [...pulse, ...resolution, ...massSourceIds(), ...notes, ...methods, ...diffusion, 'boundary_tail'];
    const missing = all.filter((c) => !(c in CODE_PHRASES) && codePhrase(c) === null);
    expect(missing).toEqual([]);
  });

  it('fills a family phrase with the words of its stage or quantity', () => {
    expect(codePhrase('current_resolution_inferred_from_record_storage')).toBe('电流分辨率由记录存储格式推断');
    expect(codePhrase('voltage_resolution_unavailable')).toBe('电压分辨率未知');
    expect(codePhrase('large_current_cv')).toBe('大电流段电流波动（变异系数）');
    expect(codePhrase('pre_rest_non_finite_measurement')).toBe('脉冲前静置含非有限的电压或电流');
    expect(codePhrase('{stage}_current_cv')).toBeNull();
    expect(codePhrase('no_such_code')).toBeNull();
    expect(codeText('baseline_voltage_drift')).toBe('静置基线电压漂移（baseline_voltage_drift）');
    expect(codeText('no_such_code')).toBe('no_such_code');
  });

  it.each([
    ['neware_runinfo_sparse_interpolated:anchors=4373:data=252951', '新威运行信息稀疏，已按锚点插值（锚点 4373，数据点 252951；neware_runinfo_sparse_interpolated）'],
    ['no_complete_cycle_for_retention: 当前数据集仅含残缺半圈，已跳过。', '当前数据集仅含残缺半圈，已跳过。（no_complete_cycle_for_retention）'],
    ['BioLogic EC-Lab .mpt ASCII profile is provisional.', 'BioLogic EC-Lab .mpt 文本读取配置为暂定版本。'],
    ['Tabular cycler export (CSV) normalized via provisional column mapping.', 'CSV 表格按暂定列映射读取。'],
    ['发现 2 次同编号工步计时归零，已分为独立工步。', '发现 2 次同编号工步计时归零，已分为独立工步。'],
    ['time_out_of_range', '时间超出可表示范围（time_out_of_range）'],
  ])('words the reader note %s', (note, shown) => {
    expect(noteText(note)).toBe(shown);
  });

  it('words a multi-line reader error line by line and keeps what it does not know', () => {
    expect(
      readerErrorText('CC 文件解析失败:\nL_S01_CC_4p00V.bin: CC voltage direction conflicts with discharge\nL_S05_CC_4p00V.bin: Invalid CC data length\nx.bin: something new'),
    ).toBe('CC 文件解析失败:\nL_S01_CC_4p00V.bin: CC 电压变化方向与放电矛盾\nL_S05_CC_4p00V.bin: CC 数据长度无效\nx.bin: something new');
  });
});

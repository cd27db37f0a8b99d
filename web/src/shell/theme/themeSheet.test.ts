// The style sheet's variables against the colour table the views are designed for.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const css = readFileSync(path.join(__dirname, 'theme.css'), 'utf8');

function block(selectorStart: string): Map<string, string> {
  const at = css.indexOf(selectorStart);
  expect(at, selectorStart).toBeGreaterThanOrEqual(0);
  const body = css.slice(css.indexOf('{', at) + 1, css.indexOf('\n}', at));
  const vars = new Map<string, string>();
  for (const m of body.matchAll(/(--vqx-[a-z0-9-]+)\s*:\s*([^;]+);/g)) vars.set(m[1], m[2].trim().toLowerCase());
  return vars;
}

const dark = block(":root[data-theme='dark']");
const light = block(":root[data-theme='light']");
const paper = block("[data-plot-surface='paper']");

describe('theme variables', () => {
  it.each([
    ['--vqx-bg', '#0b0f14', '#f4f6f9'],
    ['--vqx-rail-bg', '#0d121a', '#edf1f6'],
    ['--vqx-surface', '#111722', '#fafbfc'],
    ['--vqx-surface-card', '#151d2a', '#fcfdfe'],
    ['--vqx-surface-elevated', '#1b2535', '#f1f4f8'],
    ['--vqx-surface-well', '#0d131c', '#eaeff5'],
    ['--vqx-border', '#94a3b824', '#1818181a'],
    ['--vqx-border-strong', '#94a3b847', '#18181833'],
    ['--vqx-text', '#edf2f7', '#181818'],
    ['--vqx-text-strong', '#f4f8fb', '#141619'],
    ['--vqx-text-secondary', '#c1cedc', '#384250'],
    ['--vqx-muted', '#8b9bb0', '#6a6a6a'],
    ['--vqx-accent', '#2ea8bd', '#0e7490'],
    ['--vqx-accent-strong', '#67d2e4', '#0369a1'],
    ['--vqx-accent-ink', '#f8feff', '#fcfdfe'],
    ['--vqx-btn-primary-top', '#2d9aad', '#0e869c'],
    ['--vqx-btn-primary-bot', '#227e8f', '#0b6c7f'],
    ['--vqx-coral', '#eb7359', '#c2410c'],
    ['--vqx-arc1', '#38bdf8', '#0284c7'],
    ['--vqx-arc2', '#f59e0b', '#d97706'],
    ['--vqx-ok', '#5bc48d', '#15803d'],
    ['--vqx-ok-text', '#7ee0ab', '#166534'],
    ['--vqx-warn', '#e0ad52', '#b45309'],
    ['--vqx-warn-text', '#f0c473', '#92400e'],
    ['--vqx-err', '#e3717b', '#be123c'],
    ['--vqx-err-text', '#f4959d', '#9f1239'],
    ['--vqx-backdrop-scrim', '#04080e99', '#0f172a57'],
    ['--vqx-dialog-bg', '#111822', '#fafbfc'],
    ['--vqx-drawer-bg', '#11171f', '#fcfdfe'],
    ['--vqx-code-bg', '#0a0d12e6', '#f1f4f8'],
    ['--vqx-code-ink', '#c5d9dc', '#222c3a'],
    ['--vqx-circuit-wire', '#7f8ea3', '#667588'],
    ['--vqx-circuit-ink', '#edf2f7', '#181818'],
    ['--vqx-circuit-rs', '#7be0ee', '#0369a1'],
    ['--vqx-circuit-cpe', '#ecc075', '#b45309'],
    ['--vqx-circuit-rct', '#f59b86', '#c2410c'],
    ['--vqx-circuit-wo', '#c7d6fc', '#1d4ed8'],
    ['--vqx-circuit-cpe2', '#7cd6a4', '#15803d'],
    ['--vqx-circuit-ind', '#e5a2e2', '#7e22ce'],
  ])('%s is %s dark and %s light', (name, d, l) => {
    expect(dark.get(name)).toBe(d);
    expect(light.get(name)).toBe(l);
  });

  it('the light theme overrides colours only: no plot, GITT, motion or font variable', () => {
    const overridden = [...light.keys()];
    expect(overridden.every((k) => dark.has(k))).toBe(true);
    expect(overridden.filter((k) => /^--vqx-(inst|paper|gitt|ease|dur|font)/.test(k))).toEqual([]);
    expect(light.has('--vqx-select-chevron')).toBe(true);
  });

  it.each([
    ['frame', '#0d131c', '#f6f8fa'],
    ['canvas', '#090e15', '#fcfdfe'],
    ['grid', '#94a3b81a', '#18181814'],
    ['zero', '#94a3b857', '#1818184d'],
    ['axis', '#4a586b', '#384250'],
    ['tick', '#9fb0c4', '#222c3a'],
    ['label', '#dbe6f2', '#181818'],
    ['marker-bg', '#0f1722', '#fcfdfe'],
    ['sublabel', '#94a3b8', '#5c6672'],
    ['crosshair', '#94a3b88f', '#38425085'],
    ['tooltip-bg', '#0d131cf0', '#fcfdfef5'],
    ['tooltip-border', '#94a3b847', '#18181829'],
    ['tooltip-ink', '#f4f8fb', '#181818'],
    ['tooltip-muted', '#9fb0c4', '#5c6672'],
  ])('plot %s: instrument %s, paper %s, switched by data-plot-surface', (name, inst, pap) => {
    expect(dark.get(`--vqx-inst-${name}`)).toBe(inst);
    expect(dark.get(`--vqx-paper-${name}`)).toBe(pap);
    expect(paper.get(`--vqx-plot-${name}`)).toBe(`var(--vqx-paper-${name})`);
  });

  it('reduced motion cuts every transition and animation', () => {
    const at = css.indexOf('@media (prefers-reduced-motion: reduce)');
    expect(at).toBeGreaterThan(0);
    const rule = css.slice(at, css.indexOf('\n}', at));
    expect(rule).toContain('transition-duration: 0.01ms !important');
    expect(rule).toContain('animation-duration: 0.01ms !important');
    expect(rule).toContain('animation-iteration-count: 1 !important');
  });
});

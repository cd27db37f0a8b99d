import { afterEach, describe, expect, it } from 'vitest';
import {
  exportEisOrigin,
  exportKineticsOrigin,
  exportPulseOriginProject,
  normalizeOriginStylePreset,
  ORIGIN_DESKTOP_ONLY_MESSAGE,
  ORIGIN_STYLE_PRESETS,
  type OriginBridge,
  setOriginBridge,
} from './originClient';

// A desktop bridge that records the calls; `fail` makes one command reject with its text.
function desktop(options: { dialogPath?: string | null; fail?: Record<string, string> } = {}) {
  const calls: [string, unknown][] = [];
  const bridge: OriginBridge = {
    isDesktopRuntime: () => true,
    invokeCommand: async (name, args) => {
      calls.push([name, args]);
      if (options.fail?.[name]) throw new Error(options.fail[name]);
      return name === 'preflight_origin_export_cmd' ? null : `${(args as { outputPath: string }).outputPath}`;
    },
    saveFileDialog: async (dialog) => {
      calls.push(['dialog', dialog]);
      return options.dialogPath === undefined ? `C:/out/${dialog.defaultPath}` : options.dialogPath;
    },
  };
  setOriginBridge(bridge);
  return calls;
}

afterEach(() =>
  setOriginBridge({ isDesktopRuntime: () => false, invokeCommand: async () => null, saveFileDialog: async () => null }),
);

describe('style presets', () => {
  it('lists the three presets and normalises unknown values', () => {
    expect(ORIGIN_STYLE_PRESETS.map((p) => p.value)).toEqual(['acs_modern', 'nature_clean', 'classic_heavy']);
    expect(normalizeOriginStylePreset('nature_clean')).toBe('nature_clean');
    expect(normalizeOriginStylePreset('unknown')).toBe('classic_heavy');
    expect(normalizeOriginStylePreset(undefined, 'acs_modern')).toBe('acs_modern');
  });
});

describe('OriginPro exports', () => {
  it('run preflight, the dialog and the export command with the payload unchanged', async () => {
    const calls = desktop();
    const payload = { schema: 'x', rows: [1, 2] };
    expect(await exportPulseOriginProject(payload)).toBe('C:/out/Nerovix_Pulse_Origin.opju');
    expect(calls).toEqual([
      ['preflight_origin_export_cmd', {}],
      ['dialog', { defaultPath: 'Nerovix_Pulse_Origin.opju', filters: [{ name: 'OriginPro Project', extensions: ['opju'] }] }],
      ['export_pulse_origin_opju_cmd', { outputPath: 'C:/out/Nerovix_Pulse_Origin.opju', payload }],
    ]);
    expect((calls[2][1] as { payload: unknown }).payload).toBe(payload);
  });

  it('send the EIS arguments with their defaults', async () => {
    const calls = desktop();
    await exportEisOrigin([{ s: 1 }], [{ f: 1 }]);
    expect(calls[2]).toEqual([
      'export_eis_origin_opju_cmd',
      {
        outputPath: 'C:/out/Nerovix_EIS_Origin.opju',
        spectra: [{ s: 1 }],
        fits: [{ f: 1 }],
        drtResults: [],
        plotFont: 'Arial',
        stylePreset: 'classic_heavy',
      },
    ]);
  });

  it('refuse in the plain web page', async () => {
    await expect(exportKineticsOrigin({})).rejects.toThrow(ORIGIN_DESKTOP_ONLY_MESSAGE);
  });

  it('pass the back end error texts through unchanged', async () => {
    desktop({ fail: { preflight_origin_export_cmd: '未检测到 OriginPro' } });
    await expect(exportKineticsOrigin({})).rejects.toThrow('未检测到 OriginPro');
    const calls = desktop({ fail: { export_kinetics_origin_opju_cmd: 'COM 调用失败' } });
    await expect(exportKineticsOrigin({}, 'K')).rejects.toThrow('COM 调用失败');
    expect(calls.map((c) => c[0])).toEqual(['preflight_origin_export_cmd', 'dialog', 'export_kinetics_origin_opju_cmd']);
  });

  it('stop with null when cancelled or no longer wanted at any step', async () => {
    let calls = desktop({ dialogPath: null });
    expect(await exportKineticsOrigin({})).toBeNull();
    expect(calls.map((c) => c[0])).toEqual(['preflight_origin_export_cmd', 'dialog']);
    for (const stopAfter of [0, 1, 2]) {
      calls = desktop();
      let checks = 0;
      const stillValid = () => checks++ < stopAfter;
      expect(await exportKineticsOrigin({}, 'K', stillValid)).toBeNull();
      expect(calls.some((c) => c[0] === 'export_kinetics_origin_opju_cmd')).toBe(false);
    }
  });
});

// Client of the OriginPro project exports: runs the preflight command, asks for the target with
// the native save dialog and runs the export command, re-checking between the steps that the
// work is still wanted. The back end's error texts pass through unchanged.

export type OriginStylePreset = 'acs_modern' | 'nature_clean' | 'classic_heavy';

export const ORIGIN_STYLE_PRESETS: readonly { value: OriginStylePreset; label: string; hint: string }[] = [
  { value: 'acs_modern', label: 'ACS / AM 现代', hint: 'Arial 粗体 · 2.2 pt 全框 · Okabe-Ito 高对比离散色 + 差异符号' },
  { value: 'nature_clean', label: 'Nature / Science 轻盈', hint: 'Arial 轻盈 · 1.5 pt 半开放轴 · 外指刻度 · NPG 离散色板' },
  { value: 'classic_heavy', label: '经典厚重 (Arial)', hint: 'Arial 粗体 · 3.0 pt 全框 · 内指刻度 · 蓝红系' },
];

/** The value when it is one of the three presets, else the fallback. */
export function normalizeOriginStylePreset(value: unknown, fallback: OriginStylePreset = 'classic_heavy'): OriginStylePreset {
  return ORIGIN_STYLE_PRESETS.some((p) => p.value === value) ? (value as OriginStylePreset) : fallback;
}

export const ORIGIN_DESKTOP_ONLY_MESSAGE = 'Origin (.opju) 工程导出需在桌面端应用中调用本机 OriginPro。';

/** What the exports need of the native bridge. */
export interface OriginBridge {
  isDesktopRuntime(): boolean;
  invokeCommand(name: string, args: Record<string, unknown>): Promise<unknown>;
  saveFileDialog(options: {
    defaultPath: string;
    filters: { name: string; extensions: string[] }[];
  }): Promise<string | null>;
}

// Until the shell installs the native bridge the page behaves as the plain web page.
const browserBridge: OriginBridge = {
  isDesktopRuntime: () => false,
  invokeCommand: async () => {
    throw new Error(ORIGIN_DESKTOP_ONLY_MESSAGE);
  },
  saveFileDialog: async () => null,
};

let bridge: OriginBridge = browserBridge;

/** Installs the native bridge (done once by the shell at start-up). */
export function setOriginBridge(next: OriginBridge): void {
  bridge = next;
}

type StillValid = () => boolean;

async function runOriginExport(
  command: string,
  baseName: string,
  args: Record<string, unknown>,
  isStillValid: StillValid,
): Promise<string | null> {
  if (!isStillValid()) return null;
  if (!bridge.isDesktopRuntime()) throw new Error(ORIGIN_DESKTOP_ONLY_MESSAGE);
  await bridge.invokeCommand('preflight_origin_export_cmd', {});
  if (!isStillValid()) return null;
  const outputPath = await bridge.saveFileDialog({
    defaultPath: `${baseName}.opju`,
    filters: [{ name: 'OriginPro Project', extensions: ['opju'] }],
  });
  if (!outputPath || !isStillValid()) return null;
  return (await bridge.invokeCommand(command, { outputPath, ...args })) as string;
}

/** EIS spectra, fits and DRT results as an OriginPro project; answers its path or null. */
export function exportEisOrigin(
  spectra: readonly unknown[],
  fits: readonly unknown[],
  drtResults: readonly unknown[] = [],
  baseName = 'Nerovix_EIS_Origin',
  plotFont = 'Arial',
  stylePreset: OriginStylePreset = 'classic_heavy',
  isStillValid: StillValid = () => true,
): Promise<string | null> {
  return runOriginExport(
    'export_eis_origin_opju_cmd',
    baseName,
    { spectra, fits, drtResults, plotFont, stylePreset },
    isStillValid,
  );
}

/** A pulse payload, passed unchanged, as an OriginPro project. */
export function exportPulseOriginProject(
  payload: unknown,
  baseName = 'Nerovix_Pulse_Origin',
  isStillValid: StillValid = () => true,
): Promise<string | null> {
  return runOriginExport('export_pulse_origin_opju_cmd', baseName, { payload }, isStillValid);
}

/** A kinetics (also CC and cross-modal) payload, passed unchanged, as an OriginPro project. */
export function exportKineticsOrigin(
  payload: unknown,
  baseName = 'Nerovix_Kinetics_Origin',
  isStillValid: StillValid = () => true,
): Promise<string | null> {
  return runOriginExport('export_kinetics_origin_opju_cmd', baseName, { payload }, isStillValid);
}

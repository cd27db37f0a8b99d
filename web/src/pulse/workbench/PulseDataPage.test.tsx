import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PulseAnalysisEntry } from '../science/analysisQueue';
import { createDefaultPulseAnalysisSettings } from '../science/analysisSettings';
import { createDefaultPulseRecipe, type DatasetGeometry, type RecipePlan } from '../science/recipe';
import { PhysicalParameterPanel, type PhysicalParameterActions, type PhysicalParameterPanelProps } from './PhysicalParameterPanel';
import { PulseDataPage, type PulseDataPageProps } from './PulseDataPage';

afterEach(cleanup);

function entry(id: string, fileName: string, kind: 'gitt' | 'dcr', dcrProtocolKind: string | null = null): PulseAnalysisEntry {
  return {
    loaded: { id, fileName, fileSize: 2048, canonical: { sourceFileHash: id } },
    classification: { analysisKind: kind, dcrProtocolKind },
    recipePlan: { analysisKind: kind, readyToAnalyze: true },
    cacheKey: 'k',
    resolvedSettings: null,
    blockedReasonCodes: [],
    analysis: null,
    error: null,
    pending: false,
  } as unknown as PulseAnalysisEntry;
}

function pageProps(entries: PulseAnalysisEntry[], extra: Partial<PulseDataPageProps> = {}): PulseDataPageProps {
  return {
    entries,
    datasets: entries.map((e) => e.loaded) as unknown as PulseDataPageProps['datasets'],
    recipe: createDefaultPulseRecipe(),
    gittDraftPlans: [],
    focusedEntryId: entries[0] ? (entries[0].loaded as { id: string }).id : null,
    summary: { label: '分析状态', value: '完成' },
    checkedIds: new Set(),
    busy: false,
    recipeBar: null,
    recipeSetup: null,
    onImport: vi.fn(),
    onCheckedChange: vi.fn(),
    onSelectEntry: vi.fn(),
    onOpenAudit: vi.fn(),
    onRemove: vi.fn(),
    ...extra,
  };
}

describe('PulseDataPage', () => {
  it('without files shows only the empty state, whose import button waits while an import runs', () => {
    const props = pageProps([]);
    const { rerender } = render(<PulseDataPage {...props} />);
    expect(screen.getByRole('heading', { name: '导入测试数据，开始分析' })).toBeTruthy();
    expect(screen.queryByRole('complementary', { name: '数据文件列表' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '导入脉冲数据' }));
    expect(props.onImport).toHaveBeenCalledTimes(1);
    rerender(<PulseDataPage {...props} busy />);
    expect((screen.getByRole('button', { name: '导入脉冲数据' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('summary, kind lines, select-all, batch and single removal, details', () => {
    const entries = [entry('a', 'hppc.ndax', 'dcr', 'hppc_bidirectional'), entry('b', 'dcir.ndax', 'dcr', 'single_pulse'), entry('c', 'cell.csv', 'gitt')];
    const props = pageProps(entries);
    const { rerender } = render(<PulseDataPage {...props} />);
    expect(screen.getByRole('list', { name: '项目数据摘要' }).textContent).toBe('3 个文件1 GITT2 DCR / HPPC分析状态 · 完成');
    const lines = [...document.querySelectorAll('.pulse-file__detail')].map((e) => e.textContent);
    // Without a draft plan a row shows its size and status.
    expect(lines).toEqual(['HPPC · 2.0 KB · 未分析', 'DCIR · 2.0 KB · 未分析', 'GITT · 2.0 KB · 未分析']);

    fireEvent.click(screen.getByRole('checkbox', { name: '选择全部文件' }));
    expect(props.onCheckedChange).toHaveBeenLastCalledWith(new Set(['a', 'b', 'c']));
    expect((screen.getByRole('button', { name: '移除 (0)' }) as HTMLButtonElement).disabled).toBe(true);

    rerender(<PulseDataPage {...props} checkedIds={new Set(['a', 'b', 'c'])} />);
    expect((screen.getByRole('checkbox', { name: '选择全部文件' }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '移除 (3)' }));
    expect(props.onRemove).toHaveBeenLastCalledWith(['a', 'b', 'c']);
    fireEvent.click(screen.getByRole('checkbox', { name: '选择全部文件' }));
    expect(props.onCheckedChange).toHaveBeenLastCalledWith(new Set());

    fireEvent.click(screen.getByRole('button', { name: '移除 dcir.ndax' }));
    expect(props.onRemove).toHaveBeenLastCalledWith(['b']);
    fireEvent.click(screen.getByRole('button', { name: '查看 cell.csv 详情与审计' }));
    expect(props.onOpenAudit).toHaveBeenLastCalledWith('c');
    fireEvent.click(screen.getByTitle('cell.csv（点击在左侧微调参数）'));
    expect(props.onSelectEntry).toHaveBeenLastCalledWith('c');
    fireEvent.click(screen.getByRole('button', { name: '清空' }));
    expect(props.onRemove).toHaveBeenLastCalledWith(['a', 'b', 'c']);

    rerender(<PulseDataPage {...props} busy />);
    for (const name of ['继续导入', '清空', '移除 hppc.ndax']) expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
  });
});

type MockActions = { [K in keyof PhysicalParameterActions]: PhysicalParameterActions[K] & ReturnType<typeof vi.fn> };

function panelProps(mode: string, extra: Partial<PhysicalParameterPanelProps> = {}): PhysicalParameterPanelProps & { actions: MockActions } {
  const geometry: DatasetGeometry = {
    inputMode: mode,
    diffusionGeometryMode: mode === 'spherical_particle' || mode === 'direct_thickness' ? mode : 'planar_equivalent',
    electrodeDiameterMm: 12,
    electrodeAreaCm2: null,
    coatedSides: 1,
  };
  const actions = Object.fromEntries(
    [
      'setGeometryInputMode', 'applySphericalRecommendation', 'setParticleRadius', 'setParticleDiameter', 'setArea', 'setDiameter',
      'setCoatingThickness', 'setCoatedSides', 'setActiveMassOverride', 'setMaterialParameter', 'setDatasetSocOverride', 'setRegressionWindowValue',
    ].map((k) => [k, vi.fn()]),
  ) as unknown as MockActions;
  return {
    geometry,
    sphericalRecommendation: null,
    materialProfileId: 'ncm811',
    typicalParticleRadiusUm: 5,
    particleDiameterDraft: '',
    coatedSides: 1,
    activeMassMg: null,
    densityGPerCm3: 4.75,
    molarMassGPerMol: 97.28,
    molarVolumeCm3PerMol: null,
    theoreticalCapacityMahPerG: 275,
    qrefOverrideMah: 2,
    initialSocPct: null,
    referenceQrefAh: null,
    mobileIon: 'Li+',
    isCustom: false,
    isSpherical: mode === 'spherical_particle',
    recipe: createDefaultPulseRecipe(),
    plan: { sourceFileHash: 'h'.repeat(64), resolved: { activeMassSourceId: null } } as unknown as RecipePlan,
    selection: undefined,
    materialParameters: undefined,
    customParameters: undefined,
    blockingCodes: new Set(),
    settings: createDefaultPulseAnalysisSettings(),
    ...extra,
    actions,
  };
}

const labelled = (text: string) => screen.queryByLabelText(text, { exact: true });

describe('PhysicalParameterPanel', () => {
  it.each([
    ['diameter', ['圆片直径', '活性物质质量'], ['极片单面几何面积', '实测极片涂层/薄膜厚度 L']],
    ['area', ['极片单面几何面积', '活性物质质量'], ['圆片直径', '实测极片涂层/薄膜厚度 L']],
    ['direct_thickness', ['实测极片涂层/薄膜厚度 L', '极片单面几何面积（可选）'], ['圆片直径', '活性物质质量']],
    ['spherical_particle', ['活性颗粒半径 Rp'], ['圆片直径', '活性物质质量', '实测极片涂层/薄膜厚度 L']],
  ])('%s mode shows its geometry fields and keeps the material fields', (mode, shown, hidden) => {
    const props = panelProps(mode);
    render(<PhysicalParameterPanel {...props} />);
    for (const l of shown) expect(labelled(l), l).not.toBeNull();
    for (const l of hidden) expect(labelled(l), l).toBeNull();
    expect(labelled('材料晶体/骨架密度 ρ')).not.toBeNull();
    expect(screen.queryByRole('group', { name: '极片涂布面数' }) !== null).toBe(mode === 'diameter' || mode === 'area');
    const label = { diameter: '按圆片直径', area: '直接输入面积', direct_thickness: '直接输入涂层厚度 (L)', spherical_particle: '球形颗粒半径' }[mode]!;
    const pressed = within(screen.getByRole('group', { name: '极片与颗粒几何输入方式' })).getAllByRole('button', { pressed: true }).map((b) => b.textContent);
    expect(pressed.length).toBe(1);
    expect(pressed[0]?.startsWith(label)).toBe(true);
  });

  it('custom material: the density placeholder follows the mode; name and ion fields appear', () => {
    const planar = panelProps('diameter', { materialProfileId: 'custom', isCustom: true });
    const { rerender } = render(<PhysicalParameterPanel {...planar} />);
    expect(labelled('材料晶体/骨架密度 ρ')?.getAttribute('placeholder')).toBe('必填（g·cm⁻³）');
    expect(labelled('自定义材料名称')).not.toBeNull();
    fireEvent.change(screen.getByRole('combobox', { name: '自定义材料迁移离子' }), { target: { value: 'Zn2+' } });
    expect(planar.actions.setMaterialParameter).toHaveBeenLastCalledWith('custom', 'mobileIon', 'Zn2+');
    rerender(<PhysicalParameterPanel {...panelProps('spherical_particle', { materialProfileId: 'custom', isCustom: true })} />);
    expect(labelled('材料晶体/骨架密度 ρ')?.getAttribute('placeholder')).toBe('可选');
    rerender(<PhysicalParameterPanel {...panelProps('diameter')} />);
    expect(labelled('自定义材料名称')).toBeNull();
    expect(labelled('材料晶体/骨架密度 ρ')?.getAttribute('placeholder')).toBe('输入密度');
  });

  it('Qref and SOC₀ send parsed values; other fields send their text', () => {
    const props = panelProps('diameter');
    render(<PhysicalParameterPanel {...props} />);
    const hash = 'h'.repeat(64);
    fireEvent.change(labelled('实测参考容量 Qref（覆盖 m·Qth）')!, { target: { value: '' } });
    expect(props.actions.setDatasetSocOverride).toHaveBeenLastCalledWith(hash, { qrefOverrideAh: null });
    fireEvent.change(labelled('实测参考容量 Qref（覆盖 m·Qth）')!, { target: { value: '3' } });
    expect(props.actions.setDatasetSocOverride).toHaveBeenLastCalledWith(hash, { qrefOverrideAh: 0.003 });
    const soc = labelled('初始荷电状态 SOC0（可选）')!;
    fireEvent.change(soc, { target: { value: '0' } });
    expect(props.actions.setDatasetSocOverride).toHaveBeenLastCalledWith(hash, { initialSocPct: 0 });
    fireEvent.change(soc, { target: { value: '101' } });
    expect(props.actions.setDatasetSocOverride).toHaveBeenLastCalledWith(hash, { initialSocPct: null });
    fireEvent.change(labelled('活性物质质量')!, { target: { value: '2.5' } });
    expect(props.actions.setActiveMassOverride).toHaveBeenLastCalledWith(hash, '2.5');
    fireEvent.change(labelled('手动回归终点')!, { target: { value: '30' } });
    expect(props.actions.setRegressionWindowValue).toHaveBeenLastCalledWith('endS', '30');
  });

  it('a full cell coated on one side offers switching to two sides; an empty radius offers the typical one', () => {
    const props = panelProps('diameter', { recipe: { ...createDefaultPulseRecipe(), cellConfiguration: 'full_cell' } });
    const { rerender } = render(<PhysicalParameterPanel {...props} />);
    fireEvent.click(screen.getByRole('button', { name: '全电池若为双面涂布，点此切换双面' }));
    expect(props.actions.setCoatedSides).toHaveBeenLastCalledWith(2);
    const sph = panelProps('spherical_particle');
    rerender(<PhysicalParameterPanel {...sph} />);
    fireEvent.click(screen.getByRole('button', { name: '填入示例参考 R_p = 5 μm' }));
    expect(sph.actions.setParticleRadius).toHaveBeenLastCalledWith('5', 'preset_example');
  });
});

import { describe, expect, it } from 'vitest';
import { distinctLabels, parseSpectrumFileName, spectrumNameTokens } from './spectrumFileName';

describe('parseSpectrumFileName', () => {
  it.each([
    ['D:\\data\\S01_EIS_3p10V.txt', { sampleId: 'S01', hasExplicitSampleId: true, voltageV: 3.1, timeMin: null, temperatureC: null, shortLabel: '3.10V' }],
    ['Cell2_-20C_30min.csv', { sampleId: 'CELL2', hasExplicitSampleId: true, voltageV: null, timeMin: 30, temperatureC: -20, shortLabel: '30m' }],
    ['run_12V.txt', { sampleId: 'run', hasExplicitSampleId: false, voltageV: null, timeMin: null, temperatureC: null, shortLabel: '12V' }],
    ['/lab/S1-25C-3p10V.mpt', { sampleId: 'S1', voltageV: 3.1, temperatureC: 25, shortLabel: '3.10V' }],
    ['c3_T1p5H_60degC.txt', { sampleId: 'C3', timeMin: 90, temperatureC: 60, shortLabel: '90m' }],
    ['probe_90s_-0.25v.txt', { voltageV: -0.25, timeMin: 1.5, shortLabel: '-0.25V' }],
    ['sample_5C_10C_25℃.txt', { temperatureC: 25, shortLabel: '25℃' }],
    ['x_-10°C_700C_12.5min.csv', { temperatureC: -10, timeMin: 12.5, shortLabel: '12.5m' }],
    ['noext', { sampleId: 'noext', shortLabel: 'noext' }],
  ])('%s', (name, expected) => {
    expect(parseSpectrumFileName(name)).toMatchObject(expected);
  });

  it('splits hyphens only between word characters', () => {
    expect(spectrumNameTokens('S1-25C-3p10V')).toEqual(['S1', '25C', '3p10V']);
    expect(spectrumNameTokens('S1_-10degC')).toEqual(['S1', '-10degC']);
    expect(spectrumNameTokens('a--b  c__d')).toEqual(['a', '-b', 'c', 'd']);
  });
});

describe('distinctLabels', () => {
  const labelsOf = (paths: string[]) => distinctLabels(paths.map((path) => ({ label: parseSpectrumFileName(path).shortLabel, path })));
  it.each<[string, string[], string[]]>([
    ['labels that do not collide are unchanged', ['/d/S1_3p10V.txt', '/d/cell_ocv.mpt'], ['3.10V', 'ocv']],
    [
      'colliding labels get their file names, only where they collide',
      ['/a/data.mpt', '/b/LIB_data.txt', 'C:\\c\\zarc_data.txt', '/d/cell_ocv.mpt'],
      ['data (data.mpt)', 'data (LIB_data.txt)', 'data (zarc_data.txt)', 'ocv'],
    ],
    ['shared file names in other folders are numbered', ['/a/LIB_data.txt', '/b/data.mpt', '/c/LIB_data.txt'], ['data (LIB_data.txt #1)', 'data (data.mpt)', 'data (LIB_data.txt #2)']],
  ])('%s', (_name, paths, expected) => {
    expect(labelsOf(paths)).toEqual(expected);
  });
});

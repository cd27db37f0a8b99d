import { describe, expect, it } from 'vitest';
import { screenCcTextHeader } from './textScreen';

describe('screenCcTextHeader', () => {
  it.each<[string, string, string | true | false]>([
    ['impedance words', 'freq/hz,z\',z"\n1,2,3', '检测到 EIS 阻抗特征，非恒流 Time-Potential 文件'],
    ['a voltammetry technique', 'cyclic voltammetry\npotential/v,current/a\n0,1', '检测到 CV/LSV/CA 等非恒流技术表头，非恒流 Time-Potential 文件'],
    ['an open-circuit rest', 'open circuit potential - time\ntime/sec, potential/v\n0,3', '检测到开路电位静置 (OCPT) 表头，非恒流充放电文件'],
    ['an explicit export', 'chronopotentiometry\ntime/sec, potential/v\n0, 3.1\n1, 3.2', true],
    ['an explicit export with a current column', 'chronopotentiometry\ntime/sec, current/a, potential/v\n0, 1, 3', '检测到多列循环/工步或电流表头，非两列恒流 Time-Potential 文件'],
    ['an explicit export naming capacity', 'multi-current steps\ncapacity\ntime/sec, potential/v\n0,3', '检测到多列循环/工步或电流表头，非两列恒流 Time-Potential 文件'],
    ['a current column', 'time/s,i/ma\n0,1', '检测到 CV/LSV 或电流列特征，非恒流 Time-Potential 文件'],
    ['cycler words', 'time/s,voltage/v,cycle\n0,3,1', '检测到充放电循环/工步表头，非两列恒流 Time-Potential 文件'],
    ['a two-column time/potential table', '\ufeff# note\ntime/s,potential/v\n0,3.0\n1,3.1', false],
    ['a Chinese two-column table', '时间/s\t电压/v\n0\t3.0', false],
    ['a header followed by three numbers', 'time/s,potential/v\n0,3.0,1', '未识别到辰华 Chronopotentiometry 或两列 Time-Potential 表头'],
    ['numbers only', '0,3.0\n1,3.1', '未识别到辰华 Chronopotentiometry 或两列 Time-Potential 表头'],
  ])('%s', (_what, text, expected) => {
    const result = screenCcTextHeader(text);
    if (typeof expected === 'string') expect(result).toEqual({ ok: false, reason: expected });
    else expect(result).toEqual({ ok: true, isExplicitChi: expected });
  });
});

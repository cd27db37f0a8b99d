import { describe, expect, it } from 'vitest';
import { buildCcHandoffDataset } from '../../shell/hub/ccHandoff';
import type { QrefDeps } from '../../shell/hub/derived';
import { cyclingHubServices } from './hubServices';

describe('cycling analysis for the session hub', () => {
  it('analyses a CC hand-off dataset (branches without the exclusive-tail flag)', () => {
    const curve = (mode: string, v0: number, dv: number) => ({
      mode,
      sample_id: 'S1',
      total_time_s: Array.from({ length: 61 }, (_, k) => k * 60),
      voltage_v: Array.from({ length: 61 }, (_, k) => v0 + dv * k),
    });
    const ds = buildCcHandoffDataset([curve('charge', 3.5, 0.01), curve('discharge', 4.1, -0.01)] as never, 2, null);
    // The services fit the hub's dependency shape.
    const asDeps: QrefDeps = cyclingHubServices;
    expect(asDeps).toBe(cyclingHubServices);
    const a = cyclingHubServices.analyzeCyclingDataset(ds, cyclingHubServices.defaultCyclingAnalysisConfig(ds));
    // 2 mA for 3600 s each way: 2 mAh, CE 100 %.
    expect(a.cycleRows).toEqual([
      expect.objectContaining({ qChargeMah: expect.closeTo(2, 12), qDischargeMah: expect.closeTo(2, 12), coulombicEfficiencyPct: expect.closeTo(100, 9) }),
    ]);
  });
});

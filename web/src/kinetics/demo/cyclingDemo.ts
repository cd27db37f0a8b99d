// A synthetic two-plateau cathode cycled 25 times: a 0.2C–2C rate ladder with recovery, then
// 1C cycling with fade and growing polarization (m = 12 mg, 1C = 2.4 mA).
import { cyclingDatasetId } from '../cycling/dataset';
import { CYCLING_DATASET_SCHEMA, type CyclingBranch, type CyclingDataset } from '../cycling/types';
import { roundDecimals, sha256Hex } from './demoCommon';

export const CYCLING_DEMO_FILE_NAME = 'NCM_TwoPlateau_Rate_And_Cycling_25Cyc.demo.qzdata';
export const CYCLING_DEMO_ONE_C_MA = 2.4;
export const CYCLING_DEMO_MASS_MG = 12;

const CYCLES = 25;
const POINTS = 181;
const V_LOW = 3.15;
const V_HIGH = 4.28;
const REST_S = 120;

/** C-rate of each cycle (index 0 = cycle 1). */
export const CYCLING_DEMO_RATES: readonly number[] = [
  0.2, 0.2, 0.2, 0.5, 0.5, 0.5, 1, 1, 1, 2, 2, 2, 0.2, 0.2, 0.2, ...new Array(10).fill(1),
];

/** Specific capacity (mAh/g) reached at potential e on the two-plateau model scaled by k. */
export function cyclingDemoCapacityModel(e: number, k: number): number {
  return (
    (96 * k) / (1 + Math.exp(-(e - 3.71) / 0.032)) +
    (94 * k) / (1 + Math.exp(-(e - 4.02) / 0.038)) +
    6 * k * Math.max(0, e - 3)
  );
}

export function createCyclingDemoDataset(): CyclingDataset {
  const branches: CyclingBranch[] = [];
  let clock = 0;
  const massG = CYCLING_DEMO_MASS_MG / 1000;
  for (let s = 0; s < CYCLES; s++) {
    const rate = CYCLING_DEMO_RATES[s];
    const current = CYCLING_DEMO_ONE_C_MA * rate;
    const fade = s <= 14 ? s * 0.0009 : 0.0135 + (s - 14) * 0.0032;
    const rateFactor = rate <= 0.25 ? 1 : rate <= 0.55 ? 0.955 : rate <= 1.05 ? 0.895 : 0.79;
    const k = Math.max(0.7, (1 - fade) * rateFactor);
    const rho = 12 + 0.85 * s;
    const hCharge = current * 0.001 * rho + 0.008 * Math.log(1 + 2 * rate);
    const gDischarge = current * 0.001 * rho + 0.009 * Math.log(1 + 2 * rate);
    const efficiency = s === 0 ? 1.056 : 1.0025;
    // The charge stops at the upper cut-off with the electrode at the open-circuit state
    // V_HIGH − h. The discharge starts from that state, one overpotential g lower, so it can
    // never return more than was charged: the cell's coulombic efficiency stays below 100 %.
    const charged = V_HIGH - hCharge;
    const dischargeStart = charged - gDischarge;
    for (const polarity of ['charge', 'discharge'] as const) {
      const timeS: number[] = [];
      const voltageV: number[] = [];
      const capacityMah: number[] = [];
      for (let j = 0; j < POINTS; j++) {
        const e =
          polarity === 'charge'
            ? V_LOW + ((V_HIGH - V_LOW) * j) / (POINTS - 1)
            : dischargeStart - ((dischargeStart - V_LOW) * j) / (POINTS - 1);
        const q =
          polarity === 'charge'
            ? Math.max(0, cyclingDemoCapacityModel(e - hCharge, k) - cyclingDemoCapacityModel(V_LOW - hCharge, k)) * efficiency * massG
            : Math.max(0, cyclingDemoCapacityModel(charged, k) - cyclingDemoCapacityModel(e + gDischarge, k)) * massG;
        if (j > 0) clock += (Math.max(0, q - capacityMah[j - 1]) * 3600) / current;
        timeS.push(clock);
        voltageV.push(roundDecimals(e, 5));
        capacityMah.push(q);
      }
      clock += REST_S;
      branches.push({
        cycleNumber: s + 1,
        polarity,
        branchOrder: branches.length,
        stepIndices: [polarity === 'charge' ? 2 * s + 1 : 2 * s + 2],
        timeS,
        voltageV,
        currentMa: new Array(POINTS).fill(polarity === 'charge' ? current : -current),
        capacityMah,
        hasCvHoldTail: false,
        cvTailStartIndex: null,
        cvTailStartIsExclusive: true,
        hadTimeGap: false,
      });
    }
  }
  const totalRecords = CYCLES * 2 * POINTS;
  return {
    schemaVersion: CYCLING_DATASET_SCHEMA,
    datasetId: cyclingDatasetId(CYCLING_DEMO_FILE_NAME),
    fileName: CYCLING_DEMO_FILE_NAME,
    sourcePath: CYCLING_DEMO_FILE_NAME,
    contentSignature: sha256Hex(`cycling-demo-v1:${CYCLING_DEMO_FILE_NAME}:cycles=${CYCLES}:points=${totalRecords}`),
    sourceFormat: 'demo_synthetic',
    capacityConvention: 'per_step_or_half_cycle',
    cycleNumberSource: 'vendor_step_cycle',
    totalRecords,
    cycleNumbers: Array.from({ length: CYCLES }, (_, i) => i + 1),
    firstActivePolarity: 'charge',
    branches,
    metadata: {
      instrumentId: 'Nerovix Synthetic Oracle',
      channelId: 'CH-DEMO-01',
      activeMassMg: CYCLING_DEMO_MASS_MG,
      currentRangeMa: 10,
      voltageRangeV: 5,
      remark: '双平台正极材料 0.2C-2C 倍率阶梯恢复与 1C 循环极化演变演示数据 (1C = 2.40 mA, m = 12.0 mg)',
      parserProfileId: 'cycling-synthetic-two-plateau-v1',
    },
    warnings: [],
  };
}

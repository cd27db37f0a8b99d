// The words that tell instrument files apart by their text: impedance, other techniques, currents,
// cycler steps and tables, open-circuit rests. File routing and the CC workbench's header screen
// test the same lists (lower-cased text).
export const EIS_AXIS_MARKERS = ['freq/hz', '|z|', "z'", 're(z)'];
export const EIS_WORDS = ['freq', 'z"', 'phase', 'im(z)', 'a.c. impedance', 'z_real', 'z_imag'];
export const NON_CC_TECHNIQUE_WORDS = [
  'cyclic voltammetry',
  'linear sweep',
  'scan rate',
  'chronoamperometry',
  'amperometric i-t',
  'multi-potential steps',
  'potentiostatic intermittent titration',
];
export const CURRENT_HEADER_MARKERS = [
  'current/a',
  'current/ma',
  'current (ma)',
  'current(ma)',
  'current/ua',
  'current (ua)',
  'current(ua)',
  '<i/ma>',
  '<i>/ma',
  'i/ma',
  'i/ua',
  'i/a',
  '电流',
];
export const CYCLER_STEP_WORDS = ['capacity', 'energy', 'step_index', 'step index', 'step type', 'step_type', 'q charge', 'q discharge', '工步', '循环', '容量'];
export const CYCLING_EXTRA_WORDS = ['cycle', 'step', 'charge', 'discharge', 'dchg', 'cc_chg', 'cc_dchg', 'rest', 'current(a)', 'current (a)', 'total time', '总时间', 'test_time', '测试时间'];
export const OCP_WORDS = ['open circuit potential', 'open circuit', 'ocpt', 'ocp - time', 'ocp-time'];
export const STEP_TABLE_MARKERS = [
  'step type', 'step_type', 'step_index', 'step index', '工步类型', '工步号', 'cc_dchg', 'cc_chg', 'dchg', 'rest',
  'total time', '总时间', 'voltage(v)', '电压(v)', 'current(ma)', '电流(ma)', 'current(a)', '电流(a)', 'time/s',
  'time(s)', 'time (s)', 'test_time', 'step time', 'step_time', 'ewe/v', 'ecell/v', '<i/ma>', '<i>/ma', 'i/ma',
  'i/ua', 'i/a', 'voltage/v', 'voltage (v)', 'current/ma', 'current/a', 'q charge', 'q discharge', '工步时间',
  '测试时间',
];

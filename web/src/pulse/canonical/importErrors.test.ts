import { describe, expect, it } from 'vitest';
import { describeImportError } from './materialPresets';

const TAIL = '软件重新保存，或导出带时间、电压、电流及单位的 CSV / XLSX 明细。';
const RESAVE = '请用仪器软件重新导出，或导出带时间、电压、电流及单位的 CSV / XLSX 明细。';
const EC_LAB = '请用 EC-Lab 重新导出 .mpt 文本，或导出带时间、电压、电流及单位的 CSV / XLSX 明细。';

describe('import error advice', () => {
  it.each([
    // Every reader code reaches the user as Chinese advice with the code after it, the LAND and
    // Neware codes outside the "land_cex_"/"neware_nd" families included.
    ['neware_runinfo_single_anchor_dt_invalid:dtMs=0', '新威记录序号或时间异常，无法确认采样顺序。请用新威' + TAIL + '（neware_runinfo_single_anchor_dt_invalid）'],
    [
      'cycler_tabular_header_not_found',
      '未找到同时含时间、电压和电流列的表头（文本表格看前 60 行，工作表看前 50 行），无法按充放电数据读取。' + RESAVE + '（cycler_tabular_header_not_found）',
    ],
    [
      'cycler_tabular_contains_no_valid_records',
      '表头之后没有可读的数据行：每一行都缺少有效的时间、电压或电流数值。请检查数值列与单位，或导出带时间、电压、电流及单位的 CSV / XLSX 明细。（cycler_tabular_contains_no_valid_records）',
    ],
    ['biologic_mpt_missing_current_column', 'BioLogic .mpt 文件中没有电流列。' + EC_LAB + '（biologic_mpt_missing_current_column）'],
    ['normalization_worker_failed', '后台读取进程意外中止，文件未导入。请重试；仍失败时请导出 CSV 明细后导入。（normalization_worker_failed）'],
    // A code followed by the reader's own Chinese sentence: the sentence, then the code.
    [
      'cycling_dataset_values_not_finite: 第 3 圈的容量超出可表示范围，请检查电流与时间列的数值和单位。',
      '第 3 圈的容量超出可表示范围，请检查电流与时间列的数值和单位。（cycling_dataset_values_not_finite）',
    ],
    // A code no table knows.
    ['project_worker_response_mismatch', '文件格式异常或内容不完整，无法读取。' + RESAVE + '（project_worker_response_mismatch）'],
    // A reader's Chinese text stays as it is.
    ['未能识别 PITT 数据表头：请检查文件。', '未能识别 PITT 数据表头：请检查文件。'],
    ['land_cex_truncated_eof:remainder=4', '记录不完整或文件格式异常，无法可靠还原原始数据。请用蓝电' + TAIL + '（land_cex_truncated_eof）'],
    ['neware_ndc2_unknown_range:7:index=3', '无法确认电流量程，已停止换算。请用新威' + TAIL + '（neware_ndc2_unknown_range）'],
    ['land_cex_legacy_format', '这是旧版蓝电文件，当前无法确认电压、容量和时间单位。请用蓝电' + TAIL + '（land_cex_legacy_format）'],
    ['land_cex_voltage_range_unknown: x', '无法确认电压量程，已停止换算。请用蓝电' + TAIL + '（land_cex_voltage_range_unknown）'],
    ['land_cex_unexpected_marker:0x10', '蓝电工步格式未识别，无法可靠还原充放电记录。请用蓝电' + TAIL + '（land_cex_unexpected_marker）'],
    ['neware_ndc_timestamp_regression', '新威记录序号或时间异常，无法确认采样顺序。请用新威' + TAIL + '（neware_ndc_timestamp_regression）'],
    [
      'neware_ndc_companion_streams_missing: 检测到独立新威二进制流 data.ndc (NDC11)',
      '新威数据流缺失、版本不匹配或包含多个通道。请导入单通道完整 .ndax 文件，或导出 CSV / XLSX 明细。（neware_ndc_companion_streams_missing）',
    ],
    ['neware_ndax_decompressed_size_exceeded', '新威解压数据超过 512 MB，请先按通道或时间段拆分后再导入。'],
    [
      'cycler_tabular_xlsx_too_many_cells:limit=5000000',
      'XLSX 工作簿的单元格超过 500 万个读取上限。请按通道或时间段拆分后再导入，或导出 CSV 明细。（cycler_tabular_xlsx_too_many_cells）',
    ],
    [
      'zip_entry_size_mismatch: data.ndc inflates beyond its declared 1024 bytes',
      '压缩包（XLSX / NDAX）已损坏或内容与其目录不符，无法读取。请用仪器软件重新导出，或导出 CSV 明细。（zip_entry_size_mismatch）',
    ],
    [
      'cycling_dataset_no_active_charge_discharge_steps',
      '文件中没有识别到有效充放电工步。请检查原始电流列及单位，或用仪器软件导出包含充放电明细的 CSV / XLSX。（cycling_dataset_no_active_charge_discharge_steps）',
    ],
    [
      'neware_ndax_unapproved_ndc_profile:v16_type1',
      '新威数据流版本 v16（流类型 1）暂不支持：本程序读取 NDC2、NDC11、NDC14 与 NDC17 版本的 .ndax / .ndc 文件。' +
        '请用新威软件导出带时间、电压、电流及单位的 CSV / XLSX 明细后导入。（neware_ndax_unapproved_ndc_profile:v16_type1）',
    ],
    [
      'neware_ndax_unapproved_ndc_profile:garbled',
      '新威数据流缺失、版本不匹配或包含多个通道。请导入单通道完整 .ndax 文件，或导出 CSV / XLSX 明细。（neware_ndax_unapproved_ndc_profile）',
    ],
  ])('%s', (code, advice) => {
    expect(describeImportError(new Error(code))).toBe(advice);
  });
  it.each([
    new RangeError('Invalid array length'),
    new TypeError("Cannot read properties of undefined (reading 'length')"),
    new Error('Array buffer allocation failed'),
    'Uncaught SyntaxError: Unexpected end of JSON input',
  ])('an engine failure (%s) becomes a Chinese sentence without the engine text', (error) => {
    const text = describeImportError(error);
    expect(text).toBe('读取文件时发生意外错误，文件未导入。请确认文件完整后重试，或导出带时间、电压、电流及单位的 CSV / XLSX 明细。');
  });
  it('accepts plain values', () => {
    expect(describeImportError('neware_ndax_contains_no_records')).toContain('（neware_ndax_contains_no_records）');
  });
});

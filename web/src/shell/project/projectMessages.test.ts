// @vitest-environment node
// Real failures of the project reader, as the user reads them.
import { zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { readUnifiedProjectArchive } from './projectFile';
import { describeProjectFailure, describeSaveFailure } from './projectMessages';

const text = (s: string) => new TextEncoder().encode(s);

async function failureOf(bytes: Uint8Array): Promise<unknown> {
  try {
    await readUnifiedProjectArchive(new Blob([bytes as BlobPart]));
  } catch (error) {
    return error;
  }
  throw new Error('the file was read');
}

describe('project failures read as Chinese sentences with their code', () => {
  it.each<[string, () => Uint8Array, RegExp]>([
    ['another program\'s ZIP', () => zipSync({ 'workbench-state.json': text('{"kind":"other_v1"}') }), /^工程文件的格式标记不是本程序的一体化工程.*（unified_project_invalid_schema）$/],
    ['no state entry', () => zipSync({ 'readme.txt': text('x') }), /^工程文件中缺少工作台状态.*（unified_project_missing_workbench_state）$/],
    ['not a ZIP', () => text('hello'), /^该文件不是 Nerovix 一体化工程.*（unified_project_not_zip）$/],
    [
      'a damaged compressed entry',
      () => {
        const zip = zipSync({ 'workbench-state.json': [text(`{"kind":"nerovix_unified_v2","pad":"${'ab'.repeat(400)}"}`), { level: 6 }] });
        // Spoil the deflate stream right after the local header (30 bytes + the 20-byte name).
        zip.fill(0xff, 50, 60);
        return zip;
      },
      /^工程文件的 ZIP 结构已损坏或不完整，无法读取（.+）$/,
    ],
    [
      'a state that is not JSON and cannot be salvaged',
      () => zipSync({ 'workbench-state.json': text('{kind:') }),
      /^工程文件中的工作台状态（workbench-state.json）已损坏.*（unified_project_state_json_invalid）$/,
    ],
  ])('%s', async (_name, bytes, sentence) => {
    const described = describeProjectFailure(await failureOf(bytes()));
    expect(described).toMatch(sentence);
    expect(described).not.toMatch(/^Error/);
  });

  it('a back-end text passes unchanged; an unknown code of a save says the file was not written', () => {
    expect(describeProjectFailure('磁盘已满，无法写入临时文件')).toBe('磁盘已满，无法写入临时文件');
    expect(describeProjectFailure(new Error('write_aborted'), 'save')).toBe('工程文件未能写入（write_aborted）');
  });
});

describe('save failures name the common reason in Chinese, the system text as a detail', () => {
  // The back end's texts as the atomic write reports them; the browser's when the program is gone.
  it.each<[string, string]>([
    ['无法创建临时保存文件 /mnt/ro/p.qzproject.w-1-1.vqxtmp: Read-only file system (os error 30)', '目标位置是只读的'],
    ['写入临时文件失败 /data/p.qzproject.w-1-1.vqxtmp: No space left on device (os error 28)', '磁盘空间不足'],
    ['无法创建临时保存文件 /root/p.qzproject.w-1-1.vqxtmp: Permission denied (os error 13)', '没有写入该位置的权限'],
    ['无法创建临时保存文件 /media/usb/p.qzproject.w-1-1.vqxtmp: No such file or directory (os error 2)', '保存位置已不存在'],
    ['Failed to fetch', '程序没有响应'],
  ])('%s', (system, reason) => {
    const text = describeSaveFailure(new TypeError(system));
    expect(text.startsWith(reason)).toBe(true);
    expect(text.endsWith(`（系统信息：${system}）`)).toBe(true);
  });

  it('an unknown failure keeps the project wording', () => {
    expect(describeSaveFailure(new Error('unified_project_state_too_large'))).toBe(describeProjectFailure(new Error('unified_project_state_too_large'), 'save'));
  });
});

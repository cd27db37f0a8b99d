import { afterEach, describe, expect, it, vi } from 'vitest';
import { createFakeTransport, type FakeAnswer, type RecordedCall } from './fakeTransport';
import { setBridgeTransport, loopbackTransport } from './runtime';
import { saveBlobAtomically, saveFilterFor } from './saveBlob';

const TARGET = '/data/out/report.xlsx';

// A back end that answers the dialog and the four write commands, and keeps what was written.
function atomicBackEnd(overrides: Partial<Record<string, FakeAnswer>> = {}) {
  const written: number[] = [];
  const answer: FakeAnswer = (call) => {
    const custom = overrides[call.name];
    if (custom) return custom(call);
    switch (call.name) {
      case 'plugin:dialog|save':
        return TARGET;
      case 'begin_atomic_file_write_cmd':
        return 'w-1-7';
      case 'append_atomic_file_chunk_cmd':
        written.push(...(call.body ?? []));
        return null;
      case 'finish_atomic_file_write_cmd':
        return TARGET;
      case 'abort_atomic_file_write_cmd':
        return null;
      default:
        throw new Error(`unexpected ${call.name}`);
    }
  };
  const fake = createFakeTransport(answer);
  setBridgeTransport(fake);
  return { fake, written, names: () => fake.calls.map((c: RecordedCall) => c.name) };
}

function blobOf(size: number): Blob {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + 7) & 0xff;
  return new Blob([bytes]);
}

afterEach(() => {
  setBridgeTransport(loopbackTransport);
  vi.restoreAllMocks();
});

describe('saveBlobAtomically', () => {
  it('streams the blob in chunks between begin and finish', async () => {
    const { fake, written, names } = atomicBackEnd();
    const progress: [number, number][] = [];
    const blob = blobOf(10_000);
    const path = await saveBlobAtomically('report.xlsx', blob, 'Excel Workbook', 4096, (w, t) => progress.push([w, t]));
    expect(path).toBe(TARGET);
    expect(names()).toEqual([
      'plugin:dialog|save',
      'begin_atomic_file_write_cmd',
      'append_atomic_file_chunk_cmd',
      'append_atomic_file_chunk_cmd',
      'append_atomic_file_chunk_cmd',
      'finish_atomic_file_write_cmd',
    ]);
    const appends = fake.calls.filter((c) => c.name === 'append_atomic_file_chunk_cmd');
    expect(appends.map((c) => c.body?.length)).toEqual([4096, 4096, 1808]);
    expect(appends.every((c) => c.headers?.['x-write-id'] === 'w-1-7')).toBe(true);
    expect(written).toEqual(Array.from(new Uint8Array(await blob.arrayBuffer())));
    expect(progress).toEqual([[4096, 10_000], [8192, 10_000], [10_000, 10_000]]);
    expect(fake.calls[0].args).toEqual({ defaultPath: 'report.xlsx', filters: [{ name: 'Excel Workbook', extensions: ['xlsx'] }] });
    expect(fake.calls[1].args).toEqual({ targetPath: TARGET });
    expect(fake.calls[5].args).toEqual({ writeId: 'w-1-7' });
  });

  it('offers one filter from the file name', () => {
    expect(saveFilterFor('data.csv')).toEqual({ name: 'CSV', extensions: ['csv'] });
    expect(saveFilterFor('README', 'Text')).toEqual({ name: 'Text', extensions: ['*'] });
    expect(saveFilterFor('a.b.svg', 'SVG Vector Image')).toEqual({ name: 'SVG Vector Image', extensions: ['svg'] });
  });

  it('keeps chunks at least 4 KiB and still finishes an empty blob', async () => {
    const { fake, names } = atomicBackEnd();
    await saveBlobAtomically('a.bin', blobOf(5000), undefined, 10);
    expect(fake.calls.filter((c) => c.name === 'append_atomic_file_chunk_cmd').map((c) => c.body?.length)).toEqual([4096, 904]);
    fake.calls.length = 0;
    expect(await saveBlobAtomically('empty.txt', new Blob([]))).toBe(TARGET);
    expect(names()).toEqual(['plugin:dialog|save', 'begin_atomic_file_write_cmd', 'finish_atomic_file_write_cmd']);
  });

  it('answers null without writing when cancelled or no longer wanted', async () => {
    // Cancelled dialog.
    let backEnd = atomicBackEnd({ 'plugin:dialog|save': () => null });
    expect(await saveBlobAtomically('a.csv', blobOf(10))).toBeNull();
    expect(backEnd.names()).toEqual(['plugin:dialog|save']);

    // Stale before anything, and stale right after the dialog.
    backEnd = atomicBackEnd();
    expect(await saveBlobAtomically('a.csv', blobOf(10), undefined, undefined, undefined, () => false)).toBeNull();
    expect(backEnd.names()).toEqual([]);
    let answers = [true, false];
    expect(await saveBlobAtomically('a.csv', blobOf(10), undefined, undefined, undefined, () => answers.shift() ?? false)).toBeNull();
    expect(backEnd.names()).toEqual(['plugin:dialog|save']);

    // Stale between chunks, and after the last chunk: exactly one abort, no finish.
    for (const wantedChecks of [3, 4]) {
      backEnd = atomicBackEnd();
      answers = Array.from({ length: wantedChecks }, () => true);
      const result = await saveBlobAtomically('a.csv', blobOf(8192), undefined, 4096, undefined, () => answers.shift() ?? false);
      expect({ wantedChecks, result }).toEqual({ wantedChecks, result: null });
      const names = backEnd.names();
      expect(names.filter((n) => n === 'abort_atomic_file_write_cmd')).toHaveLength(1);
      expect(names).not.toContain('finish_atomic_file_write_cmd');
      expect(names.filter((n) => n === 'append_atomic_file_chunk_cmd')).toHaveLength(wantedChecks - 2);
    }
  });

  it('aborts and passes a failure on unchanged, even when the abort fails too', async () => {
    let appends = 0;
    const backEnd = atomicBackEnd({
      append_atomic_file_chunk_cmd: () => {
        appends += 1;
        if (appends === 2) throw new Error('写入临时文件失败 /data/out/report.xlsx.w-1-7.vqxtmp: No space left on device');
        return null;
      },
      abort_atomic_file_write_cmd: () => {
        throw new Error('connection lost');
      },
    });
    await expect(saveBlobAtomically('report.xlsx', blobOf(10_000), undefined, 4096)).rejects.toBe(
      '写入临时文件失败 /data/out/report.xlsx.w-1-7.vqxtmp: No space left on device',
    );
    expect(backEnd.names().slice(-2)).toEqual(['append_atomic_file_chunk_cmd', 'abort_atomic_file_write_cmd']);

    const finishFails = atomicBackEnd({
      finish_atomic_file_write_cmd: () => {
        throw new Error('提交工程文件失败 a -> b: Is a directory');
      },
    });
    await expect(saveBlobAtomically('report.xlsx', blobOf(10))).rejects.toBe('提交工程文件失败 a -> b: Is a directory');
    expect(finishFails.names().at(-1)).toBe('abort_atomic_file_write_cmd');
  });

  it('downloads in browser mode without calling the back end', async () => {
    const fake = createFakeTransport(() => null, null);
    setBridgeTransport(fake);
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:x');
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const clicks: { download: string; href: string; attached: boolean }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push({ download: this.download, href: this.href, attached: document.body.contains(this) });
    });
    expect(await saveBlobAtomically('fit.csv', blobOf(100), 'CSV')).toBe('fit.csv');
    expect(created).toHaveBeenCalledTimes(1);
    expect(clicks).toEqual([{ download: 'fit.csv', href: 'blob:x', attached: true }]);
    expect(document.querySelector('a[download]')).toBeNull();
    expect(fake.calls).toEqual([]);
  });
});

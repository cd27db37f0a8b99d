// An import that is still reading its files when the project changes is dropped without a word.
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PittPage, type PittPageProps } from './PittPage';

afterEach(cleanup);

function deferredFile(name: string) {
  let resolve!: (b: ArrayBuffer) => void;
  const promise = new Promise<ArrayBuffer>((r) => (resolve = r));
  return { file: { name, arrayBuffer: () => promise } as unknown as File, resolve };
}

function setup() {
  const props: PittPageProps = {
    datasets: [],
    settings: {},
    selectedId: null,
    setDatasets: vi.fn(),
    setSettings: vi.fn(),
    setSelectedId: vi.fn(),
    projectEpoch: 0,
    onNotify: vi.fn(),
  };
  const view = render(<PittPage {...props} />);
  const input = view.container.querySelector('input[type="file"]') as HTMLInputElement;
  const pending = deferredFile('steps.csv');
  Object.defineProperty(input, 'files', { value: [pending.file], configurable: true });
  fireEvent.change(input);
  const finish = async () => {
    await act(async () => {
      pending.resolve(new TextEncoder().encode('not,a,pitt\n1,2,3\n').buffer);
      await new Promise((r) => setTimeout(r, 0));
    });
  };
  return { props, view, finish };
}

describe('PITT import runs', () => {
  it('a run that finishes in the same project reports its result', async () => {
    const { props, finish } = setup();
    await finish();
    expect(props.onNotify).toHaveBeenCalledTimes(1);
  });
  it('a project switch while the files are read changes nothing and says nothing', async () => {
    const { props, view, finish } = setup();
    view.rerender(<PittPage {...props} projectEpoch={1} />);
    await finish();
    expect(props.onNotify).not.toHaveBeenCalled();
    expect(props.setDatasets).not.toHaveBeenCalled();
    expect(props.setSettings).not.toHaveBeenCalled();
  });
});

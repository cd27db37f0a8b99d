import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fitOf } from '../testing/fixtures';
import { CircuitBuilderDialog, type CircuitBuilderDialogProps } from './CircuitBuilderDialog';
import { CircuitCard } from './CircuitCard';

afterEach(cleanup);

function open(over: Partial<CircuitBuilderDialogProps> = {}) {
  const onApply = vi.fn();
  const onClose = vi.fn();
  render(
    <CircuitBuilderDialog
      initialExpression="Rs-(Q1||(Rct-Wo1))"
      sourceModel="zview_segmented_rq_rwo"
      effectiveModel="zview_segmented_rq_rwo"
      targetLabel="cell 01.bin"
      fixedParams={{ CPE_P: 0.9 }}
      initialGuesses={{}}
      targetQueued
      otherSelectedName={null}
      onApply={onApply}
      onClose={onClose}
      {...over}
    />,
  );
  const expr = () => screen.getByPlaceholderText('例如 Rs-(Q1||(Rct-W1))') as HTMLInputElement;
  return { onApply, onClose, expr };
}

describe('CircuitBuilderDialog', () => {
  it('inserts from the palette after the selected element and undoes it', () => {
    const { expr } = open();
    fireEvent.click(screen.getByRole('button', { name: '元件 Wo1 (Wo)' }));
    fireEvent.click(screen.getByTitle('电阻 (Z = R)'));
    expect(expr().value).toBe('Rs-(Q1||(Rct-Wo1-R1))');
    fireEvent.click(screen.getByRole('button', { name: '撤销' }));
    expect(expr().value).toBe('Rs-(Q1||(Rct-Wo1))');
  });

  it('shows the parser’s error for a broken text and refuses to apply it', () => {
    const { expr } = open();
    fireEvent.change(expr(), { target: { value: 'Rs-(Q1||Rct' } });
    expect(screen.getAllByRole('alert')[0].textContent).toContain('当前表达式存在语法错误');
    expect((screen.getByRole('button', { name: '应用到当前谱图' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('renames Q1 to Qdl, says which values it keeps and applies them under the new names', () => {
    const { onApply, onClose } = open();
    fireEvent.click(screen.getByRole('button', { name: '元件 Q1 (Q)' }));
    fireEvent.change(screen.getByLabelText('新元件名称'), { target: { value: 'Qdl' } });
    fireEvent.click(screen.getByRole('button', { name: '重命名' }));
    expect(screen.getByText('应用时保留：固定 Qdl_P')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '应用到当前谱图' }));
    expect(onApply).toHaveBeenCalledWith(expect.objectContaining({ expression: 'Rs-(Qdl||(Rct-Wo1))', keepModel: false }));
    expect(onApply.mock.calls[0][0].remap).toMatchObject({ CPE_P: 'Qdl_P' });
    expect(onClose).toHaveBeenCalled();
  });

  it('closes without applying when nothing changed, and on Escape', () => {
    const { onApply, onClose } = open();
    fireEvent.click(screen.getByRole('button', { name: '应用到当前谱图' }));
    expect(onApply).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('warns that the target left the queue and that another spectrum is selected', () => {
    open({ targetQueued: false });
    expect(screen.getByText('原目标谱图已从当前队列移除，无法应用修改，请关闭后重新选择谱图。')).toBeTruthy();
    cleanup();
    open({ otherSelectedName: 'cell 02.bin' });
    expect(screen.getByText('后台队列已切换至 cell 02.bin；点击应用仍会写入原谱图 cell 01.bin。')).toBeTruthy();
  });
});

describe('CircuitCard', () => {
  it('exports the custom circuit as an SVG named after the spectrum and the model', async () => {
    const saveSvg = vi.fn(async (name: string) => name);
    const key = 'custom:R0-(R1||Q1)-W1';
    render(
      <CircuitCard projectEpoch={0} modelKey={key} fit={fitOf({ model_key: key, parameters: { R0: 2 } })} spectrumKey="C:/d/cell 01.bin" spectrumName="cell 01.bin" onOpenBuilder={() => {}} saveSvg={saveSvg} />,
    );
    fireEvent.click(screen.getByRole('button', { name: '导出 SVG' }));
    await waitFor(() => expect(screen.getByRole('button', { name: '已导出' })).toBeTruthy());
    const [name, blob, filter] = saveSvg.mock.calls[0] as unknown as [string, Blob, string];
    expect(name).toBe('cell_01_custom_R0-_R1_Q1_-W1_circuit.svg');
    expect(filter).toBe('SVG 矢量图');
    expect(await blob.text()).toContain('<svg xmlns="http://www.w3.org/2000/svg"');
  });

  it('shows the error of an expression that does not parse with only the builder button', () => {
    render(<CircuitCard projectEpoch={0} modelKey="custom:R0-(" fit={null} spectrumKey="a" spectrumName="a.txt" onOpenBuilder={() => {}} />);
    expect(screen.queryByRole('button', { name: '导出 SVG' })).toBeNull();
    expect(screen.getByRole('button', { name: '图形编辑' }).getAttribute('title')).toBe('打开图形化等效电路搭建器');
  });
});

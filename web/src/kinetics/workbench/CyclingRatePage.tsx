// The cycling and rate page. Its cycler-file pipeline is not part of this build yet: the page
// lists any cycling datasets the project holds (for example a CC hand-off) and says so.
import type { NotifyFn } from '../../shell/notify/toastModel';
import type { CyclingDataset } from '../../shell/hub/types';

export function CyclingRatePage(props: { datasets: CyclingDataset[]; projectEpoch: number; onNotify: NotifyFn }) {
  return (
    <section className="kin-page kin-page--empty" data-testid="kin-page-cycling">
      <div className="kin-hero">
        <h2>长循环寿命、倍率阶梯恢复与微分容量极化诊断</h2>
        <p>循环与倍率分析模块尚未随本版本提供：充放电记录的导入、逐圈指标、倍率阶梯与 ICA / DVA 分析将在后续版本中开放。</p>
        {props.datasets.length > 0 && <p className="kin-muted">工程中已保存 {props.datasets.length} 组循环数据，将在该模块开放后显示。</p>}
      </div>
    </section>
  );
}

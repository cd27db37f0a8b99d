// Every page of every workbench, with demonstration data and real files, at 1480 × 920 and
// 760 × 600 in both themes: the layout audit of each stop (label markup, table width, log-axis
// decades, repeated tick labels, chart text size) must find nothing, and each stop is
// photographed. With NEROVIX_CHART_PROBE_OUT set, the 1480 × 920 tour also writes the series
// every chart plotted to that folder (one JSON file per workbench), to compare drawing changes.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { SIZES, THEMES, TOURS, TOUR_MODULE, auditStop, openTourPage } from '../chartTour.mjs';

const probeOut = process.env.NEROVIX_CHART_PROBE_OUT ?? '';

/** Puts the page in a theme with the rail's own appearance button (no reload, no scroll). */
async function showTheme(page, theme) {
  const title = theme === 'dark' ? '切换深色仪器外观' : '切换浅色实验纸面外观';
  if ((await page.evaluate(() => document.documentElement.getAttribute('data-theme'))) === theme) return;
  await page.evaluate((t) => document.querySelector(`button[title="${t}"]`).click(), title);
  await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme);
}

// Each stop is audited and photographed in both themes, switched in place: the data are loaded
// once per size, and the switch itself is what a user does on a loaded page.
async function runTour(ctx, module, width, height) {
  const probe = probeOut !== '' && width === 1480;
  const { page, errors } = await openTourPage(ctx, { width, height, theme: THEMES[0], probe, module: TOUR_MODULE[module] });
  const faults = [];
  const stops = [];
  try {
    for await (const stop of TOURS[module](page, ctx)) {
      stops.push(stop);
      // The theme the page shows first, then the other one.
      const shown = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
      for (const theme of [...THEMES].sort((a, b) => (a === shown ? -1 : b === shown ? 1 : 0))) {
        await showTheme(page, theme);
        faults.push(...(await auditStop(ctx, page, { stop, width, height, theme })));
      }
    }
    if (probe) {
      mkdirSync(probeOut, { recursive: true });
      const data = await page.evaluate(() => window.__NEROVIX_CHART_PROBE__);
      writeFileSync(path.join(probeOut, `${module}.json`), JSON.stringify(data, null, 1));
    }
  } catch (err) {
    await page.screenshot({ path: path.join(ctx.screenshotDir, `tour-failure-${module}-${width}x${height}.png`) });
    throw new Error(`${module} tour after stops [${stops.join(', ')}]: ${err.message}`);
  } finally {
    writeFileSync(path.join(ctx.screenshotDir, `tour-faults-${module}-${width}x${height}.txt`), faults.join('\n') + '\n');
    await page.context().close();
  }
  ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('\n')}`);
  ctx.harness.assert(faults.length === 0, `${faults.length} layout faults:\n${faults.join('\n')}`);
}

export const tests = [];
for (const module of Object.keys(TOURS)) {
  for (const [width, height] of SIZES) {
    tests.push({
      name: `${module} tour at ${width} × ${height}, dark and light`,
      timeoutMs: 300_000,
      run: (ctx) => runTour(ctx, module, width, height),
    });
  }
}

// Figure export in Chromium: the PNG is rendered at 3.125 × the chart's size, holds 300 DPI in
// its pHYs chunk (read back by ImageMagick), is filled with the theme's background and carries
// the light recolouring; the clipboard copy answers its message or falls back to a saved PNG.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { bundleLibrary, servePage } from './webcore_page.mjs';

const CHART = `
  <rect x="0" y="0" width="160" height="200" fill="#151c27"/>
  <path d="M170 20 L310 180" stroke="#293445"/>
  <text x="200" y="100" class="vqx-axis-label">电压 (V)</text>`;

// Runs exportFigure in the page with a saver that hands the file back to the test.
async function exportInPage(page, { viewBox, options }) {
  return page.evaluate(
    async ({ chart, viewBox, options }) => {
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      if (viewBox) svg.setAttribute('viewBox', viewBox);
      svg.innerHTML = chart;
      document.body.appendChild(svg);
      let saved = null;
      const save = async (name, blob, filter) => {
        const bytes = new Uint8Array(await blob.arrayBuffer());
        // Decode with the browser to read pixels back.
        const bitmap = await createImageBitmap(blob);
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const ctx = canvas.getContext('2d');
        ctx.drawImage(bitmap, 0, 0);
        const pixel = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
        saved = {
          name,
          filter,
          type: blob.type,
          base64: btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join('')),
          size: [bitmap.width, bitmap.height],
          pixels: { rect: pixel(100, 100), empty: pixel(bitmap.width - 60, 40), farCorner: pixel(bitmap.width - 2, bitmap.height - 2) },
        };
        return `/saved/${name}`;
      };
      const result = await window.NX.exportFigure(svg, 'B', { ...options, save });
      return { result, saved };
    },
    { chart: CHART, viewBox, options },
  );
}

function pngFacts(base64) {
  const b = Buffer.from(base64, 'base64');
  const facts = { width: b.readUInt32BE(16), height: b.readUInt32BE(20), phys: null };
  for (let at = 8; at < b.length; at += 12 + b.readUInt32BE(at)) {
    if (b.toString('latin1', at + 4, at + 8) === 'pHYs') {
      facts.phys = [b.readUInt32BE(at + 8), b.readUInt32BE(at + 12), b[at + 16]];
    }
  }
  return { facts, bytes: b };
}

function identifyDpi(bytes) {
  if (!existsSync('/usr/bin/identify')) return null;
  const dir = mkdtempSync(path.join(tmpdir(), 'nerovix-fig-'));
  try {
    const file = path.join(dir, 'f.png');
    writeFileSync(file, bytes);
    const out = execFileSync('/usr/bin/identify', ['-units', 'PixelsPerInch', '-format', '%w %h %x %y', file], { encoding: 'utf8' });
    return out.trim().split(/\s+/).map(parseFloat);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function withPage(ctx, body) {
  const lib = await bundleLibrary(['shell/figureExport.ts']);
  const server = await servePage({ '/lib.js': ['text/javascript', lib] });
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  try {
    await page.goto(`${server.baseUrl}/`);
    await body(page);
    ctx.harness.assert(errors.length === 0, `page errors: ${errors.join('; ')}`);
  } finally {
    await page.context().close();
    await server.stop();
  }
}

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 2);

export const tests = [
  {
    name: 'light PNG is 300 DPI at 3.125 × the viewBox, white, recoloured',
    async run(ctx) {
      const { assert } = ctx.harness;
      await withPage(ctx, async (page) => {
        const { result, saved } = await exportInPage(page, { viewBox: '0 0 320 200', options: { format: 'png', theme: 'light' } });
        assert(result === '/saved/B_pub_300dpi.png', `result ${result}`);
        assert(saved.name === 'B_pub_300dpi.png' && saved.filter === 'PNG Image' && saved.type === 'image/png', JSON.stringify(saved.name));
        const { facts, bytes } = pngFacts(saved.base64);
        assert(facts.width === 1000 && facts.height === 625, `size ${facts.width}×${facts.height}`);
        assert(JSON.stringify(facts.phys) === JSON.stringify([11811, 11811, 1]), `pHYs ${facts.phys}`);
        const dpi = identifyDpi(bytes);
        if (dpi) assert(dpi[0] === 1000 && dpi[1] === 625 && Math.abs(dpi[2] - 300) < 0.5 && Math.abs(dpi[3] - 300) < 0.5, `identify ${dpi}`);
        else console.log('       (ImageMagick identify not installed: pHYs checked from the bytes only)');
        assert(near(saved.pixels.empty, [255, 255, 255]), `background ${saved.pixels.empty}`);
        assert(near(saved.pixels.rect, [0xf8, 0xfa, 0xfc]), `recoloured fill ${saved.pixels.rect}`);
      });
    },
  },
  {
    name: 'dark PNG keeps the screen colours on the dark background; no viewBox gives 640 × 380',
    async run(ctx) {
      const { assert } = ctx.harness;
      await withPage(ctx, async (page) => {
        const dark = await exportInPage(page, { viewBox: '0 0 320 200', options: { format: 'png' } });
        assert(dark.saved.name === 'B_dark_300dpi.png', dark.saved.name);
        assert(near(dark.saved.pixels.rect, [0x15, 0x1c, 0x27]), `fill ${dark.saved.pixels.rect}`);
        assert(near(dark.saved.pixels.empty, [0x12, 0x17, 0x20]), `background ${dark.saved.pixels.empty}`);
        const bare = await exportInPage(page, { viewBox: null, options: { format: 'png', theme: 'light' } });
        const { facts } = pngFacts(bare.saved.base64);
        assert(facts.width === 2000 && facts.height === 1188, `size ${facts.width}×${facts.height}`);
        assert(near(bare.saved.pixels.farCorner, [255, 255, 255]), `background ${bare.saved.pixels.farCorner}`);
      });
    },
  },
  {
    name: 'clipboard copy answers its message, and saves the PNG when the clipboard refuses',
    async run(ctx) {
      const { assert } = ctx.harness;
      await withPage(ctx, async (page) => {
        await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
        const copied = await exportInPage(page, { viewBox: '0 0 320 200', options: { copyToClipboard: true } });
        assert(copied.result === '已复制 300 DPI 高清图像至剪贴板', `result ${copied.result}`);
        const types = await page.evaluate(async () => (await navigator.clipboard.read()).flatMap((item) => item.types));
        assert(types.includes('image/png'), `clipboard holds ${types}`);
        await page.evaluate(() => {
          navigator.clipboard.write = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
        });
        const refused = await exportInPage(page, { viewBox: '0 0 320 200', options: { copyToClipboard: true, theme: 'light' } });
        assert(refused.result === '/saved/B_light_300dpi.png', `result ${refused.result}`);
      });
    },
  },
];

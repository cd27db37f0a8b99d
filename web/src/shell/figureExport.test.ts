import { execFileSync } from 'node:child_process';
import { existsSync, writeFileSync } from 'node:fs';
import { crc32, deflateSync } from 'node:zlib';
import { afterAll, describe, expect, it } from 'vitest';
import { exportFigure, type FigureBlobSaver, prepareFigureSvg, setPngResolution, SVG_NS } from './figureExport';
import { tempPath, removeTempFiles } from './testSupport/bundle';

afterAll(removeTempFiles);

function chart(viewBox: string | null): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, 'svg') as SVGSVGElement;
  if (viewBox !== null) svg.setAttribute('viewBox', viewBox);
  svg.innerHTML =
    '<path d="M0 0L10 10" stroke="#293445"/>' +
    '<line stroke="rgba(255, 255, 255, 0.06)"/>' +
    '<circle stroke="#0B0E13" fill="#8CE4F0"/>' +
    '<text fill=" #8a99ad " class="vqx-axis-tick">1</text>' +
    '<rect fill="#151c27" stroke="#6cd4e2"/>' +
    '<path stroke="#0891B2" fill="none"/>';
  return svg;
}

function parse(svgText: string): Document {
  return new DOMParser().parseFromString(svgText.replace(/^<\?xml[^>]*>\n/, ''), 'image/svg+xml');
}

describe('prepareFigureSvg', () => {
  it('recolours the light copy, leaving the on-screen chart alone', () => {
    const element = chart('0 0 320 200');
    const { svgText } = prepareFigureSvg(element, 'light');
    const doc = parse(svgText);
    const attrs = (selector: string) => {
      const el = doc.querySelector(selector)!;
      return { stroke: el.getAttribute('stroke'), fill: el.getAttribute('fill'), width: el.getAttribute('stroke-width') };
    };
    expect(attrs('path')).toEqual({ stroke: '#1E293B', fill: null, width: '1.25' });
    expect(attrs('line').stroke).toBe('rgba(15,23,42,0.11)');
    expect(attrs('circle')).toMatchObject({ stroke: '#FFFFFF', fill: '#0284C7' });
    expect(attrs('text').fill).toBe('#1E293B');
    expect(attrs('svg > rect:not([x])')).toMatchObject({ fill: '#F8FAFC', stroke: '#0284C7' });
    expect(doc.querySelectorAll('path')[1].getAttribute('stroke')).toBe('#0891B2'); // series colour kept
    expect(element.querySelector('path')!.getAttribute('stroke')).toBe('#293445');
  });

  it('keeps dark colours, puts the style block first and the background right after it', () => {
    const { svgText, width, height, background } = prepareFigureSvg(chart('10 20 320 200'), 'dark');
    expect(svgText.startsWith('<?xml version="1.0" encoding="UTF-8"?>\n<svg')).toBe(true);
    const svg = parse(svgText).documentElement;
    expect(svg.getAttribute('xmlns')).toBe(SVG_NS);
    expect([svg.getAttribute('width'), svg.getAttribute('height')]).toEqual(['320', '200']);
    const [style, rect] = Array.from(svg.children);
    expect(style.tagName).toBe('style');
    expect(style.textContent).toContain('--vqx-plot-canvas: #090e15;');
    expect(style.textContent).toContain('.vqx-axis-tick { fill: #9fb0c4; font-size: 11px; }');
    expect(['x', 'y', 'width', 'height', 'fill', 'rx'].map((a) => rect.getAttribute(a))).toEqual([
      '10', '20', '320', '200', '#121720', '6',
    ]);
    expect(svg.querySelector('path')!.getAttribute('stroke')).toBe('#293445');
    expect({ width, height, background }).toEqual({ width: 320, height: 200, background: '#121720' });
  });

  it('gives a chart without a viewBox no size and no background, and a 640 × 380 raster size', () => {
    const { svgText, width, height } = prepareFigureSvg(chart(null), 'light');
    const svg = parse(svgText).documentElement;
    expect(svg.hasAttribute('width') || svg.hasAttribute('height')).toBe(false);
    expect(svg.children[1].getAttribute('x')).toBeNull(); // no background rectangle after the style
    expect([width, height]).toEqual([640, 380]);
    expect(parse(svgText).querySelector('style')!.textContent).toContain('.vqx-axis-label { fill: #181818; font-size: 12px; font-weight: 700; }');
  });
});

describe('exportFigure as SVG', () => {
  const recorder = () => {
    const calls: { name: string; type: string; filter: string }[] = [];
    const save: FigureBlobSaver = async (name, blob, filter) => {
      calls.push({ name, type: blob.type, filter });
      return `/saved/${name}`;
    };
    return { calls, save };
  };

  it.each([
    ['dark', 'B.svg'],
    ['light', 'B_pub.svg'],
  ] as const)('saves the %s SVG as %s', async (theme, name) => {
    const { calls, save } = recorder();
    expect(await exportFigure(chart('0 0 10 10'), 'B', { theme, save })).toBe(`/saved/${name}`);
    expect(calls).toEqual([{ name, type: 'image/svg+xml;charset=utf-8', filter: 'SVG Vector Image' }]);
  });

  it('answers null without an element or when the save is cancelled', async () => {
    expect(await exportFigure(null, 'B')).toBeNull();
    expect(await exportFigure(chart(null), 'B', { save: async () => null })).toBeNull();
  });
});

describe('setPngResolution', () => {
  const chunk = (type: string, data: Uint8Array) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  // A 3 × 2 grey PNG, optionally with a pHYs chunk of 72 DPI already in it.
  const png = (withPhys: boolean) => {
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(3, 0);
    ihdr.writeUInt32BE(2, 4);
    ihdr.set([8, 0, 0, 0, 0], 8);
    const phys = Buffer.alloc(9);
    phys.writeUInt32BE(2835, 0);
    phys.writeUInt32BE(2835, 4);
    phys[8] = 1;
    const raw = Buffer.from([0, 10, 20, 30, 0, 40, 50, 60]);
    return new Uint8Array(
      Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        chunk('IHDR', ihdr),
        ...(withPhys ? [chunk('pHYs', phys)] : []),
        chunk('IDAT', deflateSync(raw)),
        chunk('IEND', Buffer.alloc(0)),
      ]),
    );
  };

  function chunkTypes(bytes: Uint8Array): string[] {
    const b = Buffer.from(bytes);
    const types: string[] = [];
    for (let at = 8; at < b.length; at += 12 + b.readUInt32BE(at)) {
      const len = b.readUInt32BE(at);
      expect(b.readUInt32BE(at + 8 + len)).toBe(crc32(b.subarray(at + 4, at + 8 + len)));
      types.push(b.toString('latin1', at + 4, at + 8));
    }
    return types;
  }

  it.each([false, true])('records 300 DPI right after IHDR (existing pHYs: %s)', (withPhys) => {
    const out = setPngResolution(png(withPhys), 300);
    expect(chunkTypes(out)).toEqual(['IHDR', 'pHYs', 'IDAT', 'IEND']);
    const at = 8 + 25;
    const b = Buffer.from(out);
    expect([b.readUInt32BE(at + 8), b.readUInt32BE(at + 12), b[at + 16]]).toEqual([11811, 11811, 1]);
  });

  it('is read as 300 DPI by ImageMagick', (ctx) => {
    if (!existsSync('/usr/bin/identify')) {
      ctx.skip('ImageMagick identify is not installed');
      return;
    }
    const file = tempPath('f.png');
    writeFileSync(file, setPngResolution(png(true), 300));
    const out = execFileSync('/usr/bin/identify', ['-units', 'PixelsPerInch', '-format', '%w %h %x %y', file], { encoding: 'utf8' });
    const [w, h, x, y] = out.trim().split(/\s+/).map(parseFloat);
    expect([w, h]).toEqual([3, 2]);
    expect(x).toBeCloseTo(300, 0);
    expect(y).toBeCloseTo(300, 0);
  });

  it('leaves bytes that are not a PNG alone', () => {
    const junk = new Uint8Array([1, 2, 3]);
    expect(setPngResolution(junk, 300)).toBe(junk);
  });
});

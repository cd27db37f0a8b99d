// Figure export: an on-screen SVG chart becomes an SVG file, a 300 DPI PNG file or a PNG on
// the clipboard, optionally recoloured from the dark screen theme into a light publication
// theme. The PNG carries its resolution in a pHYs chunk, so programs that place it (word
// processors, layout tools) show it at its nominal size.

export type FigureTheme = 'dark' | 'light';
export type FigureFormat = 'svg' | 'png';

/** Saves a blob under a proposed file name; answers the saved path, or null when cancelled. */
export type FigureBlobSaver = (fileName: string, blob: Blob, filterName: string) => Promise<string | null>;

export interface FigureExportOptions {
  theme?: FigureTheme;
  format?: FigureFormat;
  /** Raster scale over CSS pixels; 3.125 = 300 DPI over 96 px per inch. */
  dpiScale?: number;
  copyToClipboard?: boolean;
  /** Overrides the saver installed with setFigureBlobSaver for this call. */
  save?: FigureBlobSaver;
}

export const SVG_NS = 'http://www.w3.org/2000/svg';
export const DEFAULT_DPI_SCALE = 3.125;
export const CLIPBOARD_COPIED_MESSAGE = '已复制 300 DPI 高清图像至剪贴板';
const CSS_PX_PER_INCH = 96;
const DEFAULT_SIZE = { width: 640, height: 380 };

/** Browser download under the proposed name; answers that name. */
export const downloadFigureBlob: FigureBlobSaver = async (fileName, blob) => {
  const url = URL.createObjectURL(blob);
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.rel = 'noopener';
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    // Give the download a moment to pick the address up before it is released.
    setTimeout(() => URL.revokeObjectURL(url), 30_000);
  }
  return fileName;
};

let installedSaver: FigureBlobSaver = downloadFigureBlob;

/** Installs the saver used by exportFigure (the shell installs its atomic save here). */
export function setFigureBlobSaver(saver: FigureBlobSaver): void {
  installedSaver = saver;
}

const FONT_STACK = '"Arial", "Helvetica Neue", "Microsoft YaHei UI", sans-serif';

const THEME_VARIABLES: Record<FigureTheme, [string, string][]> = {
  light: [
    ['--vqx-font-plot', FONT_STACK],
    ['--vqx-plot-frame', '#f6f8fa'],
    ['--vqx-plot-canvas', '#fcfdfe'],
    ['--vqx-plot-grid', 'rgba(24, 24, 24, 0.08)'],
    ['--vqx-plot-zero', 'rgba(24, 24, 24, 0.30)'],
    ['--vqx-plot-axis', '#384250'],
    ['--vqx-plot-tick', '#222c3a'],
    ['--vqx-plot-label', '#181818'],
    ['--vqx-plot-marker-bg', '#fcfdfe'],
    ['--vqx-accent', '#0e7490'],
    ['--vqx-accent-strong', '#0369a1'],
    ['--vqx-coral', '#c2410c'],
    ['--vqx-ok', '#15803d'],
    ['--vqx-warn', '#b45309'],
    ['--vqx-muted', '#5c6672'],
  ],
  dark: [
    ['--vqx-font-plot', FONT_STACK],
    ['--vqx-plot-frame', '#0d131c'],
    ['--vqx-plot-canvas', '#090e15'],
    ['--vqx-plot-grid', 'rgba(148, 163, 184, 0.10)'],
    ['--vqx-plot-zero', 'rgba(148, 163, 184, 0.34)'],
    ['--vqx-plot-axis', '#4a586b'],
    ['--vqx-plot-tick', '#9fb0c4'],
    ['--vqx-plot-label', '#dbe6f2'],
    ['--vqx-plot-marker-bg', '#0f1722'],
    ['--vqx-accent', '#2ea8bd'],
    ['--vqx-accent-strong', '#67d2e4'],
    ['--vqx-coral', '#eb7359'],
    ['--vqx-ok', '#5bc48d'],
    ['--vqx-warn', '#e0ad52'],
    ['--vqx-muted', '#94a3b8'],
  ],
};

/** Background of an exported figure. */
export const FIGURE_BACKGROUND: Record<FigureTheme, string> = { light: '#FFFFFF', dark: '#121720' };

/** The CSS of the style block inserted as the first child of an exported SVG. */
export function themeStyleText(theme: FigureTheme): string {
  const vars = THEME_VARIABLES[theme].map(([name, value]) => `${name}: ${value};`).join(' ');
  const tick = theme === 'light' ? '#222c3a' : '#9fb0c4';
  const label = theme === 'light' ? '#181818' : '#dbe6f2';
  return (
    `:root, svg { ${vars} } ` +
    `text { font-family: ${FONT_STACK}; } ` +
    `.vqx-axis-tick { fill: ${tick}; font-size: 11px; } ` +
    `.vqx-axis-label { fill: ${label}; font-size: 12px; font-weight: 700; }`
  );
}

const norm = (value: string) => value.replace(/\s+/g, '').toLowerCase();

/** Recolours one element's stroke and fill from the dark screen palette to the light one. */
function recolourElement(el: Element): void {
  const stroke = el.getAttribute('stroke');
  if (stroke !== null) {
    const s = norm(stroke);
    if (s === '#293445') {
      el.setAttribute('stroke', '#1E293B');
      el.setAttribute('stroke-width', '1.25');
    } else if (s.startsWith('rgba(255,255,255,')) el.setAttribute('stroke', 'rgba(15,23,42,0.11)');
    else if (s === '#0c0f14' || s === '#0b0e13') el.setAttribute('stroke', '#FFFFFF');
    else if (s === '#6cd4e2' || s === '#8ce4f0') el.setAttribute('stroke', '#0284C7');
  }
  const fill = el.getAttribute('fill');
  if (fill !== null) {
    const f = norm(fill);
    if (f === '#6cd4e2' || f === '#8ce4f0') el.setAttribute('fill', '#0284C7');
    else if (f === '#6f8096' || f === '#8a99ad' || f === '#c6d2e1' || f === '#e6ecf2') el.setAttribute('fill', '#1E293B');
    else if (f === '#151c27' || f === '#121720') el.setAttribute('fill', '#F8FAFC');
  }
}

/** Size from a viewBox of four numbers: its width and height where above 0, else 640 × 380. */
function viewBoxOf(svg: Element): number[] | null {
  const raw = svg.getAttribute('viewBox');
  if (raw === null) return null;
  const parts = raw.trim().split(/[\s,]+/).filter((p) => p !== '').map(Number);
  return parts.length === 4 && parts.every(Number.isFinite) ? parts : null;
}

export interface PreparedFigure {
  svgText: string;
  width: number;
  height: number;
  background: string;
}

/** The export copy of a chart: themed, sized, with a background, serialised as XML. */
export function prepareFigureSvg(element: SVGSVGElement, theme: FigureTheme): PreparedFigure {
  const copy = element.cloneNode(true) as SVGSVGElement;
  copy.setAttribute('xmlns', SVG_NS);
  if (theme === 'light') {
    recolourElement(copy);
    copy.querySelectorAll('*').forEach(recolourElement);
  }
  const doc = copy.ownerDocument;
  const style = doc.createElementNS(SVG_NS, 'style');
  style.textContent = themeStyleText(theme);
  copy.insertBefore(style, copy.firstChild);
  const background = FIGURE_BACKGROUND[theme];
  let { width, height } = DEFAULT_SIZE;
  const box = viewBoxOf(copy);
  if (box) {
    const [x, y, w, h] = box;
    if (w > 0) width = w;
    if (h > 0) height = h;
    copy.setAttribute('width', String(w));
    copy.setAttribute('height', String(h));
    const rect = doc.createElementNS(SVG_NS, 'rect');
    rect.setAttribute('x', String(x));
    rect.setAttribute('y', String(y));
    rect.setAttribute('width', String(w));
    rect.setAttribute('height', String(h));
    rect.setAttribute('fill', background);
    rect.setAttribute('rx', theme === 'light' ? '0' : '6');
    copy.insertBefore(rect, style.nextSibling);
  }
  const svgText = '<?xml version="1.0" encoding="UTF-8"?>\n' + new XMLSerializer().serializeToString(copy);
  return { svgText, width, height, background };
}

// ---- PNG resolution ------------------------------------------------------------------------

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

/**
 * Sets a PNG's physical resolution: any pHYs chunk is dropped and one in pixels per metre is
 * placed right after IHDR (it must precede the image data). Bytes that are not a PNG with an
 * IHDR chunk are returned unchanged.
 */
export function setPngResolution(png: Uint8Array, dotsPerInch: number): Uint8Array {
  if (png.length < 33 || PNG_SIGNATURE.some((b, i) => png[i] !== b)) return png;
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  const chunks: Uint8Array[] = [];
  let offset = 8;
  let sawIhdr = false;
  const ppm = Math.round(dotsPerInch / 0.0254);
  const phys = new Uint8Array(21);
  const pv = new DataView(phys.buffer);
  pv.setUint32(0, 9);
  phys.set([0x70, 0x48, 0x59, 0x73], 4); // "pHYs"
  pv.setUint32(8, ppm);
  pv.setUint32(12, ppm);
  phys[16] = 1; // unit: metre
  pv.setUint32(17, crc32(phys.subarray(4, 17)));
  while (offset + 12 <= png.length) {
    const length = view.getUint32(offset);
    const end = offset + 12 + length;
    if (end > png.length) return png;
    const type = String.fromCharCode(...png.subarray(offset + 4, offset + 8));
    if (type !== 'pHYs') chunks.push(png.subarray(offset, end));
    if (type === 'IHDR') {
      sawIhdr = true;
      chunks.push(phys);
    }
    offset = end;
    if (type === 'IEND') break;
  }
  if (!sawIhdr) return png;
  const out = new Uint8Array(8 + chunks.reduce((n, c) => n + c.length, 0));
  out.set(PNG_SIGNATURE, 0);
  let at = 8;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// ---- rasterising ---------------------------------------------------------------------------

/**
 * Renders SVG text to a PNG of round(width × scale) × round(height × scale) pixels on the
 * background colour, with the resolution 96 × scale DPI recorded in the file.
 */
export async function rasterizeSvg(
  svgText: string,
  width: number,
  height: number,
  scale: number,
  background: string,
): Promise<Blob> {
  const url = URL.createObjectURL(new Blob([svgText], { type: 'image/svg+xml;charset=utf-8' }));
  try {
    const image = await new Promise<HTMLImageElement>((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error('SVG 光栅化渲染失败'));
      img.src = url;
    });
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
    const context = canvas.getContext('2d');
    if (!context) throw new Error('无法初始化 2D Canvas 上下文');
    context.fillStyle = background;
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!png) throw new Error('PNG 编码失败');
    const bytes = setPngResolution(new Uint8Array(await png.arrayBuffer()), CSS_PX_PER_INCH * scale);
    return new Blob([bytes as Uint8Array<ArrayBuffer>], { type: 'image/png' });
  } finally {
    URL.revokeObjectURL(url);
  }
}

async function writePngToClipboard(png: Blob): Promise<boolean> {
  const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (!clipboard || typeof clipboard.write !== 'function' || typeof ClipboardItem === 'undefined') return false;
  try {
    await clipboard.write([new ClipboardItem({ 'image/png': png })]);
    return true;
  } catch {
    return false; // refused (no permission or focus): the PNG is saved instead
  }
}

/**
 * Exports a chart. Answers the saved path, the clipboard message, or null (no element, or the
 * save was cancelled). Rasterising failures reject with their Chinese message.
 */
export async function exportFigure(
  element: SVGSVGElement | null | undefined,
  baseName: string,
  options: FigureExportOptions = {},
): Promise<string | null> {
  if (!element) return null;
  const theme: FigureTheme = options.theme ?? 'dark';
  const format: FigureFormat = options.format ?? 'svg';
  const scale = options.dpiScale ?? DEFAULT_DPI_SCALE;
  const save = options.save ?? installedSaver;
  const figure = prepareFigureSvg(element, theme);
  const raster = () => rasterizeSvg(figure.svgText, figure.width, figure.height, scale, figure.background);

  if (options.copyToClipboard) {
    const png = await raster();
    if (await writePngToClipboard(png)) return CLIPBOARD_COPIED_MESSAGE;
    return save(`${baseName}_${theme}_300dpi.png`, png, 'PNG Image');
  }
  if (format === 'png') {
    const png = await raster();
    return save(theme === 'light' ? `${baseName}_pub_300dpi.png` : `${baseName}_dark_300dpi.png`, png, 'PNG Image');
  }
  const svg = new Blob([figure.svgText], { type: 'image/svg+xml;charset=utf-8' });
  return save(theme === 'light' ? `${baseName}_pub.svg` : `${baseName}.svg`, svg, 'SVG Vector Image');
}

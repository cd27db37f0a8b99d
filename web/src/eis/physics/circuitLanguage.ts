// The circuit-expression language in the front end: a validating parser that explains
// every fault with its character position while the user types, a silent parser that the
// physics uses on fitted custom circuits, and the parameter catalogue of every model.
// The language is the back end's (series with "+"/"-", parallel with "||" or
// parallel(a, b, …), references with @ID or shared(ID)); the messages are the front end's.

export type CircuitElementKind =
  | 'R'
  | 'C'
  | 'L'
  | 'Q'
  | 'W'
  | 'Wo'
  | 'Ws'
  | 'G'
  | 'Tlm'
  | 'Tlms'
  | 'Tlmf'
  | 'Tlmsf';

export interface CircuitElementNode {
  type: 'element';
  id: string;
  kind: CircuitElementKind;
  /** Index into the element list (validating parser only). */
  elementIndex?: number;
  /** True for a node written as @ID or shared(ID) (validating parser only). */
  shared?: boolean;
}
export interface CircuitSeriesNode {
  type: 'series';
  items: CircuitTreeNode[];
}
export interface CircuitParallelNode {
  type: 'parallel';
  branches: CircuitTreeNode[];
}
export type CircuitTreeNode = CircuitElementNode | CircuitSeriesNode | CircuitParallelNode;

export interface ParamDef {
  /** Parameter key in fit settings and fit results. */
  name: string;
  /** Math label with "_" subscripts. */
  symbol: string;
  unit: string;
  min: number;
  max: number;
}

export interface CircuitElementInfo {
  id: string;
  kind: CircuitElementKind;
  paramOffset: number;
  paramNames: string[];
}

export type CircuitParseResult =
  | {
      ok: true;
      rawExpr: string;
      root: CircuitTreeNode;
      elements: CircuitElementInfo[];
      paramNames: string[];
      hasInductor: boolean;
    }
  | {
      ok: false;
      rawExpr: string;
      error: string;
      /** 1-based position (UTF-16 units) of the fault, or null for messages without one. */
      errorCharPos: number | null;
    };

export const MAX_CIRCUIT_ELEMENTS = 16;
export const MAX_CIRCUIT_NODES = 64;
export const MAX_CIRCUIT_DEPTH = 32;

// ---------------------------------------------------------------------------------------
// Keys and element kinds

export function isCustomModelKey(key: string): boolean {
  return key.startsWith('custom:') || key.startsWith('CUSTOM:');
}

export function stripCustomPrefix(key: string): string {
  return isCustomModelKey(key) ? key.slice(7).trim() : key.trim();
}

const KIND_PREFIXES: ReadonlyArray<[string, CircuitElementKind]> = [
  ['tlmsf', 'Tlmsf'],
  ['tlmf', 'Tlmf'],
  ['tlms', 'Tlms'],
  ['tlm', 'Tlm'],
  ['wo', 'Wo'],
  ['ws', 'Ws'],
  ['r', 'R'],
  ['c', 'C'],
  ['l', 'L'],
  ['q', 'Q'],
  ['w', 'W'],
  ['g', 'G'],
];

const DESCRIPTIVE_SUFFIXES: Partial<Record<CircuitElementKind, readonly string[]>> = {
  R: ['s', 'ct', 'sei', 'ion', 'sol', 'inf', 'blk', 'diff'],
  C: ['dl', 'sei', 'blk', 'geo'],
  L: ['s', 'lead', 'cab'],
  Q: ['dl', 'sei', 'ct', 'blk'],
};

function isAsciiDigit(ch: string | undefined): boolean {
  return ch !== undefined && ch >= '0' && ch <= '9';
}
function isAsciiLetter(ch: string | undefined): boolean {
  return ch !== undefined && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'));
}
function isIdentChar(ch: string | undefined): boolean {
  return isAsciiLetter(ch) || isAsciiDigit(ch) || ch === '_';
}

/** Element kind of an identifier: the first prefix whose remainder is acceptable. */
export function circuitElementKind(identifier: string): CircuitElementKind | null {
  const lower = identifier.toLowerCase();
  for (const [prefix, kind] of KIND_PREFIXES) {
    if (!lower.startsWith(prefix)) continue;
    const rest = lower.slice(prefix.length);
    if (rest === '' || isAsciiDigit(rest[0]) || (rest[0] === '_' && rest.length >= 2)) return kind;
    const suffixes = DESCRIPTIVE_SUFFIXES[kind];
    if (suffixes && suffixes.includes(rest)) return kind;
  }
  return null;
}

// ---------------------------------------------------------------------------------------
// Parameter catalogue

function plainSymbol(id: string): string {
  const m = /^([A-Za-z]+)(\d+)$/.exec(id);
  return m ? `${m[1]}_{${m[2]}}` : id;
}

const def = (name: string, symbol: string, unit: string, min: number, max: number): ParamDef => ({
  name,
  symbol,
  unit,
  min,
  max,
});

/** Parameters of one element, in fit order, with display symbols, units and bounds. */
export function circuitElementParams(id: string, kind: CircuitElementKind): ParamDef[] {
  switch (kind) {
    case 'R':
      return [def(id, plainSymbol(id), 'Ω', 1e-9, 1e8)];
    case 'C':
      return [def(id, plainSymbol(id), 'F', 1e-13, 100)];
    case 'L':
      return [def(id, plainSymbol(id), 'H', 1e-12, 1)];
    case 'Q':
      return [def(`${id}_T`, `${id}_T`, 'F·sⁿ⁻¹', 1e-12, 100), def(`${id}_P`, `${id}_P`, '—', 0.2, 1)];
    case 'W':
      return [def(`${id}_sigma`, `${id}_{σ}`, 'Ω·s⁻¹/²', 1e-9, 1e7)];
    case 'Wo':
      return [
        def(`${id}_R`, `${id}_R`, 'Ω', 1e-9, 1e8),
        def(`${id}_T`, `${id}_T`, 's', 1e-9, 1e6),
        def(`${id}_P`, `${id}_P`, '—', 0.2, 0.5),
      ];
    case 'Ws':
    case 'G':
      return [
        def(`${id}_R`, `${id}_R`, 'Ω', 1e-9, 1e8),
        def(`${id}_T`, `${id}_T`, 's', 1e-9, 1e6),
        def(`${id}_P`, `${id}_P`, '—', 0.2, 1),
      ];
    case 'Tlm':
    case 'Tlms':
      return [
        def(`${id}_Rion`, `${id}_{Rion}`, 'Ω', 1e-9, 1e8),
        def(`${id}_Q`, `${id}_Q`, 'F·sⁿ⁻¹', 1e-12, 1e3),
        def(`${id}_n`, `${id}_n`, '—', 0.201, 1),
      ];
    case 'Tlmf':
    case 'Tlmsf':
      return [
        def(`${id}_Rion`, `${id}_{Rion}`, 'Ω', 1e-9, 1e8),
        def(`${id}_Rct`, `${id}_{Rct}`, 'Ω', 1e-9, 1e8),
        def(`${id}_Q`, `${id}_Q`, 'F·sⁿ⁻¹', 1e-12, 1e3),
        def(`${id}_n`, `${id}_n`, '—', 0.201, 1),
      ];
  }
}

const RS = def('Rs', 'R_s', 'Ω', 1e-9, 1e6);
const RCT = def('Rct', 'R_{ct}', 'Ω', 1e-9, 1e8);
const WO_R = def('Wo_R', 'W_{o,R}', 'Ω', 1e-9, 1e8);
const WO_T = def('Wo_T', 'W_{o,T}', 's', 1e-9, 1e6);
const WO_P = def('Wo_P', 'W_{o,P}', '—', 0.2, 0.5);
const Q1 = def('Q1', 'Q_1', 'F·sⁿ⁻¹', 1e-12, 1);
const N1 = def('n1', 'n_1', '—', 0.2, 1);
const DOUBLE_ARC: ParamDef[] = [
  RS,
  Q1,
  N1,
  def('Rsei', 'R_{SEI}', 'Ω', 1e-9, 1e8),
  def('Q2', 'Q_2', 'F·sⁿ⁻¹', 1e-12, 1),
  def('n2', 'n_2', '—', 0.2, 1),
  RCT,
  WO_R,
  WO_T,
  WO_P,
];
const R_ION = def('R_ion', 'R_{ion}', 'Ω', 1e-9, 1e8);
const Q_DL = def('Q_dl', 'Q_{dl}', 'F·sⁿ⁻¹', 1e-12, 1e3);
const N_DL = def('n_dl', 'n_{dl}', '—', 0.201, 1);

/** Parameters of the six built-in models, in the back end's fit order. */
export const MODEL_PARAM_DEFS: Readonly<Record<string, readonly ParamDef[]>> = {
  zview_segmented_rq_rwo: [
    RS,
    def('CPE_T', 'Q_{dl,T}', 'F·sⁿ⁻¹', 1e-12, 1),
    def('CPE_P', 'Q_{dl,P}', '—', 0.2, 1),
    RCT,
    WO_R,
    WO_T,
    WO_P,
  ],
  zview_double_rq_qrwo: DOUBLE_ARC,
  zview_inductive_double_lrqqrwo: [def('L', 'L', 'H', 1e-12, 0.1), ...DOUBLE_ARC],
  zview_blocking_rq_q: [
    RS,
    Q1,
    N1,
    RCT,
    def('Q_blk', 'Q_{blk}', 'F·sⁿ⁻¹', 1e-12, 100),
    def('n_blk', 'n_{blk}', '—', 0.3, 1),
  ],
  zview_tlm_blocking: [RS, R_ION, Q_DL, N_DL],
  zview_tlm_faradaic: [RS, R_ION, def('R_ct', 'R_{ct}', 'Ω', 1e-9, 1e8), Q_DL, N_DL],
};

export function modelParamDefs(modelKey: string): ParamDef[] {
  if (Object.prototype.hasOwnProperty.call(MODEL_PARAM_DEFS, modelKey)) {
    return [...MODEL_PARAM_DEFS[modelKey]];
  }
  if (!isCustomModelKey(modelKey)) return [];
  const parsed = parseCircuitExpression(modelKey);
  if (!parsed.ok) return [];
  return parsed.elements.flatMap((e) => circuitElementParams(e.id, e.kind));
}

/**
 * Keeps, sorted by name, the entries that are parameters of the model and hold finite
 * numbers. Locked values and initial guesses of a previously chosen model drop out.
 */
export function filterParamOverrides(
  values: Readonly<Record<string, unknown>> | null | undefined,
  modelKey: string,
): Record<string, number> {
  const out: Record<string, number> = {};
  if (!values || modelKey === 'auto' || modelKey === 'auto_detect') return out;
  const names = new Set(modelParamDefs(modelKey).map((p) => p.name));
  if (names.size === 0) return out;
  for (const key of Object.keys(values).sort()) {
    const v = values[key];
    if (names.has(key) && typeof v === 'number' && Number.isFinite(v)) out[key] = v;
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Validating parser

type TokKind = 'plus' | 'minus' | 'pipepipe' | 'lparen' | 'rparen' | 'comma' | 'at' | 'ident';
interface Tok {
  kind: TokKind;
  text: string;
  /** 1-based position in the trimmed expression, in UTF-16 code units. */
  pos: number;
}

class CircuitSyntaxError {
  constructor(
    readonly message: string,
    readonly pos: number | null,
  ) {}
}

const MSG_EMPTY = '请输入自定义等效电路表达式（例如 R0-(R1||Q1)-W1）。';
const FULL_WIDTH = new Set(['（', '）', '，', '｜', '＋', '－', '；', '：']);

const msg = {
  depth: (n: number) => `第 ${n} 字符处括号嵌套超过上限（最多支持 ${MAX_CIRCUIT_DEPTH} 层）。`,
  singlePipe: (n: number) => `第 ${n} 字符处存在单个 '|'，并联请改用 '||' 或 parallel(a, b)。`,
  fullWidth: (n: number, c: string) => `第 ${n} 字符 '${c}' 为全角符号，请改用英文半角括号与运算符。`,
  digitStart: (n: number, s: string) => `第 ${n} 字符 '${s}' 格式无效：元件名称须以字母开头（如 R0、Q1）。`,
  illegal: (n: number, s: string) => `第 ${n} 字符处包含非法符号 '${s}'。`,
  duplicate: (n: number, id: string) =>
    `第 ${n} 字符处元件 '${id}' 重复出现；如需共享同一参数请改用 @${id} 或 shared(${id})。`,
  unknown: (n: number, id: string) =>
    `第 ${n} 字符处未知元件 '${id}'（支持 R, C, L, Q, W, Wo, Ws, Tlm, Tlms, Tlmf, Tlmsf）。`,
  elementLimit: `独立元件数量超过上限（最多支持 ${MAX_CIRCUIT_ELEMENTS} 个元件）。`,
  undefinedRef: (n: number, id: string) => `第 ${n} 字符处共享引用的元件 '${id}' 尚未在前文定义。`,
  afterSeries: (n: number, op: string) => `第 ${n} 字符串联符号 '${op}' 后缺少元件或支路表达式。`,
  afterParallel: (n: number) => `第 ${n} 字符并联符号 '||' 后缺少并联支路元件。`,
  endOfExpr: '表达式末尾缺少元件。',
  emptyParens: (n: number) => `第 ${n} 字符处存在空括号 '()'。`,
  unclosed: (n: number) => `第 ${n} 字符处的左括号 '(' 缺少闭合右括号 ')'。`,
  atNoIdent: (n: number) => `第 ${n} 字符 '@' 后必须紧跟已定义的元件名称。`,
  parallelNoParen: (n: number) => `第 ${n} 字符 'parallel' 后必须紧跟 '('。`,
  parallelEmpty: (n: number) => `第 ${n} 字符 parallel() 内部不能为空，至少需要 2 条并联支路。`,
  afterComma: (n: number) => `第 ${n} 字符逗号 ',' 后缺少并联支路表达式。`,
  parallelUnclosed: (n: number) => `第 ${n} 字符 parallel(...) 缺少闭合右括号 ')'。`,
  parallelOneBranch: (n: number) => `第 ${n} 字符 parallel(...) 至少需要 2 条逗号分隔的支路。`,
  sharedNoParen: (n: number) => `第 ${n} 字符 'shared' 后必须紧跟 '('。`,
  sharedNoIdent: (n: number) => `第 ${n} 字符 shared(...) 内必须指定已定义的元件名称。`,
  sharedUnclosed: (n: number, id: string) => `第 ${n} 字符 shared(${id}) 缺少闭合右括号 ')'。`,
  strayRParen: (n: number) => `第 ${n} 字符处存在多余的右括号 ')'。`,
  strayComma: (n: number) => `第 ${n} 字符处逗号 ',' 仅可用于 parallel(a, b) 内部。`,
  operatorFirst: (n: number, op: string) => `第 ${n} 字符运算符 '${op}' 前缺少元件表达式。`,
  leftoverIdent: (n: number, id: string) => `第 ${n} 字符元件 '${id}' 前缺少串并联运算符（'+'、'-' 或 '||'）。`,
  leftoverLParen: (n: number) => `第 ${n} 字符左括号 '(' 前缺少串并联运算符（'+'、'-' 或 '||'）。`,
  leftoverOther: (n: number, op: string) => `第 ${n} 字符 '${op}' 前缺少串并联运算符（'+'、'-' 或 '||'）。`,
  noElement: '自定义电路未包含任何有效电化学元件。',
  nodeLimit: `自定义电路语法树节点数超过上限（最多允许 ${MAX_CIRCUIT_NODES} 个节点）。`,
};

/** Up to 8 characters (code points) of the text from UTF-16 index i on. */
function excerpt(text: string, i: number): string {
  return Array.from(text.slice(i)).slice(0, 8).join('');
}

function tokenize(expr: string): Tok[] {
  const toks: Tok[] = [];
  let depth = 0;
  let i = 0;
  while (i < expr.length) {
    const ch = expr[i];
    const pos = i + 1;
    if (ch === ' ' || ch === '\t' || ch === '\n' || ch === '\r') {
      i += 1;
      continue;
    }
    switch (ch) {
      case '(':
        depth += 1;
        if (depth > MAX_CIRCUIT_DEPTH) throw new CircuitSyntaxError(msg.depth(pos), pos);
        toks.push({ kind: 'lparen', text: ch, pos });
        i += 1;
        continue;
      case ')':
        if (depth > 0) depth -= 1;
        toks.push({ kind: 'rparen', text: ch, pos });
        i += 1;
        continue;
      case '+':
        toks.push({ kind: 'plus', text: ch, pos });
        i += 1;
        continue;
      case '-':
        toks.push({ kind: 'minus', text: ch, pos });
        i += 1;
        continue;
      case ',':
        toks.push({ kind: 'comma', text: ch, pos });
        i += 1;
        continue;
      case '@':
        toks.push({ kind: 'at', text: ch, pos });
        i += 1;
        continue;
      case '|':
        if (expr[i + 1] === '|') {
          toks.push({ kind: 'pipepipe', text: '||', pos });
          i += 2;
          continue;
        }
        throw new CircuitSyntaxError(msg.singlePipe(pos), pos);
    }
    if (isAsciiLetter(ch)) {
      let j = i + 1;
      while (j < expr.length && isIdentChar(expr[j])) j += 1;
      toks.push({ kind: 'ident', text: expr.slice(i, j), pos });
      i = j;
      continue;
    }
    if (FULL_WIDTH.has(ch)) throw new CircuitSyntaxError(msg.fullWidth(pos, ch), pos);
    if (isAsciiDigit(ch)) throw new CircuitSyntaxError(msg.digitStart(pos, excerpt(expr, i)), pos);
    throw new CircuitSyntaxError(msg.illegal(pos, excerpt(expr, i)), pos);
  }
  return toks;
}

function isKeyword(tok: Tok | undefined, word: string): boolean {
  return tok !== undefined && tok.kind === 'ident' && tok.text.toLowerCase() === word;
}

/** Flattens nested series/parallel lists and unwraps one-member lists, bottom-up. */
function flatten(node: CircuitTreeNode): CircuitTreeNode {
  if (node.type === 'element') return node;
  const children = node.type === 'series' ? node.items : node.branches;
  const out: CircuitTreeNode[] = [];
  for (const child of children) {
    const flat = flatten(child);
    if (flat.type === node.type) out.push(...(flat.type === 'series' ? flat.items : (flat as CircuitParallelNode).branches));
    else out.push(flat);
  }
  if (out.length === 1) return out[0];
  return node.type === 'series' ? { type: 'series', items: out } : { type: 'parallel', branches: out };
}

class ValidatingParser {
  private p = 0;
  private depth = 0;
  private nodes = 0;
  readonly elements: CircuitElementInfo[] = [];
  readonly paramNames: string[] = [];

  constructor(private readonly toks: Tok[]) {}

  get position(): number {
    return this.p;
  }
  peek(offset = 0): Tok | undefined {
    return this.toks[this.p + offset];
  }

  private countNode(): void {
    this.nodes += 1;
    if (this.nodes > MAX_CIRCUIT_NODES) throw new CircuitSyntaxError(msg.nodeLimit, null);
  }

  private startsTerm(tok: Tok | undefined): boolean {
    return !(
      tok === undefined ||
      tok.kind === 'rparen' ||
      tok.kind === 'comma' ||
      tok.kind === 'plus' ||
      tok.kind === 'minus' ||
      tok.kind === 'pipepipe'
    );
  }

  parseSeries(): CircuitTreeNode {
    const items = [this.parseParallel()];
    for (;;) {
      const op = this.peek();
      if (!op || (op.kind !== 'plus' && op.kind !== 'minus')) break;
      this.p += 1;
      if (!this.startsTerm(this.peek())) throw new CircuitSyntaxError(msg.afterSeries(op.pos, op.text), op.pos);
      items.push(this.parseParallel());
    }
    if (items.length === 1) return items[0];
    this.countNode();
    return { type: 'series', items };
  }

  private parseParallel(): CircuitTreeNode {
    const branches = [this.parsePrimary()];
    for (;;) {
      const op = this.peek();
      if (!op || op.kind !== 'pipepipe') break;
      this.p += 1;
      if (!this.startsTerm(this.peek())) throw new CircuitSyntaxError(msg.afterParallel(op.pos), op.pos);
      branches.push(this.parsePrimary());
    }
    if (branches.length === 1) return branches[0];
    this.countNode();
    return { type: 'parallel', branches };
  }

  private enter(pos: number): void {
    this.depth += 1;
    if (this.depth > MAX_CIRCUIT_DEPTH) throw new CircuitSyntaxError(msg.depth(pos), pos);
  }

  private resolve(tok: Tok): CircuitElementNode {
    const index = this.elements.findIndex((e) => e.id === tok.text);
    if (index < 0) throw new CircuitSyntaxError(msg.undefinedRef(tok.pos, tok.text), tok.pos);
    const e = this.elements[index];
    return { type: 'element', id: e.id, kind: e.kind, elementIndex: index, shared: true };
  }

  private isReferenceName(tok: Tok | undefined): tok is Tok {
    return tok !== undefined && tok.kind === 'ident' && !isKeyword(tok, 'parallel') && !isKeyword(tok, 'shared');
  }

  private parsePrimary(): CircuitTreeNode {
    const tok = this.peek();
    if (!tok) throw new CircuitSyntaxError(msg.endOfExpr, null);
    this.p += 1;
    switch (tok.kind) {
      case 'lparen': {
        if (this.peek()?.kind === 'rparen') throw new CircuitSyntaxError(msg.emptyParens(tok.pos), tok.pos);
        this.enter(tok.pos);
        const inner = this.parseSeries();
        this.depth -= 1;
        const close = this.peek();
        if (!close || close.kind !== 'rparen') throw new CircuitSyntaxError(msg.unclosed(tok.pos), tok.pos);
        this.p += 1;
        return inner;
      }
      case 'rparen':
        throw new CircuitSyntaxError(msg.strayRParen(tok.pos), tok.pos);
      case 'comma':
        throw new CircuitSyntaxError(msg.strayComma(tok.pos), tok.pos);
      case 'plus':
      case 'minus':
      case 'pipepipe':
        throw new CircuitSyntaxError(msg.operatorFirst(tok.pos, tok.text), tok.pos);
      case 'at': {
        const name = this.peek();
        if (!this.isReferenceName(name)) throw new CircuitSyntaxError(msg.atNoIdent(tok.pos), tok.pos);
        this.p += 1;
        this.countNode();
        return this.resolve(name);
      }
      case 'ident':
        break;
    }
    if (isKeyword(tok, 'parallel')) return this.parseParallelCall(tok);
    if (isKeyword(tok, 'shared')) return this.parseSharedCall(tok);
    return this.newElement(tok);
  }

  private parseParallelCall(kw: Tok): CircuitTreeNode {
    const open = this.peek();
    if (!open || open.kind !== 'lparen') throw new CircuitSyntaxError(msg.parallelNoParen(kw.pos), kw.pos);
    this.p += 1;
    if (this.peek()?.kind === 'rparen') throw new CircuitSyntaxError(msg.parallelEmpty(kw.pos), kw.pos);
    this.enter(open.pos);
    const branches = [this.parseSeries()];
    for (;;) {
      const comma = this.peek();
      if (!comma || comma.kind !== 'comma') break;
      this.p += 1;
      const next = this.peek();
      if (!next || next.kind === 'rparen' || next.kind === 'comma') {
        throw new CircuitSyntaxError(msg.afterComma(comma.pos), comma.pos);
      }
      branches.push(this.parseSeries());
    }
    this.depth -= 1;
    const close = this.peek();
    if (!close || close.kind !== 'rparen') throw new CircuitSyntaxError(msg.parallelUnclosed(kw.pos), kw.pos);
    this.p += 1;
    if (branches.length < 2) throw new CircuitSyntaxError(msg.parallelOneBranch(kw.pos), kw.pos);
    this.countNode();
    return { type: 'parallel', branches };
  }

  private parseSharedCall(kw: Tok): CircuitTreeNode {
    const open = this.peek();
    if (!open || open.kind !== 'lparen') throw new CircuitSyntaxError(msg.sharedNoParen(kw.pos), kw.pos);
    this.p += 1;
    const name = this.peek();
    if (!this.isReferenceName(name)) throw new CircuitSyntaxError(msg.sharedNoIdent(open.pos), open.pos);
    this.p += 1;
    const close = this.peek();
    if (!close || close.kind !== 'rparen') {
      throw new CircuitSyntaxError(msg.sharedUnclosed(kw.pos, name.text), kw.pos);
    }
    this.p += 1;
    this.countNode();
    return this.resolve(name);
  }

  private newElement(tok: Tok): CircuitTreeNode {
    this.countNode();
    if (this.elements.some((e) => e.id === tok.text)) {
      throw new CircuitSyntaxError(msg.duplicate(tok.pos, tok.text), tok.pos);
    }
    const kind = circuitElementKind(tok.text);
    if (!kind) throw new CircuitSyntaxError(msg.unknown(tok.pos, tok.text), tok.pos);
    if (this.elements.length >= MAX_CIRCUIT_ELEMENTS) throw new CircuitSyntaxError(msg.elementLimit, null);
    const paramNames = circuitElementParams(tok.text, kind).map((d) => d.name);
    const elementIndex = this.elements.length;
    this.elements.push({ id: tok.text, kind, paramOffset: this.paramNames.length, paramNames });
    this.paramNames.push(...paramNames);
    return { type: 'element', id: tok.text, kind, elementIndex, shared: false };
  }
}

function leftoverError(tok: Tok): CircuitSyntaxError {
  switch (tok.kind) {
    case 'rparen':
      return new CircuitSyntaxError(msg.strayRParen(tok.pos), tok.pos);
    case 'comma':
      return new CircuitSyntaxError(msg.strayComma(tok.pos), tok.pos);
    case 'ident':
      return new CircuitSyntaxError(msg.leftoverIdent(tok.pos, tok.text), tok.pos);
    case 'lparen':
      return new CircuitSyntaxError(msg.leftoverLParen(tok.pos), tok.pos);
    default:
      return new CircuitSyntaxError(msg.leftoverOther(tok.pos, tok.text), tok.pos);
  }
}

/**
 * Validating parser: accepts a custom model key (or bare expression) and returns the
 * circuit or the first fault as one Chinese message naming its character position.
 */
export function parseCircuitExpression(modelKey: string): CircuitParseResult {
  const rawExpr = stripCustomPrefix(modelKey);
  try {
    if (rawExpr === '') throw new CircuitSyntaxError(MSG_EMPTY, null);
    const toks = tokenize(rawExpr);
    if (toks.length === 0) throw new CircuitSyntaxError(MSG_EMPTY, null);
    const parser = new ValidatingParser(toks);
    const tree = parser.parseSeries();
    const rest = parser.peek();
    if (rest) throw leftoverError(rest);
    if (parser.elements.length === 0) throw new CircuitSyntaxError(msg.noElement, null);
    return {
      ok: true,
      rawExpr,
      root: flatten(tree),
      elements: parser.elements,
      paramNames: parser.paramNames,
      hasInductor: parser.elements.some((e) => e.kind === 'L'),
    };
  } catch (err) {
    if (err instanceof CircuitSyntaxError) return { ok: false, rawExpr, error: err.message, errorCharPos: err.pos };
    throw err;
  }
}

// ---------------------------------------------------------------------------------------
// Silent parser

const SILENT_TOKEN = /\bparallel\b|\bshared\b|\|\||[@+\-(),]|[A-Za-z][A-Za-z0-9_]*/gi;

function silentKind(identifier: string): CircuitElementKind | null {
  const lower = identifier.toLowerCase();
  for (const [prefix, kind] of KIND_PREFIXES) if (lower.startsWith(prefix)) return kind;
  return null;
}

class SilentFail {}

/**
 * Silent parser: the tree of a (fitted) custom circuit, or null. It skips characters it
 * cannot read and checks neither references nor repeated names.
 */
export function parseCircuitTree(expression: string): CircuitTreeNode | null {
  const toks = expression.match(SILENT_TOKEN) ?? [];
  if (toks.length === 0) return null;
  let p = 0;
  let depth = 0;
  let nodes = 0;
  const fail = (): never => {
    throw new SilentFail();
  };
  const count = () => {
    nodes += 1;
    if (nodes > MAX_CIRCUIT_NODES) fail();
  };
  const lower = (t: string | undefined) => (t === undefined ? undefined : t.toLowerCase());
  const isName = (t: string | undefined) => t !== undefined && /^[A-Za-z]/.test(t);
  const elementOf = (id: string): CircuitElementNode => {
    const kind = silentKind(id);
    if (!kind) fail();
    return { type: 'element', id, kind: kind as CircuitElementKind };
  };

  const series = (): CircuitTreeNode => {
    const items = [parallel()];
    while (toks[p] === '+' || toks[p] === '-') {
      p += 1;
      items.push(parallel());
    }
    if (items.length === 1) return items[0];
    count();
    return { type: 'series', items };
  };
  const parallel = (): CircuitTreeNode => {
    const branches = [primary()];
    while (toks[p] === '||') {
      p += 1;
      branches.push(primary());
    }
    if (branches.length === 1) return branches[0];
    count();
    return { type: 'parallel', branches };
  };
  const primary = (): CircuitTreeNode => {
    const t = toks[p];
    if (t === undefined) return fail();
    p += 1;
    if (t === '(') {
      depth += 1;
      if (depth > MAX_CIRCUIT_DEPTH) fail();
      const inner = series();
      depth -= 1;
      if (toks[p] !== ')') fail();
      p += 1;
      return inner;
    }
    if (t === '@') {
      const id = toks[p];
      if (!isName(id) || lower(id) === 'parallel' || lower(id) === 'shared') fail();
      p += 1;
      count();
      return elementOf(id);
    }
    const lt = t.toLowerCase();
    if (lt === 'parallel') {
      if (toks[p] !== '(') fail();
      p += 1;
      depth += 1;
      if (depth > MAX_CIRCUIT_DEPTH) fail();
      const branches = [series()];
      while (toks[p] === ',') {
        p += 1;
        branches.push(series());
      }
      depth -= 1;
      if (toks[p] !== ')') fail();
      p += 1;
      if (branches.length < 2) fail();
      count();
      return { type: 'parallel', branches };
    }
    if (lt === 'shared') {
      if (toks[p] !== '(') fail();
      const id = toks[p + 1];
      if (!isName(id) || lower(id) === 'parallel' || lower(id) === 'shared') fail();
      if (toks[p + 2] !== ')') fail();
      p += 3;
      count();
      return elementOf(id);
    }
    if (!isName(t)) return fail();
    count();
    return elementOf(t);
  };

  try {
    const tree = series();
    if (p !== toks.length) return null;
    return flatten(tree);
  } catch (err) {
    if (err instanceof SilentFail) return null;
    throw err;
  }
}

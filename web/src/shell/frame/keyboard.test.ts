import { afterEach, describe, expect, it, vi } from 'vitest';
import { installShortcuts, isEditableElement, shortcutFor, type ShortcutKey } from './keyboard';

const key = (k: string, mods: Partial<ShortcutKey> = {}): ShortcutKey => ({
  key: k,
  ctrlKey: true,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe('shortcutFor', () => {
  it.each<[string, ShortcutKey, boolean, unknown]>([
    ['Ctrl+S', key('s'), false, { kind: 'save' }],
    ['Ctrl+Shift+S (capital letter)', key('S', { shiftKey: true }), false, { kind: 'save' }],
    ['Ctrl+S inside a text field', key('s'), true, { kind: 'save' }],
    ['Command+S', key('s', { ctrlKey: false, metaKey: true }), false, { kind: 'save' }],
    ['Ctrl+Z', key('z'), false, { kind: 'undo' }],
    ['Ctrl+Z inside a text field', key('z'), true, null],
    ['Ctrl+Shift+Z', key('Z', { shiftKey: true }), false, { kind: 'redo' }],
    ['Ctrl+Y', key('y'), false, { kind: 'redo' }],
    ['Ctrl+B', key('b'), false, { kind: 'toggleRail' }],
    ['Ctrl+1', key('1'), false, { kind: 'switch', module: 'eis' }],
    ['Ctrl+3', key('3'), false, { kind: 'switch', module: 'cc' }],
    ['Command+5', key('5', { ctrlKey: false, metaKey: true }), false, { kind: 'switch', module: 'cross' }],
    ['Ctrl+Shift+1 gives "!"', key('!', { shiftKey: true }), false, null],
    ['Ctrl+6', key('6'), false, null],
    ['Ctrl+2 inside a text field', key('2'), true, null],
    ['plain S', key('s', { ctrlKey: false }), false, null],
    ['Ctrl+S while composing', key('s', { isComposing: true }), false, null],
    ['Ctrl+2 with key code 229', key('2', { keyCode: 229 }), false, null],
  ])('%s', (_name, k, editable, expected) => {
    expect(shortcutFor(k, editable)).toEqual(expected);
  });
});

describe('isEditableElement', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('inputs, text areas, lists and editable content take their own keys', () => {
    document.body.innerHTML =
      '<input id="i"><textarea id="t"></textarea><select id="s"></select>' +
      '<div contenteditable="true"><span id="inner">x</span></div><div contenteditable="false" id="off"></div><button id="b"></button>';
    for (const id of ['i', 't', 's', 'inner']) expect(isEditableElement(document.getElementById(id)), id).toBe(true);
    for (const id of ['off', 'b']) expect(isEditableElement(document.getElementById(id)), id).toBe(false);
    expect(isEditableElement(null)).toBe(false);
  });
});

describe('installShortcuts', () => {
  it('prevents the default of the keys it takes and ignores the rest', () => {
    const handlers = { save: vi.fn(), undo: vi.fn(), redo: vi.fn(), toggleRail: vi.fn(), switchModule: vi.fn() };
    const remove = installShortcuts(window, () => handlers);
    const input = document.createElement('input');
    document.body.append(input);
    try {
      const fire = (target: EventTarget, init: KeyboardEventInit) => {
        const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
        target.dispatchEvent(e);
        return e.defaultPrevented;
      };
      expect(fire(input, { key: 's', ctrlKey: true })).toBe(true);
      expect(fire(input, { key: 'z', ctrlKey: true })).toBe(false);
      expect(fire(document.body, { key: '4', ctrlKey: true })).toBe(true);
      expect(fire(document.body, { key: 'a', ctrlKey: true })).toBe(false);
      expect(handlers.save).toHaveBeenCalledTimes(1);
      expect(handlers.undo).not.toHaveBeenCalled();
      expect(handlers.switchModule).toHaveBeenCalledWith('kinetics');
    } finally {
      remove();
      input.remove();
    }
  });
});

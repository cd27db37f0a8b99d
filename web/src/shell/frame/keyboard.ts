// The frame's keyboard shortcuts. Ctrl (or Command) is required; Ctrl+S saves even inside a text
// field; every other shortcut leaves text fields to their own editing keys.
import { moduleForDigit, type ModuleId } from './modules';

export type ShortcutAction =
  | { kind: 'save' }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'toggleRail' }
  | { kind: 'switch'; module: ModuleId };

export interface ShortcutKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
  keyCode?: number;
}

/** Key code that browsers report for keys consumed by an input method. */
const IME_KEY_CODE = 229;

/** The shortcut of a key press, or null when the frame leaves the key alone. */
export function shortcutFor(e: ShortcutKey, focusInEditable: boolean): ShortcutAction | null {
  if (e.isComposing || e.keyCode === IME_KEY_CODE) return null;
  if (!e.ctrlKey && !e.metaKey) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (key === 's') return { kind: 'save' };
  if (focusInEditable) return null;
  if (key === 'z') return e.shiftKey ? { kind: 'redo' } : { kind: 'undo' };
  if (key === 'y') return { kind: 'redo' };
  if (key === 'b') return { kind: 'toggleRail' };
  // The key value must be the digit itself: Ctrl+Shift+1 gives "!" and does nothing.
  const module = moduleForDigit(e.key);
  return module ? { kind: 'switch', module } : null;
}

/** Whether keys typed into this element belong to it: inputs, text areas, lists, editable content. */
export function isEditableElement(el: Element | null | undefined): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if ((el as HTMLElement).isContentEditable) return true;
  const editable = el.closest?.('[contenteditable]');
  return editable != null && editable.getAttribute('contenteditable') !== 'false';
}

export interface ShortcutHandlers {
  save(): void;
  undo(): void;
  redo(): void;
  toggleRail(): void;
  switchModule(id: ModuleId): void;
}

/** Installs the one key-down handler on the window; returns its removal. */
export function installShortcuts(win: Window, handlers: () => ShortcutHandlers): () => void {
  const onKeyDown = (e: KeyboardEvent) => {
    const target = e.target instanceof Element ? e.target : win.document.activeElement;
    const action = shortcutFor(e, isEditableElement(target));
    if (!action) return;
    e.preventDefault();
    const h = handlers();
    switch (action.kind) {
      case 'save':
        h.save();
        break;
      case 'undo':
        h.undo();
        break;
      case 'redo':
        h.redo();
        break;
      case 'toggleRail':
        h.toggleRail();
        break;
      case 'switch':
        h.switchModule(action.module);
        break;
    }
  };
  win.addEventListener('keydown', onKeyDown);
  return () => win.removeEventListener('keydown', onKeyDown);
}

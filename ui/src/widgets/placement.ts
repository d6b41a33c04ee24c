// Where menus, list boxes, popovers and tips go, and the type-ahead of menus.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface Placement {
  left: number;
  top: number;
  above: boolean;
}

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, Math.max(lo, hi)));

/**
 * Under the trigger with a gap; above when it does not fit below within the margin and
 * does fit above; then kept the margin inside the window. Aligned with the trigger's
 * left edge, or its right edge when it would overflow.
 */
export function placeBeside(trigger: Box, size: { width: number; height: number }, win: { width: number; height: number }, gap = 4, margin = 8): Placement {
  let top = trigger.bottom + gap;
  let above = false;
  const fitsBelow = top + size.height <= win.height - margin;
  const aboveTop = trigger.top - gap - size.height;
  if (!fitsBelow && aboveTop >= margin) {
    top = aboveTop;
    above = true;
  }
  top = clamp(top, margin, win.height - margin - size.height);
  let left = trigger.left;
  if (left + size.width > win.width - margin) left = trigger.right - size.width;
  left = clamp(left, margin, win.width - margin - size.width);
  return { left, top, above };
}

/** A menu's narrowest and widest: the content decides between them. */
export const MENU_WIDTH = { min: 180, max: 440 };

/**
 * The width rule every menu, list box and device list follows: at least as wide as its
 * anchor (and the menu minimum), at most the menu maximum or the window less its margins.
 */
export function menuWidths(anchorWidth: number, winWidth: number, margin = 8): { min: number; max: number } {
  const max = Math.max(0, Math.min(MENU_WIDTH.max, winWidth - 2 * margin));
  return { min: Math.min(Math.max(anchorWidth, MENU_WIDTH.min), max), max };
}

/** Gives a menu element its widths for an anchor; then reads its size for placement. */
export function fitMenu(el: HTMLElement, anchor: Box): { width: number; height: number } {
  const w = menuWidths(anchor.right - anchor.left, window.innerWidth);
  el.style.minWidth = `${w.min}px`;
  el.style.maxWidth = `${w.max}px`;
  // Labels cut, by the width or before, say their whole text on hover.
  for (const label of el.querySelectorAll<HTMLElement>('[data-cut-label]')) {
    const whole = label.dataset.cutLabel ?? '';
    if (label.scrollWidth > label.clientWidth || label.textContent !== whole) label.title = whole;
    else label.removeAttribute('title');
  }
  return { width: el.offsetWidth, height: el.offsetHeight };
}

/** Tips: the menu rule with an 8 px gap, against the trigger widened by 18 px each side. */
export function placeTip(trigger: Box, size: { width: number; height: number }, win: { width: number; height: number }) {
  // Fields copied one by one: a DOMRect's are getters, which spreading would lose.
  const widened = { left: trigger.left - 18, top: trigger.top, right: trigger.right + 18, bottom: trigger.bottom };
  const p = placeBeside(widened, size, win, 8, 8);
  const centre = (trigger.left + trigger.right) / 2;
  const arrow = clamp(centre - p.left, 14, size.width - 14);
  return { ...p, arrow };
}

/** The type-ahead of a menu: characters within 700 ms of each other form one text. */
export class TypeAhead {
  private text = '';
  private last = -Infinity;

  /** The index to focus for this character, or null when the key is not taken. */
  key(ch: string, nowMs: number, labels: readonly string[], current: number, enabled?: readonly boolean[]): number | null {
    if (nowMs - this.last > 700) this.text = '';
    if (ch === ' ' && this.text === '') return null;
    this.last = nowMs;
    this.text += ch.toLowerCase();
    const t = this.text;
    const repeated = [...t].every((c) => c === t[0]);
    const n = labels.length;
    const ok = (i: number) => enabled?.[i] !== false;
    if (repeated) {
      for (let k = 1; k <= n; k++) {
        const i = (current + k + n) % n;
        if (ok(i) && labels[i].toLowerCase().startsWith(t[0])) return i;
      }
      return null;
    }
    for (let k = 0; k < n; k++) {
      const i = (Math.max(current, 0) + k) % n;
      if (ok(i) && labels[i].toLowerCase().startsWith(t)) return i;
    }
    return null;
  }

  /** Whether a key press is a printable character for the type-ahead. */
  static printable(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }): boolean {
    return e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey;
  }
}

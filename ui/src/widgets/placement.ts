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
export function placeBeside(
  trigger: Box,
  size: { width: number; height: number },
  win: { width: number; height: number },
  gap = 4,
  margin = 8,
): Placement {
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

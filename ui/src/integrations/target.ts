// Navigation targets that open something on a row ("{kind}-{id}:{action}"): the row is
// scrolled to the centre and the action opened once per navigation, after the page has
// what it needs to know whether the row offers that action.
import { useEffect, useRef } from 'preact/hooks';
import { useNavigation } from '../app/context';

export function parseActionTarget(target: string | undefined, kind: string): { id: string; action: string } | null {
  if (!target?.startsWith(`${kind}-`)) return null;
  const rest = target.slice(kind.length + 1);
  const colon = rest.indexOf(':');
  if (colon <= 0 || colon === rest.length - 1) return null;
  return { id: rest.slice(0, colon), action: rest.slice(colon + 1) };
}

/** Element of the row that carries `data-target` equal to the given value. */
export function targetRow(value: string): HTMLElement | undefined {
  return [...document.querySelectorAll<HTMLElement>('[data-target]')].find((e) => e.dataset.target === value);
}

/**
 * Calls `open(id, action)` once per navigation to a "{kind}-{id}:{action}" target, as soon
 * as `ready`; `open` answers whether the row offers the action (the row is then centred).
 */
export function useActionTarget(kind: string, ready: boolean, open: (id: string, action: string) => boolean): void {
  const nav = useNavigation();
  const done = useRef<unknown>(undefined);
  useEffect(() => {
    if (!ready || done.current === nav) return;
    const t = parseActionTarget(nav.target, kind);
    if (!t) return;
    done.current = nav;
    if (open(t.id, t.action)) targetRow(`${kind}-${t.id}`)?.scrollIntoView?.({ block: 'center' });
  });
}

/** Puts focus back on a row: its first enabled button, else the row itself. */
export function focusRow(row: HTMLElement | null | undefined): void {
  if (!row) return;
  const button = row.querySelector<HTMLElement>('.row-control button:not([disabled])');
  (button ?? row).focus();
}

/**
 * Puts focus on the row itself, not on one of its buttons: after an action the row's first
 * button may be a destructive one (a fresh connection offers "Remove…" first).
 */
export function focusRowItself(row: HTMLElement | null | undefined): void {
  if (!row) return;
  if (!row.hasAttribute('tabindex')) row.tabIndex = -1;
  row.focus();
}

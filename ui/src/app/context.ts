// What AppShell offers every page: navigation, sheets and the reopen-at-try path.
import { createContext } from 'preact';
import { useContext, useEffect, useRef } from 'preact/hooks';
import type { PageId } from '../nav';

export interface NavigateOptions {
  target?: string;
  returnTo?: PageId;
}

export type SheetName = 'licences' | 'how_to_use' | 'check_pasting' | 'whats_new';

export interface Navigation {
  page: PageId;
  target?: string;
  returnTo?: PageId;
  /** Sets the page, target and return page and moves focus to the page heading. */
  navigate(page: PageId, options?: NavigateOptions): void;
}

export interface ShellActions {
  openSheet(name: SheetName): void;
  /** Shows onboarding again at the practice dictation. */
  reopenTry(): void;
}

export const NavigationContext = createContext<Navigation>({
  page: 'home',
  navigate: () => {},
});

export const ShellContext = createContext<ShellActions>({
  openSheet: () => {},
  reopenTry: () => {},
});

export const useNavigation = () => useContext(NavigationContext);
export const useShell = () => useContext(ShellContext);

/**
 * Brings the page's target into view once the page has drawn it: the element carrying the
 * target as data-target is scrolled to ("nearest" unless told otherwise) and the first
 * enabled input or button of its control area takes focus. Runs once per navigation.
 */
export function useScrollToTarget(ready: boolean, block: ScrollLogicalPosition = 'nearest'): void {
  const nav = useNavigation();
  const done = useRef<unknown>(undefined);
  useEffect(() => {
    if (!ready || !nav.target || done.current === nav) return;
    const el = [...document.querySelectorAll<HTMLElement>('[data-target]')].find((e) => e.dataset.target === nav.target);
    if (!el) return;
    done.current = nav;
    el.scrollIntoView?.({ block });
    const area = el.querySelector('.row-control') ?? el;
    area.querySelector<HTMLElement>('input:not([disabled]), button:not([disabled]), textarea:not([disabled])')?.focus();
  });
}

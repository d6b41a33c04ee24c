// What AppShell offers every page: navigation, sheets and the reopen-at-try path.
import { createContext } from 'preact';
import { useContext } from 'preact/hooks';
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

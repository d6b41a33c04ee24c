// Links out of the application: only https, http and mailto addresses, opened by the
// shell's opener (the web view itself never leaves the application's scheme).
import type { ComponentChildren } from 'preact';

/** Where "Get help" and the support lines write to. */
export const SUPPORT_MAIL = 'mailto:support@dravo.app';

const ALLOWED = new Set(['https:', 'http:', 'mailto:']);

/** The address when it may be opened, else null. */
export function openableUrl(url: string): string | null {
  try {
    const u = new URL(url);
    return ALLOWED.has(u.protocol) ? u.href : null;
  } catch {
    return null;
  }
}

export function ExternalLink({ href, children, class: cls }: { href: string; children: ComponentChildren; class?: string }) {
  const url = openableUrl(href);
  if (!url) return <span class={cls}>{children}</span>;
  // A new-window navigation: the shell refuses it in the view and hands it to the opener.
  return (
    <a class={cls ?? 'external-link'} href={url} target="_blank" rel="noopener noreferrer">
      {children}
    </a>
  );
}

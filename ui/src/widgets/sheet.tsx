// A sheet: a modal panel over the application. Focus stays inside (Tab from the last
// control reaches the first), Escape or a click on the backdrop closes, and focus goes
// back where it was.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { CloseButton } from './basic';

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[inert]'));
}

export function Sheet({
  title,
  onClose,
  children,
  footer,
  wide,
  tall,
}: {
  title: string;
  onClose: () => void;
  children: ComponentChildren;
  footer?: ComponentChildren;
  wide?: boolean;
  /** As tall as the window allows whatever it shows, so changing views does not resize it. */
  tall?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const pressedScrim = useRef(false);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = ref.current && focusables(ref.current)[0];
    (first ?? ref.current)?.focus();
    return () => before?.focus?.();
  }, []);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      onClose();
      return;
    }
    if (e.key !== 'Tab' || !ref.current) return;
    const list = focusables(ref.current);
    if (list.length === 0) return;
    const at = list.indexOf(document.activeElement as HTMLElement);
    if (e.shiftKey && at <= 0) {
      e.preventDefault();
      list[list.length - 1].focus();
    } else if (!e.shiftKey && at === list.length - 1) {
      e.preventDefault();
      list[0].focus();
    }
  };
  return (
    // A click on the backdrop itself (press and release both on it) closes the sheet.
    <div
      class="sheet-scrim"
      onMouseDown={(e) => (pressedScrim.current = e.target === e.currentTarget)}
      onClick={(e) => {
        if (pressedScrim.current && e.target === e.currentTarget) onClose();
        pressedScrim.current = false;
      }}
    >
      <div
        ref={ref}
        class={`sheet${wide ? ' sheet-wide' : ''}${tall ? ' sheet-tall' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        // A control reached by keyboard is scrolled into the body's view.
        onFocusIn={(e) => (e.target as HTMLElement).scrollIntoView?.({ block: 'nearest' })}
      >
        <header class="sheet-head">
          <h2 class="sheet-title">{title}</h2>
          <CloseButton onClick={onClose} />
        </header>
        <div class="sheet-body">{children}</div>
        {footer && <footer class="sheet-foot">{footer}</footer>}
      </div>
    </div>
  );
}

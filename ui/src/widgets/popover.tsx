// A popover: a dialog anchored under its trigger (above when there is no room below).
// It closes on a press outside, on Escape, and when focus leaves for somewhere outside.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

const inMenu = (t: EventTarget | null) => t instanceof Element && !!t.closest('.menu');

export function Popover({
  label,
  trigger,
  children,
  triggerClass = 'btn btn-secondary',
  triggerLabel,
}: {
  label: string;
  /** The trigger button's content. */
  trigger: ComponentChildren;
  children: (close: () => void) => ComponentChildren;
  triggerClass?: string;
  triggerLabel?: string;
}) {
  const anchor = useRef<HTMLSpanElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState(false);
  const [above, setAbove] = useState(false);
  const [arrow, setArrow] = useState(0);
  const close = (focus: boolean) => {
    setOpen(false);
    if (focus) button.current?.focus();
  };

  useLayoutEffect(() => {
    if (!open || !panel.current || !button.current) return;
    const t = button.current.getBoundingClientRect();
    const h = panel.current.offsetHeight;
    setAbove(t.bottom + 8 + h > window.innerHeight && t.top - 8 - h >= 8);
    setArrow(t.width / 2 - 5);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (!(e.target instanceof Node && anchor.current?.contains(e.target)) && !inMenu(e.target)) close(false);
    };
    document.addEventListener('mousedown', onDown, true);
    return () => document.removeEventListener('mousedown', onDown, true);
  }, [open]);

  return (
    <span
      class="popover-anchor"
      ref={anchor}
      onKeyDown={(e) => {
        if (open && e.key === 'Escape' && !e.defaultPrevented) {
          e.preventDefault();
          close(true);
        }
      }}
      onFocusOut={(e) => {
        const next = (e as FocusEvent).relatedTarget;
        if (open && next instanceof Node && !anchor.current?.contains(next) && !inMenu(next)) close(false);
      }}
    >
      <button
        ref={button}
        type="button"
        class={triggerClass}
        aria-expanded={open}
        aria-haspopup="dialog"
        aria-label={triggerLabel}
        onClick={() => setOpen((o) => !o)}
      >
        {trigger}
      </button>
      {open && (
        <div ref={panel} class={`popover ${above ? 'above' : 'below'}`} role="dialog" aria-label={label}>
          <span class="popover-arrow" style={{ left: `${arrow}px` }} />
          {children(() => close(true))}
        </div>
      )}
    </span>
  );
}

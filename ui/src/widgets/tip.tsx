// The info tip: a small "i" button (or a non-interactive mark) that opens a tip with a
// bold title, a sentence with markup and optional examples.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Markup } from '../markup';
import { placeTip } from './placement';

export interface TipContent {
  title: string;
  text: string;
  examples?: string[];
}

type OpenedBy = 'hover' | 'focus' | 'click';

export function InfoTip({ label, tip, presentational }: { label: string; tip: TipContent; presentational?: boolean }) {
  const trigger = useRef<HTMLElement>(null);
  const [openedBy, setOpenedBy] = useState<OpenedBy>();
  const close = () => setOpenedBy(undefined);
  // Listening from before the tip is drawn, so an Escape pressed as it appears closes it.
  useLayoutEffect(() => {
    if (!openedBy) return;
    // Escape closes the tip before other handlers see it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        close();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [openedBy]);
  const handlers = {
    onMouseEnter: () => setOpenedBy((o) => o ?? 'hover'),
    onMouseLeave: () => setOpenedBy((o) => (o === 'hover' ? undefined : o)),
  };
  const body = openedBy && <TipBubble trigger={trigger} tip={tip} />;
  if (presentational) {
    return (
      <span class="info-tip-button" aria-hidden="true" ref={trigger as never} {...handlers}>
        i{body}
      </span>
    );
  }
  return (
    <>
      <button
        type="button"
        class="info-tip-button"
        aria-label={`About ${label}`}
        aria-expanded={!!openedBy}
        ref={trigger as never}
        {...handlers}
        onFocus={() => setOpenedBy((o) => o ?? 'focus')}
        onBlur={close}
        onClick={() => setOpenedBy((o) => (o === 'click' ? undefined : 'click'))}
      >
        i
      </button>
      {body}
    </>
  );
}

function TipBubble({ trigger, tip }: { trigger: { current: HTMLElement | null }; tip: TipContent }): ComponentChildren {
  const ref = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ left: number; top: number; above: boolean; arrow: number }>();
  useLayoutEffect(() => {
    const place = () => {
      const t = trigger.current?.getBoundingClientRect();
      const el = ref.current;
      if (!t || !el) return;
      setAt(placeTip(t, { width: el.offsetWidth, height: el.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }));
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, []);
  return (
    <div
      ref={ref}
      class={`tip ${at?.above ? 'above' : 'below'}`}
      role="tooltip"
      style={at ? { left: `${at.left}px`, top: `${at.top}px` } : { visibility: 'hidden', left: 0, top: 0 }}
    >
      <span class="tip-arrow" style={{ left: `${(at?.arrow ?? 14) - 5}px` }} />
      <strong class="tip-title">{tip.title}</strong>
      <span>
        <Markup text={tip.text} />
      </span>
      {tip.examples && tip.examples.length > 0 && (
        <ul>
          {tip.examples.map((x) => (
            <li key={x}>{x}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

// The tab list of a section with more than one page. Only the selected tab is in the
// tab order; arrows wrap, Home and End go to the ends, and moving selects.
import { useRef } from 'preact/hooks';
import type { PageInfo, PageId } from '../nav';

export function Tabs({
  label,
  pages,
  current,
  recording,
  onSelect,
}: {
  label: string;
  pages: PageInfo[];
  current: PageId;
  recording: boolean;
  onSelect: (page: PageId) => void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const move = (to: number) => {
    const p = pages[(to + pages.length) % pages.length];
    onSelect(p.id);
    // Focus after the render that selects it.
    requestAnimationFrame(() => list.current?.querySelector<HTMLElement>(`[data-page="${p.id}"]`)?.focus());
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const at = pages.findIndex((p) => p.id === current);
    if (e.key === 'ArrowRight') move(at + 1);
    else if (e.key === 'ArrowLeft') move(at - 1);
    else if (e.key === 'Home') move(0);
    else if (e.key === 'End') move(pages.length - 1);
    else return;
    e.preventDefault();
  };
  return (
    <div class="tabs" role="tablist" aria-label={label} ref={list} onKeyDown={onKeyDown}>
      {pages.map((p) => {
        const selected = p.id === current;
        const dot = recording && p.id === 'meetings_recorder';
        return (
          <button
            type="button"
            role="tab"
            key={p.id}
            data-page={p.id}
            class={`tab${selected ? ' selected' : ''}`}
            aria-selected={selected}
            tabIndex={selected ? 0 : -1}
            aria-label={dot ? `${p.tab}, recording` : undefined}
            onClick={() => onSelect(p.id)}
          >
            {dot && <span class="side-dot" aria-hidden="true" />}
            {p.tab}
          </button>
        );
      })}
    </div>
  );
}

// Tells the shell what the overlay draws and which parts take the pointer, so that a
// window on a screen without a compositor can be cut to the pill and everything but
// the "Keep recording" button lets clicks through. Outside the shell nothing is sent.
import { useEffect } from 'preact/hooks';
import type { RefObject } from 'preact';

export interface OverlayShape {
  drawn: [number, number, number, number, number] | null;
  hits: [number, number, number, number][];
  /** The page's height when it was measured: the shell places the page from the window's bottom edge. */
  viewHeight: number;
}

type ShapeHandler = { postMessage(shape: OverlayShape): void };

function handler(): ShapeHandler | undefined {
  return (window as unknown as { webkit?: { messageHandlers?: { dravoShape?: ShapeHandler } } }).webkit?.messageHandlers?.dravoShape;
}

/** Whether the shell gives this window no alpha, so that it must draw without translucency. */
export const opaqueWindow = () => (window as unknown as { __DRAVO_OPAQUE__?: boolean }).__DRAVO_OPAQUE__ === true;

/** The element's layout box in window pixels (transforms of the entry animation left out). */
function box(el: HTMLElement): [number, number, number, number] {
  let x = 0;
  let y = 0;
  for (let e: HTMLElement | null = el; e; ) {
    x += e.offsetLeft;
    y += e.offsetTop;
    e = e.offsetParent as HTMLElement | null;
    // Offsets count from the parent's padding edge: add its border.
    if (e) {
      x += e.clientLeft;
      y += e.clientTop;
    }
  }
  return [x, y, el.offsetWidth, el.offsetHeight];
}

export function shapeOf(bar: HTMLElement | null, hits: (HTMLElement | null)[]): OverlayShape {
  const viewHeight = window.innerHeight;
  if (!bar) return { drawn: null, hits: [], viewHeight };
  const radius = Math.min(parseFloat(getComputedStyle(bar).borderTopLeftRadius) || 0, bar.offsetHeight / 2);
  return { drawn: [...box(bar), radius], hits: hits.filter((h): h is HTMLElement => !!h).map(box), viewHeight };
}

/** Sends the shape whenever the bar appears, goes, or changes size. */
export function useShapeReport(bar: RefObject<HTMLElement | null>, hit: RefObject<HTMLElement | null>, key: unknown): void {
  useEffect(() => {
    const h = handler();
    if (!h) return;
    let last = '';
    const send = () => {
      const shape = shapeOf(bar.current, [hit.current]);
      // The height alone changing moves nothing: a bar's box moves with it, and no bar stays none.
      const text = JSON.stringify([shape.drawn, shape.hits]);
      if (text === last) return;
      last = text;
      h.postMessage(shape);
    };
    send();
    const observer = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(send);
    if (bar.current) observer?.observe(bar.current);
    if (hit.current) observer?.observe(hit.current);
    window.addEventListener('resize', send);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', send);
    };
  }, [key]);
  // Nothing drawn once the bar is gone.
  useEffect(() => () => handler()?.postMessage({ drawn: null, hits: [], viewHeight: window.innerHeight }), []);
}

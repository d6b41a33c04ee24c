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

/**
 * The element's layout box in window pixels, to layout's own 1/64 px: what it covers once the
 * bar's entry animation (a translation and a scale about the bar's transform origin) is over.
 * Nothing above the bar is transformed. The shell rounds the box outwards to whole pixels, so
 * the part that takes the pointer covers every pixel of the button.
 */
function box(el: HTMLElement, bar: HTMLElement): [number, number, number, number] {
  const style = getComputedStyle(bar);
  const m = style.transform === 'none' ? new DOMMatrix() : new DOMMatrix(style.transform);
  const [ox, oy] = style.transformOrigin.split(' ').map(parseFloat);
  const b = bar.getBoundingClientRect();
  // Where the origin is drawn, and where it lies in the layout: every point keeps its scaled distance from it.
  const drawnX = b.left + m.a * ox;
  const drawnY = b.top + m.d * oy;
  const r = el.getBoundingClientRect();
  const unit = (v: number) => Math.round(v * 64) / 64;
  return [unit(drawnX - m.e + (r.left - drawnX) / m.a), unit(drawnY - m.f + (r.top - drawnY) / m.d), unit(r.width / m.a), unit(r.height / m.d)];
}

export function shapeOf(bar: HTMLElement | null, hits: (HTMLElement | null)[]): OverlayShape {
  const viewHeight = window.innerHeight;
  if (!bar) return { drawn: null, hits: [], viewHeight };
  const drawn = box(bar, bar);
  const radius = Math.min(parseFloat(getComputedStyle(bar).borderTopLeftRadius) || 0, drawn[3] / 2);
  return { drawn: [...drawn, radius], hits: hits.filter((h): h is HTMLElement => !!h).map((h) => box(h, bar)), viewHeight };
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

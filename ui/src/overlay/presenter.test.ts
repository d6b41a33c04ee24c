import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DictationState } from '../types';
import { Presenter } from './presenter';

interface Rig {
  p: Presenter;
  asks: { resolve(v: boolean): void; reject(e: unknown): void }[];
}

function rig(): Rig {
  const asks: Rig['asks'] = [];
  const p = new Presenter(
    () =>
      new Promise<boolean>((resolve, reject) => {
        asks.push({ resolve, reject });
      }),
    () => {},
  );
  return { p, asks };
}

const rec = (startedAtMs: number, extra: Partial<DictationState> = {}): DictationState => ({
  stage: 'recording',
  startedAtMs,
  trigger: 'hold',
  ...extra,
});

describe('capture bar presentation', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('draws a recording only after the transparency reply, with the latest payload', async () => {
    const { p, asks } = rig();
    p.handle(rec(1));
    p.handle({ stage: 'transcribing', startedAtMs: 1 });
    expect(p.shown).toBeUndefined();
    asks[0].resolve(false);
    await vi.runAllTicks();
    await Promise.resolve();
    expect(p.shown?.stage).toBe('transcribing');
    expect(p.reduceTransparency).toBe(false);
  });

  it('takes a failed transparency call as reduced transparency', async () => {
    const { p, asks } = rig();
    p.handle(rec(1));
    asks[0].reject('no');
    await vi.advanceTimersByTimeAsync(0);
    expect(p.shown?.stage).toBe('recording');
    expect(p.reduceTransparency).toBe(true);
  });

  it('does not restart for a second recording payload with the same start', async () => {
    const { p, asks } = rig();
    p.handle(rec(1));
    asks[0].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    p.handle(rec(1, { noSound: { reason: 'silence', deadlineMs: 9, epoch: 2, canClick: false } }));
    expect(asks.length).toBe(1);
    expect(p.shown?.noSound?.epoch).toBe(2);
  });

  it('drops a transparency reply that belongs to an earlier recording', async () => {
    const { p, asks } = rig();
    p.handle(rec(1));
    p.handle(rec(2));
    asks[1].resolve(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.shown?.startedAtMs).toBe(2);
    asks[0].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.reduceTransparency).toBe(false);
    expect(p.shown?.startedAtMs).toBe(2);
  });

  it.each([
    { end: 'delivered', hold: 0 },
    { end: 'on_clipboard', hold: 600 },
    { end: 'failed', hold: 600 },
    { end: 'no_speech', hold: 600 },
  ] as const)('leaves $end after $hold ms and a 220 ms exit', async ({ end, hold }) => {
    const { p, asks } = rig();
    p.handle(rec(1));
    asks[0].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    p.handle({ stage: end });
    p.handle({ stage: 'idle' });
    expect(p.shown?.stage).toBe(end);
    if (hold > 0) {
      await vi.advanceTimersByTimeAsync(hold - 1);
      expect(p.visibility).toBe('visible');
      await vi.advanceTimersByTimeAsync(1);
    } else await vi.advanceTimersByTimeAsync(0);
    expect(p.visibility).toBe('exiting');
    await vi.advanceTimersByTimeAsync(219);
    expect(p.shown?.stage).toBe(end);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.shown).toBeUndefined();
  });

  it('draws a new recording that starts during the exit visible again', async () => {
    const { p, asks } = rig();
    p.handle(rec(1));
    asks[0].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    p.handle({ stage: 'delivered' });
    p.handle({ stage: 'idle' });
    await vi.advanceTimersByTimeAsync(100);
    expect(p.visibility).toBe('exiting');
    p.handle(rec(5));
    asks[1].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.visibility).toBe('visible');
    await vi.advanceTimersByTimeAsync(500);
    expect(p.shown?.startedAtMs).toBe(5);
  });

  it('cancels the end-state hold when a new payload arrives', async () => {
    const { p, asks } = rig();
    p.handle(rec(1));
    asks[0].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    p.handle({ stage: 'on_clipboard' });
    p.handle({ stage: 'idle' });
    await vi.advanceTimersByTimeAsync(300);
    p.handle(rec(7));
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.visibility).toBe('visible');
    expect(p.shown?.stage).toBe('on_clipboard');
    asks[1].resolve(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.shown?.startedAtMs).toBe(7);
  });
});

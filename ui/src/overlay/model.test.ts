import { describe, expect, it } from 'vitest';
import {
  BAR_MIN_SCALE,
  barEnvelope,
  barScale,
  barShape,
  elapsedClock,
  meetingElapsedMs,
  haloOpacity,
  holdBeforeExit,
  levelValue,
  litSegments,
  stageLook,
  stoppingIn,
} from './model';

describe('level', () => {
  it.each([
    [{ rmsDbfs: -8, peakDbfs: -3, isSilent: false }, 1],
    [{ rmsDbfs: -2, peakDbfs: 0, isSilent: false }, 1],
    [{ rmsDbfs: -50, peakDbfs: -40, isSilent: false }, 0],
    [{ rmsDbfs: -70, peakDbfs: -60, isSilent: false }, 0],
    [{ rmsDbfs: -29, peakDbfs: -20, isSilent: false }, 0.5],
    [{ rmsDbfs: -8, peakDbfs: -3, isSilent: true }, 0],
    [{ rmsDbfs: -8, peakDbfs: -3 }, 0],
    [undefined, 0],
  ])('%j maps to %d', (tick, v) => expect(levelValue(tick)).toBeCloseTo(v, 10));

  it('gives full scale at -8 dBFS and the minimum at -50 dBFS, for every bar', () => {
    for (let i = 0; i < 12; i++) {
      const shape = barShape(i, 12);
      expect(barScale(levelValue({ rmsDbfs: -50, peakDbfs: 0, isSilent: false }), shape)).toBe(BAR_MIN_SCALE);
      expect(barScale(1, shape)).toBeCloseTo(BAR_MIN_SCALE + (1 - BAR_MIN_SCALE) * shape, 10);
    }
    expect(barScale(1, 1)).toBe(1);
  });

  it('shapes 12 bars with the centre two tallest and the ends 35 % lower', () => {
    const envelope = Array.from({ length: 12 }, (_, i) => barEnvelope(i, 12));
    const top = Math.max(...envelope);
    expect(envelope.filter((e) => e === top).length).toBe(2);
    expect(envelope[5]).toBe(top);
    expect(envelope[6]).toBe(top);
    expect(envelope[0]).toBeCloseTo(0.65, 10);
    expect(envelope[11]).toBeCloseTo(0.65, 10);
    expect(barShape(0, 1)).toBe(1);
    // The per-bar variation is fixed: the same on every draw.
    expect(barShape(3, 12)).toBe(barShape(3, 12));
  });

  it.each([
    [undefined, [false, false, false]],
    [{ rmsDbfs: -45, peakDbfs: -30, isSilent: false }, [true, false, false]],
    [{ rmsDbfs: -15, peakDbfs: -3, isSilent: false }, [true, true, true]],
    [{ rmsDbfs: -10, peakDbfs: -3, isSilent: true }, [false, false, false]],
  ])('reduced-motion squares for %j are %j', (tick, lit) => expect(litSegments(tick)).toEqual(lit));

  it('breathes the halo between 0.2 and 0.55', () => {
    expect(haloOpacity(0, true)).toBe(0.2);
    expect(haloOpacity(1, true)).toBeCloseTo(0.55, 10);
    expect(haloOpacity(1, false)).toBe(0.2);
  });
});

describe('texts and clock', () => {
  it.each([
    [{ stage: 'recording', startedAtMs: 1_000 }, 'Recording', true],
    [{ stage: 'failed', rawKept: true }, 'Failed · text saved', false],
    [{ stage: 'failed', rawKept: false }, 'Failed', false],
    [{ stage: 'on_clipboard' }, 'On clipboard', false],
    [{ stage: 'delivered' }, null, false],
    [{ stage: 'meeting', startedAtMs: 1_000 }, 'Meeting recording', true],
  ] as const)('%j is labelled %s', (state, label, clock) => {
    const look = stageLook(state);
    expect(look.label).toBe(label);
    expect(look.clock).toBe(clock);
  });

  it('draws glyphs for the end states', () => {
    expect(stageLook({ stage: 'failed', rawKept: true }).glyph).toBe('cross');
    expect(stageLook({ stage: 'on_clipboard' }).glyph).toBe('check');
    expect(stageLook({ stage: 'no_speech' }).glyph).toBe('dash');
  });

  it.each([
    [{ stage: 'recording', startedAtMs: 10_000 }, 10_000 + 65_999, '1:05'],
    [{ stage: 'transcribing', startedAtMs: 10_000 }, 9_000, '0:00'],
    [{ stage: 'cleaning', startedAtMs: 0 }, 3_600_000, '60:00'],
    [{ stage: 'meeting', startedAtMs: 0 }, 90_000, '1:30'],
    [{ stage: 'meeting' }, 90_000, '0:00'],
  ] as const)('elapsed of %j at %d is %s', (state, now, text) => expect(elapsedClock(state, now)).toBe(text));

  it.each([
    [10_000, 20_000, 'Stopping in 0s'],
    [10_000, 10_000, 'Stopping in 0s'],
    [10_001, 10_000, 'Stopping in 1s'],
    [15_000, 10_000, 'Stopping in 5s'],
  ])('deadline %d at %d reads %s', (deadline, now, text) => expect(stoppingIn(deadline, now)).toBe(text));

  it('holds only the end states before the exit', () => {
    expect(['on_clipboard', 'failed', 'no_speech', 'delivered', 'recording'].map((s) => holdBeforeExit(s as never))).toEqual([600, 600, 600, 0, 0]);
  });
});

describe('the meeting bar follows the meeting', () => {
  const at = (phase: 'recording' | 'paused', elapsedMs: number, anchoredAt: number) => ({ phase, elapsedMs, anchoredAt });
  it.each([
    ['recording counts on from the reported time', at('recording', 29_000, 100_000), 114_500, '0:43'],
    ['paused stays at the reported time', at('paused', 29_000, 100_000), 114_500, '0:29'],
    ['a clock that reads before the report adds nothing', at('recording', 29_000, 100_000), 99_000, '0:29'],
  ] as const)('%s', (_, meeting, now, text) => {
    // The meeting's start is long before: the bar shows the meeting's own elapsed time.
    expect(elapsedClock({ stage: 'meeting', startedAtMs: 0 }, now, meeting)).toBe(text);
  });

  it('a paused meeting reads Paused, a recording one Meeting recording', () => {
    expect(stageLook({ stage: 'meeting', startedAtMs: 0 }, 'paused')).toMatchObject({ label: 'Paused', clock: true });
    expect(stageLook({ stage: 'meeting', startedAtMs: 0 }, 'recording').label).toBe('Meeting recording');
    expect(meetingElapsedMs(at('paused', 5_000, 0), 60_000)).toBe(5_000);
  });
});

import { describe, expect, it } from 'vitest';
import {
  canForget,
  cutName,
  holdVerdict,
  meterPosition,
  numbers,
  peakHold,
  rowState,
  SILENCE_HOLD_MS,
  trackVerdict,
  type DeviceRow,
  type HeldVerdict,
} from './devices_model';

const row = (key: string, over: Partial<DeviceRow> = {}): DeviceRow => ({
  key,
  name: key,
  transport: 'usb',
  connected: true,
  inUse: false,
  isNew: false,
  rank: null,
  ...over,
});

describe('order list', () => {
  const saved = [row('usb', { rank: 1 }), row('system_default', { rank: 2 }), row('bt', { rank: null })];
  it.each([
    ['the saved order shows the ranks', saved, [1, 2, null]],
    ['a changed order numbers rows down to System default', [saved[2], saved[0], saved[1]], [1, 2, 3]],
    ['rows under System default get no number', [saved[1], saved[0], saved[2]], [1, null, null]],
  ])('%s', (_n, shown, expected) => {
    expect(numbers(shown, saved)).toEqual(expected);
  });

  it.each([
    [row('a', { connected: true }), false],
    [row('system_default', { connected: false }), false],
    [row('a', { connected: false }), true],
  ])('forget allowed for %o: %s', (r, ok) => {
    expect(canForget(r)).toBe(ok);
  });

  it.each([
    [row('a'), 'rec', 'Use now'],
    [row('a', { inUse: true }), null, 'In use'],
    [row('a', { inUse: true }), 'a', 'Recording'],
    [row('a', { isNew: true }), null, 'New'],
    [row('a', { connected: false, isNew: true }), null, 'Not connected'],
  ] as const)('state of %o kept %s: %s', (r, kept, text) => {
    expect(rowState(r, kept).text).toBe(text);
  });

  it('cuts long names to 49 characters and an ellipsis', () => {
    expect(cutName(`${'x'.repeat(48)} yyyy`)).toBe(`${'x'.repeat(48)}…`);
    expect(cutName('x'.repeat(50))).toBe('x'.repeat(50));
  });
});

describe('meter', () => {
  it.each([
    [-90, 0],
    [-70, 0],
    [-35, 50],
    [0, 100],
    [6, 100],
  ])('%i dBFS sits at %i %%', (db, pos) => {
    expect(meterPosition(db)).toBe(pos);
  });

  it('holds the peak and lets an unrefreshed mark fall back over five seconds', () => {
    // A rise is taken at once; the microphone test falls 2 % per 100 ms reading, meeting tracks 0.8 % per 40 ms.
    expect(peakHold(30, 80, 100)).toBe(80);
    expect(peakHold(80, 10, 100)).toBe(78);
    expect(peakHold(80, 79.5, 100)).toBe(79.5);
    expect(peakHold(80, 0, 40)).toBeCloseTo(79.2);
    let mark = 100;
    for (let i = 0; i < 5000 / 100; i++) mark = peakHold(mark, 0, 100);
    expect(mark).toBeCloseTo(0);
    mark = 100;
    for (let i = 0; i < 5000 / 40; i++) mark = peakHold(mark, 0, 40);
    expect(mark).toBeCloseTo(0);
  });
});

describe('meeting track verdict', () => {
  const r = (state: string, heard: boolean) => ({ active: true, state: state as never, heard, peakDbfs: -20, rmsDbfs: -30 });
  it.each([
    ['microphone', r('silent', false), 'No sound is reaching Dravo', true],
    ['microphone', r('silent', true), 'Sounds good', false],
    ['microphone', r('quiet', true), 'Sounds good', false],
    ['loopback', r('silent', false), 'Nothing is playing', true],
    ['loopback', r('silent', true), 'Nothing is playing', true],
    ['loopback', r('quiet', true), 'Sounds good', false],
    ['loopback', r('loud', true), 'Loud', true],
    ['microphone', { ...r('good', false), active: false }, 'Not listening', false],
    ['microphone', undefined, 'Listening…', false],
  ] as const)('%s %o reads %s', (track, reading, text, warn) => {
    const v = trackVerdict(track, reading);
    expect([v.text, v.warn]).toEqual([text, warn]);
    if (v.text === 'Nothing is playing') expect(v.fill).toBe(0);
  });
});

describe('a track verdict held through short silences', () => {
  const reading = (state: string) => ({ active: true, state: state as never, heard: false, peakDbfs: -12, rmsDbfs: -20 });
  const run = (steps: [number, string][]) => {
    let held: HeldVerdict | undefined;
    return steps.map(([at, state]) => {
      held = holdVerdict(held, trackVerdict('loopback', reading(state)), at);
      return [held.verdict.text, held.verdict.fill > 0];
    });
  };
  it('a gap between two notes keeps the note: caption and fill together', () => {
    expect(
      run([
        [0, 'good'],
        [40, 'silent'],
        [280, 'silent'],
        [320, 'good'],
      ]),
    ).toEqual([
      ['Sounds good', true],
      ['Sounds good', true],
      ['Sounds good', true],
      ['Sounds good', true],
    ]);
  });
  it('silence as long as the hold empties the bar and says so', () => {
    expect(
      run([
        [0, 'good'],
        [40, 'silent'],
        [40 + SILENCE_HOLD_MS - 1, 'silent'],
        [40 + SILENCE_HOLD_MS, 'silent'],
      ]),
    ).toEqual([
      ['Sounds good', true],
      ['Sounds good', true],
      ['Sounds good', true],
      ['Nothing is playing', false],
    ]);
  });
  it('silence from the start, and after a stop, is shown at once', () => {
    expect(run([[0, 'silent']])).toEqual([['Nothing is playing', false]]);
    let held = holdVerdict(undefined, trackVerdict('loopback', reading('good')), 0);
    held = holdVerdict(held, trackVerdict('loopback', { ...reading('silent'), active: false }), 40);
    expect(held.verdict.text).toBe('Not listening');
  });
});

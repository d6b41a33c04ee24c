import { describe, expect, it } from 'vitest';
import {
  captureShortcut,
  clockDuration,
  clockTime,
  cost,
  count,
  countdown,
  countedNoun,
  duration,
  freedSize,
  holdKeyChoices,
  level,
  modelSize,
  relativeDay,
  seconds,
  shortDate,
  shortcutCaps,
  timeOfDay,
  NEEDS_MODIFIER,
} from './format';

describe('durations and counts', () => {
  it.each([
    [0, '0 s'],
    [-5, '0 s'],
    [1, '0 s'],
    [5_400, '5 s'],
    [59_999, '59 s'],
    [60_000, '1 min'],
    [89_999, '1 min'],
    [90_000, '2 min'],
    [3_600_000, '1 h'],
    [3_900_000, '1 h 5 min'],
    [7_170_000, '2 h'],
  ])('duration of %d ms is %s', (ms, text) => expect(duration(ms)).toBe(text));

  it.each([
    [0, '00:00'],
    [247_999, '04:07'],
    [3_723_000, '1:02:03'],
  ])('clock duration of %d ms is %s', (ms, text) => expect(clockDuration(ms)).toBe(text));

  it.each([
    [-1000, '0:00'],
    [246_001, '4:07'],
    [3_599_000, '59:59'],
    [3_600_000, '1 h 0 min'],
    [5_400_000, '1 h 30 min'],
  ])('countdown of %d ms is %s', (ms, text) => expect(countdown(ms)).toBe(text));

  it.each([
    [0.004, '<$0.01'],
    [0, '$0.00'],
    [0.005, '$0.01'],
    [0.12, '$0.12'],
    [12.5, '$12.50'],
  ])('cost %d is %s', (dollars, text) => expect(cost(dollars)).toBe(text));

  it.each([
    [2_500_000_000, '2.50 GB'],
    [1_000_000_000, '1.00 GB'],
    [999_999_999, '1000 MB'],
    [1_000_000, '1 MB'],
    [400, '1 KB'],
    [0, '1 KB'],
    [12_600, '13 KB'],
  ])('freed size of %d bytes is %s', (bytes, text) => expect(freedSize(bytes)).toBe(text));

  it('writes sizes, seconds, levels and counted nouns', () => {
    expect(modelSize(1_930_000_000)).toBe('1.9 GB');
    expect(seconds(1_440)).toBe('1.4 s');
    expect(level(-23.44)).toBe('-23.4');
    expect(count(12_408)).toBe('12,408');
    expect([countedNoun(1, 'dictation'), countedNoun(3, 'meeting'), countedNoun(0, 'word')]).toEqual(['1 dictation', '3 meetings', '0 words']);
  });
});

describe('dates', () => {
  const now = new Date(2026, 11, 17, 15, 30);
  it.each([
    [new Date(2026, 11, 17, 9, 41), 'Today'],
    [new Date(2026, 11, 16, 23, 59), 'Yesterday'],
    [new Date(2026, 2, 3, 12, 0), '3 Mar'],
    [new Date(2025, 2, 3, 12, 0), '3 Mar 2025'],
    [new Date(2027, 0, 1, 0, 0), '1 Jan 2027'],
  ])('relative day of %s is %s', (d, text) => expect(relativeDay(d, now)).toBe(text));

  it.each([
    [new Date(2026, 11, 15, 4, 59), 'Early Tuesday'],
    [new Date(2026, 11, 15, 5, 0), 'Tuesday morning'],
    [new Date(2026, 11, 15, 12, 0), 'Tuesday afternoon'],
    [new Date(2026, 11, 15, 17, 0), 'Tuesday evening'],
  ])('time of day of %s is %s', (d, text) => expect(timeOfDay(d)).toBe(text));

  it('writes clock times with two digits and short dates without a reference with the year', () => {
    expect(clockTime(new Date(2026, 0, 1, 9, 5))).toBe('09:05');
    expect(shortDate(new Date(2026, 2, 3))).toBe('3 Mar 2026');
  });
});

describe('shortcuts', () => {
  it.each([
    ['ctrl+alt+Digit5', ['Ctrl', 'Alt', '5']],
    ['cmd+shift+KeyK', ['Shift', 'Super', 'K']],
    ['Super+Control+KeyD', ['Ctrl', 'Super', 'D']],
    ['option+F5', ['Alt', 'F5']],
    ['Win+Meta+Space', ['Super', 'Space']],
    ['Control+KeyDD', ['Ctrl', 'KeyDD']],
  ])('%s shows the caps %j', (shortcut, caps) => expect(shortcutCaps(shortcut)).toEqual(caps));

  const press = (code: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>> = {}) =>
    captureShortcut({ code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });

  it.each([
    ['ControlLeft', { ctrlKey: true }, { kind: 'ignore' }],
    ['ShiftRight', { shiftKey: true }, { kind: 'ignore' }],
    ['MetaLeft', { metaKey: true }, { kind: 'ignore' }],
    ['Escape', {}, { kind: 'cancel' }],
    ['KeyD', { ctrlKey: true, altKey: true }, { kind: 'shortcut', shortcut: 'Control+Alt+KeyD' }],
    ['Digit5', { metaKey: true, shiftKey: true }, { kind: 'shortcut', shortcut: 'Shift+Super+Digit5' }],
    ['F5', {}, { kind: 'shortcut', shortcut: 'F5' }],
    ['F12', { shiftKey: true }, { kind: 'shortcut', shortcut: 'Shift+F12' }],
    ['KeyD', {}, { kind: 'refused', message: NEEDS_MODIFIER }],
    ['KeyD', { shiftKey: true }, { kind: 'refused', message: NEEDS_MODIFIER }],
    ['F13', {}, { kind: 'refused', message: NEEDS_MODIFIER }],
    ['Space', {}, { kind: 'refused', message: NEEDS_MODIFIER }],
  ] as const)('capturing %s with %j gives %j', (code, mods, result) => expect(press(code, mods)).toEqual(result));

  it('offers Fn only when it is the stored hold key', () => {
    expect(holdKeyChoices(null).map((c) => c.label)).toEqual(['Off', 'Right Ctrl', 'Right Alt', 'Numpad Enter']);
    expect(holdKeyChoices('fn').map((c) => c.value)).toEqual([null, 'fn', 'right_ctrl', 'right_alt', 'numpad_enter']);
  });
});

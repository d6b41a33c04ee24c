import { describe, expect, it } from 'vitest';
import { calendarsSummary, todayRowLabel } from './format';

describe('calendar texts', () => {
  const cal = (name: string, selected: boolean) => ({ id: name.toLowerCase(), name, selected });
  it.each([
    ['one of two chosen', [cal('Work', true), cal('Home', false)], 'Work'],
    ['none chosen', [cal('Work', false), cal('Home', false)], 'No calendars'],
    ['both chosen', [cal('Work', true), cal('Home', true)], '2 calendars'],
  ])('the calendars summary with %s', (_name, calendars, expected) => {
    expect(calendarsSummary(calendars)).toBe(expected);
  });

  it('a today row without a meta line reads without an empty part', () => {
    const m = { choiceId: 'google/1/a', start: '09:05', title: 'Weekly sync', meta: '', recurring: false };
    expect(todayRowLabel(m, true)).toBe('Weekly sync, 09:05, Scheduled');
    expect(todayRowLabel({ ...m, meta: 'In 5 min · 3 people' }, false)).toBe('Weekly sync, 09:05, In 5 min · 3 people');
  });
});

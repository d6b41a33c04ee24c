import { describe, expect, it } from 'vitest';
import { dayNumber, gridStart, heatLevels, nextMilestone, railNotches, visibility, weekWord, type UsageSummary } from './home_model';

describe('milestones', () => {
  it.each([
    [0, 1_000],
    [999, 1_000],
    [1_000, 10_000],
    [499_999, 500_000],
    [1_000_000, 2_000_000],
    [3_400_000, 4_000_000],
  ])('%i words: next %i', (words, next) => {
    expect(nextMilestone(words)).toBe(next);
  });

  it('labels notches at least 0.07 apart, none after 0.86 or before 0.03', () => {
    // 60,000 of 100,000: 1k (0.01) dropped, 10k, 25k, 50k kept.
    expect(railNotches(60_000).map((n) => n.label)).toEqual(['10k', '25k', '50k']);
    // 2.5M of 3M: 100k is the first past 0.03; 250k lies only 0.05 after it.
    expect(railNotches(2_500_000).map((n) => n.label)).toEqual(['100k', '500k', '1M', '2M']);
    // 900k of 1M: 25k at 0.025 is dropped; 100k lies only 0.05 after 50k.
    expect(railNotches(900_000).map((n) => n.label)).toEqual(['50k', '250k', '500k']);
  });
});

describe('week word', () => {
  it.each([
    [22, 20, 'steady'],
    [23, 20, 'busy'],
    [16, 20, 'quieter'],
    [17, 20, 'steady'],
    [1, 0, 'busy'],
    [0, 0, 'steady'],
  ] as const)('%i against %i is %s', (now, before, word) => {
    expect(weekWord(now, before)).toBe(word);
  });
});

describe('statistics visibility', () => {
  const s = (over: Partial<UsageSummary>) =>
    ({ counting: true, countedSinceUnixMs: 1, countedAFullDay: true, lifetime: { words: 0, dictations: 0, meetings: 0 }, ...over }) as UsageSummary;
  it.each([
    ['hidden by the setting', false, s({}), 'hidden'],
    ['no summary', true, undefined, 'hidden'],
    ['not counting', true, s({ counting: false }), 'not_counting'],
    ['no start, no meetings', true, s({ countedSinceUnixMs: null }), 'waiting'],
    ['no start, a meeting', true, s({ countedSinceUnixMs: null, lifetime: { words: 0, dictations: 0, meetings: 1 } }), 'full'],
    ['a full day counted', true, s({}), 'full'],
    ['counted since today', true, s({ countedAFullDay: false }), 'since'],
  ] as const)('%s', (_n, visible, summary, expected) => {
    expect(visibility(visible, summary)).toBe(expected);
  });
});

describe('heat map', () => {
  it('starts on a Monday 25 weeks before the week of today', () => {
    const wed = dayNumber(new Date(2026, 11, 16, 15).getTime());
    const start = gridStart(wed);
    expect(new Date(start * 86_400_000).getUTCDay()).toBe(1);
    expect(wed - start).toBe(175 + 2);
  });

  it('levels by the quartiles of the days with words; the most is 4', () => {
    expect(heatLevels([0, 1, 2, 3, 4, 5, 6, 7, 100])).toEqual([0, 1, 1, 2, 2, 3, 3, 4, 4]);
  });
});

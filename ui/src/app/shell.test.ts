import { describe, expect, it } from 'vitest';
import { fullName, isPageId, landingPage, PAGE_IDS, shortName } from '../nav';
import type { AttentionItem, MeetingPhase, SettingsSnapshot } from '../types';
import { computeBanners, dismissKey } from './banners';
import { elapsedInWords, liveClock } from './LiveCard';

describe('page names', () => {
  it.each([
    ['home', 'Home', 'Home'],
    ['dictation_settings', 'Dictation › Settings', 'Dictation'],
    ['meetings_settings', 'Meetings › Settings', 'Meetings'],
    ['settings_about', 'About', 'About'],
    ['meetings_recorder', 'Recorder', 'Recorder'],
  ] as const)('%s is named %s, short %s', (id, full, short) => {
    expect(fullName(id)).toBe(full);
    expect(shortName(id)).toBe(short);
  });

  it('knows exactly the fourteen pages and the sections land on their first', () => {
    expect(PAGE_IDS).toHaveLength(14);
    expect([isPageId('settings_models'), isPageId('Settings_models'), isPageId('settings'), isPageId(3)]).toEqual([true, false, false, false]);
    expect(['home', 'dictation', 'meetings', 'settings'].map((s) => landingPage(s as never))).toEqual([
      'home',
      'dictation_history',
      'meetings_recorder',
      'settings_general',
    ]);
  });
});

describe('banner strip', () => {
  const settings = (extra: Partial<SettingsSnapshot>) => ({ configWarning: null, historyStoreWarning: null, ...extra }) as SettingsSnapshot;
  const hold: AttentionItem = {
    kind: 'hold_key_inactive',
    sentence: 'Your hold key is not working.',
    short: 'Hold key',
    action: 'Fix it',
    actionKind: 'navigate',
    page: 'dictation_settings',
    target: 'hold',
    notice: true,
  };
  const meeting = { live: true, phase: 'recording', banner: 'Recording in a quiet room.' } as MeetingPhase;
  const ids = (page: string, extra: object = {}, dismissed = new Set<string>()) =>
    computeBanners({ page: page as never, ...extra }, dismissed).map((b) => b.id);

  it.each([
    ['home', { settings: settings({ configWarning: 'reset' }) }, []],
    ['dictation_words', { settings: settings({ configWarning: 'reset' }) }, ['config-warning']],
    ['settings_general', { attention: [hold] }, ['hold-key-inactive']],
    ['settings_devices', { attention: [hold] }, []],
    ['dictation_history', { settings: settings({ historyStoreWarning: 'broken' }) }, ['history-store']],
    ['dictation_words', { settings: settings({ historyStoreWarning: 'broken' }) }, []],
    ['meetings_past', { meeting }, ['recorder']],
    ['meetings_recorder', { meeting }, []],
    ['meetings_past', { meeting, startRefusalShown: true }, []],
    ['home', { meeting }, []],
    [
      'dictation_history',
      { settingsError: 'bad file', settings: settings({ configWarning: 'reset', historyStoreWarning: 'broken' }), attention: [hold] },
      ['settings-load', 'config-warning', 'hold-key-inactive', 'history-store'],
    ],
  ])('on %s with %j shows %j', (page, facts, want) => expect(ids(page, facts)).toEqual(want));

  it('forgets a dismissal when the text changes', () => {
    const first = computeBanners({ page: 'home', settingsError: 'one' }, new Set())[0];
    const dismissed = new Set([dismissKey(first)]);
    expect(computeBanners({ page: 'home', settingsError: 'one' }, dismissed)).toEqual([]);
    expect(computeBanners({ page: 'home', settingsError: 'two' }, dismissed)[0].text).toBe('Could not load settings: two');
  });
});

describe('live card', () => {
  it.each([
    [0, '00:00', 'under a minute'],
    [59_999, '00:59', 'under a minute'],
    [60_000, '01:00', '1 minute'],
    [754_000, '12:34', '12 minutes'],
    [3_723_000, '1:02:03', '62 minutes'],
  ])('%d ms reads %s, %s', (ms, clock, words) => {
    expect(liveClock(ms)).toBe(clock);
    expect(elapsedInWords(ms)).toBe(words);
  });
});

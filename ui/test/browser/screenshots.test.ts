// Pictures of the screens for people to look at (light and dark, 1180 × 760), written
// to the screenshot folder. Each also fails on console errors and policy violations.
import { describe, it } from 'vitest';
import { appScenario, fixture, open, session } from './harness';

const s = session();

describe.each([
  { scheme: 'light', dark: false },
  { scheme: 'dark', dark: true },
])('shell, $scheme', ({ scheme, dark }) => {
  it('home with an update, a recording meeting and a banner', async () => {
    const settings = fixture<Record<string, unknown>>('settings.json');
    const o = await open(s.browser, s.served, {
      dark,
      scenario: appScenario({
        get_updater_check_status: { value: fixture('updater-available.json') },
        get_settings: { value: { ...settings, historyStoreWarning: 'The history store could not be opened: permission denied.' } },
      }),
    });
    await o.emit('meeting-phase', fixture('meeting-recording.json'));
    await o.page.getByRole('button', { name: 'Dictation', exact: true }).click();
    await o.page.locator('.banner').waitFor();
    await o.page.mouse.move(600, 600);
    await o.shot(`shell-history-${scheme}`);
    await o.done();
  });
});

describe('shell at the window minimum', () => {
  it('1000 × 640 on the recorder with its head note', async () => {
    const o = await open(s.browser, s.served, { width: 1000, height: 640, scenario: appScenario() });
    await o.emit('app-navigate', 'meetings_recorder');
    await o.page.getByText('in any app.').waitFor();
    await o.shot('shell-minimum-recorder');
    await o.done();
  });
});

describe('capture bar', () => {
  const wallpaper = 'html[data-window=overlay]{background:linear-gradient(135deg,#5b6b7f 0%,#8c7a66 55%,#c9a77a 100%) !important}';
  const states: { name: string; reducedMotion?: boolean; events: [string, unknown][] }[] = [
    {
      name: 'recording',
      events: [
        ['dictation-state', { stage: 'recording', startedAtMs: -14_000, trigger: 'hold' }],
        ['capture-level-tick', { peakDbfs: -6, rmsDbfs: -18, isSilent: false }],
      ],
    },
    { name: 'transcribing', events: [['dictation-state', { stage: 'transcribing', startedAtMs: -9_000 }]] },
    {
      name: 'no-sound',
      events: [
        [
          'dictation-state',
          { stage: 'recording', startedAtMs: -21_000, trigger: 'hold', noSound: { reason: 'no_signal', deadlineMs: 7_000, epoch: 1, canClick: true } },
        ],
      ],
    },
    {
      name: 'on-clipboard',
      events: [
        ['dictation-state', { stage: 'recording', startedAtMs: -3_000, trigger: 'hold' }],
        ['dictation-state', { stage: 'on_clipboard' }],
      ],
    },
    {
      name: 'failed-text-saved',
      events: [
        ['dictation-state', { stage: 'recording', startedAtMs: -3_000, trigger: 'hold' }],
        ['dictation-state', { stage: 'failed', rawKept: true }],
      ],
    },
    {
      name: 'recording-reduced-motion',
      reducedMotion: true,
      events: [
        ['dictation-state', { stage: 'recording', startedAtMs: -14_000, trigger: 'hold' }],
        ['capture-level-tick', { peakDbfs: -6, rmsDbfs: -25, isSilent: false }],
      ],
    },
  ];
  it.each(states)('$name', async ({ name, reducedMotion, events }) => {
    const o = await open(s.browser, s.served, {
      label: 'overlay',
      width: 400,
      height: 140,
      reducedMotion,
      scenario: { get_applied_overlay_material: { value: 'solid' }, get_reduce_transparency_preferred: { value: false } },
    });
    await o.page.addStyleTag({ content: wallpaper });
    const base = await o.page.evaluate(() => Date.now());
    for (const [event, payload] of events) {
      // Times in the list are relative to now.
      const p = JSON.parse(JSON.stringify(payload), (k, v) => (k === 'startedAtMs' || k === 'deadlineMs' ? base + v : v));
      await o.emit(event, p);
      if (event === 'dictation-state') await o.page.locator('.capture-bar').waitFor();
    }
    await o.shot(`overlay-${name}`);
    await o.done();
  });
});

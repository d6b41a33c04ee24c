// Onboarding in Chromium with the fake bridge: moving through the steps, finishing, and
// pictures of three steps in both schemes.
import { describe, expect, it } from 'vitest';
import { appScenario, open, permissions, session } from './harness';
import { SCHEMES } from './suite';

const suite = session();

const snapshot = permissions({ microphone: 'granted', accessibility: 'not_determined', meetingAudio: 'not_determined' });
const mics = {
  rows: [
    { key: 'usb-shure', name: 'USB Podcast Microphone', transport: 'usb', connected: true, inUse: true, isNew: false, rank: 1 },
    { key: 'system_default', name: 'System default', transport: 'other', connected: true, inUse: false, isNew: false, rank: 2 },
    { key: 'bt-headset', name: 'Bluetooth Headset', transport: 'bluetooth', connected: true, inUse: false, isNew: false, rank: null },
  ],
  systemDefaultNow: 'Built-in Audio Analog Stereo',
  keptByMeeting: null,
};
const gb = 1e9;
const download = (role: string, fetch: Record<string, unknown>, bytes: number | null, mirrors: string | null = null) => ({
  role,
  modelId: `${role}-1`,
  label: role === 'dictation' ? 'Streaming English' : null,
  bytes,
  fetch,
  replacing: false,
  mirrors,
});
const downloading = [
  download('dictation', { state: 'ready' }, 0.7 * gb),
  download('meeting_speech', { state: 'fetching', percent: 42, remainingS: 130 }, 2.4 * gb),
  download('cleanup', { state: 'waiting' }, 1.1 * gb),
  download('meeting_notes', { state: 'waiting' }, 2.6 * gb),
];
const scenario = (step: string, extra = {}) =>
  appScenario({
    setup_state: { value: { step, modelsSkipped: true, tryCounted: false } },
    set_setup_progress: [{ value: { step, modelsSkipped: true } }],
    record_setup_signal: { value: null },
    get_permission_guidance_snapshot: { value: snapshot },
    setup_facts: { value: { firstName: 'Robin', globeKey: 'unknown', temporaryLocation: false } },
    list_input_devices: { value: mics },
    start_level_monitor: { value: null },
    stop_level_monitor: { value: null },
    finish_setup: { value: null },
    ...extra,
  });

describe.each(SCHEMES)('onboarding, $scheme', ({ scheme, dark }) => {
  it('dictation & meetings', async () => {
    const o = await open(suite.browser, suite.served, { dark, scenario: scenario('dictation_and_meetings') });
    await o.page.getByText('Dictation & meetings · 1 of 4').waitFor();
    await o.shot(`onboarding-dictation-meetings-${scheme}`);
    await o.done();
  });

  it('keys & microphone with the test running and the order list open', async () => {
    const o = await open(suite.browser, suite.served, { dark, scenario: scenario('keys') });
    await o.page.getByText('Keys & microphone · 2 of 4').waitFor();
    await o.emit('diagnostics-level-meter-tick', {
      peakDbfs: -12,
      rmsDbfs: -24,
      isSilent: false,
      state: 'good',
      heard: true,
      zoneLowDbfs: -40,
      zoneHighDbfs: 0,
    });
    await o.page.getByText('Sounds good').waitFor();
    await o.page.getByRole('button', { name: /^Microphone:/ }).click();
    await o.page.getByRole('listbox', { name: 'Microphone order' }).waitFor();
    await o.shot(`onboarding-keys-${scheme}`);
    await o.done();
  });

  it('your models, downloading', async () => {
    const o = await open(suite.browser, suite.served, {
      dark,
      scenario: scenario('models', {
        setup_state: { value: { step: 'models', modelsSkipped: false, tryCounted: false } },
        set_setup_progress: [{ value: { step: 'models', modelsSkipped: false } }],
        included_downloads_status: { value: downloading },
      }),
    });
    await o.page.getByText('Your models · 2 of 5').waitFor();
    // What is left to download: the dictation model is already here.
    await o.page.getByText('6.1 GB to download').waitFor();
    await o.page.getByText('stored on this computer').waitFor();
    // The dictation tier has one entry left: its percent and time; the notes tier waits last.
    await o.page.getByText('42% · about 2 min').waitFor();
    await o.page.getByText('Carry on while they download.').waitFor();
    expect(await o.page.locator('.onb-pill').count()).toBe(0);
    await o.shot(`onboarding-models-${scheme}`);
    await o.done();
  });

  it('the downloads pill and its list', async () => {
    const o = await open(suite.browser, suite.served, { dark, scenario: scenario('keys', { included_downloads_status: { value: downloading } }) });
    const pill = o.page.getByRole('button', { name: 'Downloads, Meeting speech model 42%' });
    await pill.click();
    const pop = o.page.getByRole('dialog', { name: 'Downloads' });
    await pop.getByText('Carry on. Nothing here needs you.').waitFor();
    expect(await pop.locator('.downloads-num.current').textContent()).toBe('2');
    await o.shot(`onboarding-downloads-${scheme}`);
    await o.emit('included-downloads-changed', [downloading[0], { ...downloading[1], fetch: { state: 'ready' } }, ...downloading.slice(2)]);
    await expect.poll(() => o.page.getByRole('status').filter({ hasText: 'Meeting speech model ready.' }).count()).toBe(1);
    await o.done();
  });

  it('try dictation with the words arrived', async () => {
    const o = await open(suite.browser, suite.served, {
      dark,
      scenario: scenario('try_it', { note_practice_arrival: { value: null }, included_downloads_status: { value: downloading } }),
    });
    await o.page.getByText('Try dictation · 3 of 4').waitFor();
    const now = await o.page.evaluate(() => Date.now());
    await o.emit('dictation-state', { stage: 'recording', startedAtMs: now - 3000, trigger: 'hold' });
    await o.emit('dictation-state', { stage: 'transcribing', startedAtMs: now - 1340 });
    const box = o.page.getByLabel('Practice dictation box');
    await box.focus();
    await o.page.evaluate(() => {
      const el = document.querySelector<HTMLTextAreaElement>('.practice-box')!;
      el.value = 'Dravo turns my thoughts into words.';
      el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
    });
    await o.page.getByText("Your words arrived, so you're ready to dictate.").waitFor();
    await expect.poll(async () => (await o.calls('note_practice_arrival')).length).toBe(1);
    await o.shot(`onboarding-try-${scheme}`);
    await o.done();
  });
});

describe('onboarding', () => {
  it('with models skipped keys is 2 of 4 and leads to Try dictation; finishing sends the signals and leaves', async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: scenario('keys', {
        set_setup_progress: [
          { value: { step: 'keys', modelsSkipped: true } },
          { value: { step: 'try_it', modelsSkipped: true } },
          { value: { step: 'how_to_use', modelsSkipped: true } },
        ],
      }),
    });
    await o.page.getByText('Keys & microphone · 2 of 4').waitFor();
    await o.page.getByRole('button', { name: 'Try dictation →' }).click();
    await o.page.getByText('Try dictation · 3 of 4').waitFor();
    // Nothing left to fetch: the pill says so after leaving keys.
    await o.page.locator('.onb-pill.ready').getByText('Your models are ready').waitFor();
    await o.page.getByRole('button', { name: 'How to use Dravo →' }).click();
    await o.page.getByRole('button', { name: 'Start using Dravo' }).click();
    await o.page.locator('.sidebar').waitFor();
    const signals = (await o.calls('record_setup_signal')).map((c) => c.args.signal as Record<string, unknown>);
    expect(signals.filter((s) => s.kind === 'try')).toEqual([{ kind: 'try', result: 'skipped' }]);
    expect(signals.filter((s) => s.kind === 'permission').map((s) => s.permission)).toEqual(['microphone', 'accessibility', 'meeting_audio']);
    expect(signals).toContainEqual({ kind: 'step', screen: 'how_to_use', event: 'next' });
    expect((await o.calls('finish_setup')).length).toBe(1);
    await o.done();
  });

  it('try dictation: a failed model keeps the box shut and offers Try again', async () => {
    const failed = [{ ...downloading[0], fetch: { state: 'failed', error: 'the hub answered 503' } }, ...downloading.slice(1)];
    const o = await open(suite.browser, suite.served, {
      scenario: scenario('try_it', { included_downloads_status: { value: failed }, start_included_downloads: { value: null } }),
    });
    await o.page.getByText("The dictation model couldn't download.").waitFor();
    expect(await o.page.getByLabel('Practice dictation box').isDisabled()).toBe(true);
    await o.page.getByRole('button', { name: 'About the dictation model download' }).hover();
    await o.page.getByText("Couldn't download: the download server is busy or having trouble.").waitFor();
    await o.page.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(async () => (await o.calls('start_included_downloads')).length).toBe(1);
    await o.done();
  });

  it('your models: the Dictation tier that failed offers Try again (the others retry by themselves), and the sizes are in the page type with even figures', async () => {
    const failed = (error: string) => ({ state: 'failed', error });
    const o = await open(suite.browser, suite.served, {
      scenario: scenario('models', {
        setup_state: { value: { step: 'models', modelsSkipped: false, tryCounted: false } },
        set_setup_progress: [{ value: { step: 'models', modelsSkipped: false } }],
        included_downloads_status: {
          value: [
            { ...downloading[0], fetch: failed('connection reset') },
            downloading[1],
            { ...downloading[2], fetch: failed('the hub answered 503') },
            downloading[3],
          ],
        },
        start_included_downloads: { value: null },
      }),
    });
    await o.page.getByText('Your models · 2 of 5').waitFor();
    const tiers = o.page.locator('.tier');
    const failing = tiers.filter({ hasText: "Couldn't download." });
    await expect.poll(() => failing.count()).toBe(2);
    await expect.poll(() => o.page.getByRole('button', { name: 'Try again' }).count()).toBe(1);
    await failing.filter({ hasText: 'Dictation' }).getByRole('button', { name: 'Try again' }).click();
    await expect.poll(async () => (await o.calls('start_included_downloads')).length).toBe(1);
    const fonts = await o.page.evaluate(() =>
      [...document.querySelectorAll('.tier > .readout')].map((el) => {
        const s = getComputedStyle(el);
        return [s.fontFamily === getComputedStyle(document.body).fontFamily, s.fontVariantNumeric];
      }),
    );
    expect(fonts).toEqual(Array(3).fill([true, 'tabular-nums']));
    await o.done();
  });

  it("try dictation: words that didn't arrive bring the fix list, whose Copy copies the latest dictation", async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: scenario('try_it', {
        included_downloads_status: { value: downloading },
        get_diagnostics_history_entry: { value: { rawText: 'dravo turns my thoughts into words', cleanedText: 'Dravo turns my thoughts into words.' } },
      }),
    });
    await o.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.served.origin });
    const now = await o.page.evaluate(() => Date.now());
    await o.setReply('get_diagnostics_snapshot', {
      value: {
        historyTraces: [
          { traceId: 'older', insertedAtUnixMs: now - 60_000 },
          { traceId: 'latest', insertedAtUnixMs: now - 1000 },
        ],
        sessionCostUsdSinceLaunch: 0,
      },
    });
    await o.emit('dictation-state', { stage: 'recording', startedAtMs: now - 3000, trigger: 'hold' });
    await o.emit('dictation-state', { stage: 'transcribing', startedAtMs: now - 1000 });
    await o.emit('dictation-state', { stage: 'delivered', startedAtMs: now - 1000 });
    await o.page.getByText("Your words didn't arrive in the box.").waitFor();
    await o.page.getByRole('button', { name: 'Copy' }).click();
    await o.page.getByText('Copied').waitFor();
    expect((await o.calls('get_diagnostics_history_entry')).map((c) => c.args)).toEqual([{ traceId: 'latest' }]);
    expect(await o.page.evaluate(() => navigator.clipboard.readText())).toBe('Dravo turns my thoughts into words.');
    await o.done();
  });

  // A dictation that takes the microphone over ends the check with a neutral note; a
  // failure ends it in the error tone. Either message is shown as a sentence.
  it.each([
    ['diagnostics-level-meter-preempted', 'stopped: a recording started', 'Stopped: a recording started.', false],
    ['diagnostics-level-meter-error', 'the microphone went away', 'The microphone went away.', true],
  ])('the microphone check ended by %s', async (event, message, shown, red) => {
    const o = await open(suite.browser, suite.served, { scenario: scenario('keys') });
    await o.page.getByText('Keys & microphone · 2 of 4').waitFor();
    await o.page.getByRole('button', { name: 'Stop test' }).waitFor();
    await o.emit(event, message);
    const line = o.page.getByText(shown, { exact: true });
    await line.waitFor();
    await o.page.getByRole('button', { name: 'Start test' }).waitFor();
    const [colour, redInk] = await line.evaluate((el) => [
      getComputedStyle(el).color,
      getComputedStyle(document.documentElement).getPropertyValue('--red-ink').trim(),
    ]);
    const probe = await o.page.evaluate((c) => {
      const d = document.createElement('span');
      d.style.color = c;
      document.body.append(d);
      const out = getComputedStyle(d).color;
      d.remove();
      return out;
    }, redInk);
    expect(colour === probe).toBe(red);
    await o.done();
  });

  it('a start at how_to_use shows Back and Start using Dravo', async () => {
    const o = await open(suite.browser, suite.served, { scenario: scenario('how_to_use') });
    await o.page.getByRole('button', { name: 'Start using Dravo' }).waitFor();
    await o.page.getByRole('button', { name: 'Back' }).waitFor();
    await o.done();
  });
});

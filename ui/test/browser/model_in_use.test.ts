// The dictation model in use as it is: the Models row reads it on this device, loading or
// ready as its engine moves, with its own size (the one its menu gives) and with the
// meeting model's failure kept on the meeting line; onboarding offers a model already on
// this device when the planned one cannot download, on the models step and the try step,
// and then says that only the meetings model is missing.
import { describe, expect, it } from 'vitest';
import { appScenario, fixture, open, permissions, session } from './harness';

const suite = session();

const STANDARD = 'parakeet-tdt-0.6b-v3-int8-prs';
const INSTANT = 'nemotron-speech-streaming-en-0.6b';
const failed = { state: 'failed', error: 'could not resolve the main branch: Failed to connect' };
const row = (role: string, modelId: string, bytes: number, fetch: object, label: string | null = null) => ({
  role,
  modelId,
  label,
  bytes,
  fetch,
  replacing: false,
  mirrors: null,
});
const models = (standard: object = {}) => [
  {
    id: STANDARD,
    displayName: 'Standard',
    language: '25 European languages',
    sizeBytes: 629_841_999,
    recommended: false,
    wanted: true,
    installed: true,
    engineState: null,
    ...standard,
  },
  { id: INSTANT, displayName: 'Instant', language: 'English only', sizeBytes: null, recommended: true, wanted: false, installed: false, engineState: null },
];
const rest = [row('cleanup', 'small-1', 1.1e9, { state: 'ready' }), row('meeting_notes', 'notes-1', 2.6e9, { state: 'ready' })];

describe('the dictation model in use', () => {
  it('the Models row follows the engine of the chosen model and keeps the meeting model apart', async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        list_asr_models: { value: models() },
        // The runner has not planned the choice yet: its dictation row is still the other model's.
        included_downloads_status: {
          value: [row('dictation', INSTANT, 891_769_206, failed), row('meeting_speech', INSTANT, 891_769_206, failed, 'Instant'), ...rest],
        },
        list_local_cleanup_models: { value: [] },
        get_local_cleanup_info: { value: null },
        meeting_notes_model_status: { value: null },
        start_included_downloads: { value: null },
      }),
    });
    await o.emit('app-navigate', 'settings_models');
    const dictation = o.page.locator('.row', { hasText: 'Dictation model' }).first();
    await dictation.getByText('On this device · 25 European languages').waitFor();
    // Standard's size, not the other model's 0.9 GB.
    await dictation.getByText('0.6 GB', { exact: true }).waitFor();
    expect(await dictation.getByText('0.9 GB').count()).toBe(0);
    // The meeting model's failure and its action are on the meeting line only.
    const meetings = dictation.locator('.row-hint2');
    await meetings.getByText('Instant, for meetings:', { exact: false }).waitFor();
    expect(await dictation.getByRole('button', { name: 'Try again' }).count()).toBe(1);
    await meetings.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(async () => (await o.calls('start_included_downloads')).length).toBe(1);

    for (const [engineState, line] of [
      ['loading', 'Loading… · 25 European languages'],
      ['ready', 'Ready · 25 European languages'],
      [null, 'On this device · 25 European languages'],
    ] as const) {
      await o.setReply('list_asr_models', { value: models({ engineState }) });
      await o.emit('dictation-engine-changed', { modelId: STANDARD, state: engineState });
      await dictation.getByText(line).waitFor();
    }
    // Once the runner plans Standard, its row shows the size of its files here, the menu's
    // figure, not the download's 0.7 GB.
    await o.emit('included-downloads-changed', [
      row('dictation', STANDARD, 670_619_706, { state: 'ready' }, 'Standard'),
      row('meeting_speech', INSTANT, 891_769_206, failed, 'Instant'),
      ...rest,
    ]);
    await dictation.getByText('0.6 GB', { exact: true }).waitFor();
    await dictation.getByRole('button', { name: /^Dictation model:/ }).click();
    await o.page
      .getByRole('option', { name: /Standard/ })
      .getByText('0.6 GB')
      .waitFor();
    expect(await o.page.getByText('0.7 GB').count()).toBe(0);
    await o.done();
  });

  it('the models step offers the model on this device, then names the meetings model as the one missing', async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        setup_state: { value: { step: 'models', modelsSkipped: false, tryCounted: false } },
        set_setup_progress: [{ value: { step: 'models', modelsSkipped: false } }],
        record_setup_signal: { value: null },
        get_permission_guidance_snapshot: { value: permissions({ microphone: 'granted', accessibility: 'granted', meetingAudio: 'not_determined' }) },
        setup_facts: { value: { firstName: 'Robin', globeKey: 'unknown', temporaryLocation: false } },
        included_downloads_status: {
          value: [row('dictation', INSTANT, 891_769_206, failed, 'Instant'), row('meeting_speech', INSTANT, 891_769_206, failed, 'Instant'), ...rest],
        },
        list_asr_models: { value: models({ wanted: false }) },
        set_asr_model: { value: fixture('settings.json') },
      }),
    });
    const tier = o.page.locator('.tier', { hasText: 'Turns your voice into text' });
    await tier.getByText("Couldn't download. Dravo will try again.").waitFor();
    // Both failed downloads are still to come; the rest is here.
    await o.page.getByText('1.8 GB to download', { exact: true }).waitFor();
    await expect(tier.locator('.readout').innerText()).resolves.toBe('1.8 GB');
    await o.shot('onboarding-models-failed-offer');
    await tier.getByRole('button', { name: 'Use Standard' }).click();
    await expect.poll(async () => (await o.calls('set_asr_model')).map((c) => c.args)).toEqual([{ modelId: STANDARD }]);
    await o.emit('included-downloads-changed', [
      row('dictation', STANDARD, 670_619_706, { state: 'ready' }, 'Standard'),
      row('meeting_speech', INSTANT, 891_769_206, failed, 'Instant'),
      ...rest,
    ]);
    await tier.getByText("Instant, for meetings: Couldn't download. Dravo will try again.").waitFor();
    await tier.getByText('Standard', { exact: true }).waitFor();
    expect(await tier.getByRole('button', { name: 'Use Standard' }).count()).toBe(0);
    // Standard was already here: what is left to download falls to the meetings model alone.
    await o.page.getByText('0.9 GB to download', { exact: true }).waitFor();
    await expect(tier.locator('.readout').innerText()).resolves.toBe('0.9 GB');
    await o.shot('onboarding-models-meetings-missing');
    await o.done();
  });

  it('onboarding offers the model already on this device when the planned one cannot download', async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        setup_state: { value: { step: 'try_it', modelsSkipped: false, tryCounted: false } },
        set_setup_progress: [{ value: { step: 'try_it', modelsSkipped: false } }],
        record_setup_signal: { value: null },
        get_permission_guidance_snapshot: { value: permissions({ microphone: 'granted', accessibility: 'granted', meetingAudio: 'not_determined' }) },
        setup_facts: { value: { firstName: 'Robin', globeKey: 'unknown', temporaryLocation: false } },
        included_downloads_status: { value: [row('dictation', INSTANT, 891_769_206, failed), row('meeting_speech', INSTANT, 891_769_206, failed), ...rest] },
        list_asr_models: { value: models({ wanted: false }) },
        set_asr_model: { value: fixture('settings.json') },
      }),
    });
    await o.page.getByText("The dictation model couldn't download.").waitFor();
    await o.page.getByRole('button', { name: 'Use Standard' }).click();
    await expect.poll(async () => (await o.calls('set_asr_model')).map((c) => c.args)).toEqual([{ modelId: STANDARD }]);
    // The runner's rows for the chosen model open the box.
    await o.emit('included-downloads-changed', [
      row('dictation', STANDARD, 670_619_706, { state: 'ready' }, 'Standard'),
      row('meeting_speech', INSTANT, 891_769_206, failed, 'Instant'),
      ...rest,
    ]);
    await o.page.getByPlaceholder('Click here, then dictate.').waitFor();
    expect(await o.page.getByRole('button', { name: 'Use Standard' }).count()).toBe(0);
    // The pill now says what is missing: the meetings model, by the one name the models step
    // gives it, stopped, not a ring.
    const pill = o.page.getByRole('button', { name: 'Downloads, Instant Not downloaded' });
    await pill.waitFor();
    await expect(pill.locator('.pill-ring').count()).resolves.toBe(0);
    await expect(pill.locator('.icon-warning').count()).resolves.toBe(1);
    await o.done();
  });
});

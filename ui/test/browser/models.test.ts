// The Models page in Chromium: downloads in progress, a size picked that must be fetched
// first, and its picture in both schemes.
import { describe, expect, it } from 'vitest';
import { appScenario, fixture, open, session } from './harness';
import { SCHEMES } from './suite';

const suite = session();

const asrModels = [
  { id: 'parakeet-tdt-0.6b-v3', displayName: 'Parakeet v3', language: 'English; German; French', sizeBytes: 640_000_000, recommended: true, wanted: false },
  { id: 'whisper-small', displayName: 'Whisper Small', language: 'English', sizeBytes: 480_000_000, recommended: false, wanted: false },
];
const downloads = [
  {
    role: 'dictation',
    modelId: 'parakeet-tdt-0.6b-v3',
    label: 'Parakeet v3',
    bytes: 640_000_000,
    fetch: { state: 'fetching', percent: 42, remainingS: 60 },
    replacing: false,
    mirrors: null,
  },
  {
    role: 'meeting_speech',
    modelId: 'parakeet-tdt-0.6b-v3',
    label: 'Parakeet v3',
    bytes: 640_000_000,
    fetch: { state: 'fetching', percent: 42, remainingS: 60 },
    replacing: false,
    mirrors: 'dictation',
  },
  { role: 'cleanup', modelId: 'qwen-small', label: 'Cleanup', bytes: 1_100_000_000, fetch: { state: 'ready' }, replacing: false, mirrors: null },
  { role: 'meeting_notes', modelId: 'notes-8b', label: 'Notes', bytes: 4_900_000_000, fetch: { state: 'waiting' }, replacing: false, mirrors: null },
];
const cleanupSizes = [
  { size: 'small', modelId: 'qwen-small', downloadBytes: 1_100_000_000, installed: true, included: true, recommended: true },
  { size: 'large', modelId: 'qwen-large', downloadBytes: 4_400_000_000, installed: false, included: false, recommended: false },
];
const scenario = () =>
  appScenario({
    list_asr_models: { value: asrModels },
    included_downloads_status: { value: downloads },
    list_local_cleanup_models: { value: cleanupSizes },
    get_local_cleanup_info: { value: { modelId: 'qwen-small', runtimeInstalled: true, installed: true } },
    meeting_notes_model_status: { value: { modelId: 'notes-8b', capability: { kind: 'downloading', bytes: 4_900_000_000 } } },
  });

describe.each(SCHEMES)('models, $scheme', ({ scheme, dark }) => {
  it('downloading', async () => {
    const o = await open(suite.browser, suite.served, { dark, scenario: scenario() });
    await o.emit('app-navigate', 'settings_models');
    await o.page.getByText('Downloading 42%').waitFor();
    // A meeting speech entry that mirrors dictation adds no second hint.
    expect(await o.page.getByText(', for meetings: ').count()).toBe(0);
    await o.page.getByText('Waiting to download.').waitFor();
    await o.shot(`page-models-${scheme}`);
    await o.done();
  });
});

describe('models', () => {
  it('downloads a size that is not installed before switching to it, other sizes disabled meanwhile', async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: { ...scenario(), download_local_model: { pending: true }, set_local_cleanup_size: { value: fixture('settings.json') } },
    });
    await o.emit('app-navigate', 'settings_models');
    await o.page.getByRole('button', { name: 'Cleanup model: Small · recommended' }).click();
    await o.page.getByRole('option', { name: /Large/ }).click();
    await o.emit('local-model-download-progress', { modelId: 'qwen-large', downloadedBytes: 1_100_000_000, totalBytes: 4_400_000_000 });
    await o.page.getByText('Downloading 25%').waitFor();
    expect(await o.calls('set_local_cleanup_size')).toEqual([]);
    await o.page.getByRole('button', { name: /Cleanup model: Large/ }).click();
    await expect(o.page.getByRole('option', { name: /Small/ }).getAttribute('aria-disabled')).resolves.toBe('true');
    await o.page.keyboard.press('Escape');
    await o.answer('download_local_model', { value: null });
    await expect.poll(async () => (await o.calls('set_local_cleanup_size')).map((c) => c.args)).toEqual([{ size: 'large' }]);
    expect((await o.calls('download_local_model'))[0].args).toEqual({ modelId: 'qwen-large' });
    await o.done();
  });

  it('a failed download leaves Resume and the stopped line', async () => {
    const o = await open(suite.browser, suite.served, { scenario: { ...scenario(), download_local_model: { error: 'connection reset' } } });
    await o.emit('app-navigate', 'settings_models');
    await o.page.getByRole('button', { name: 'Cleanup model: Small · recommended' }).click();
    await o.page.getByRole('option', { name: /Large/ }).click();
    await o.page.getByText('Download stopped. It resumes where it left off.').waitFor();
    await o.page.getByRole('button', { name: 'Resume' }).waitFor();
    expect(await o.calls('set_local_cleanup_size')).toEqual([]);
    await o.done();
  });

  it("the runner's rows move the dictation hint through rising percentages to ready, and a failure shows failed", async () => {
    const o = await open(suite.browser, suite.served, { scenario: { ...scenario(), start_included_downloads: { value: null } } });
    await o.emit('app-navigate', 'settings_models');
    await o.page.getByText('Downloading 42%').first().waitFor(); // the status read has landed
    const at = (fetch: object) => downloads.map((d) => (d.role === 'dictation' || d.role === 'meeting_speech' ? { ...d, fetch } : d));
    const bar = o.page.getByRole('progressbar').first();
    for (const percent of [3, 57, 100]) {
      await o.emit('included-downloads-changed', at({ state: 'fetching', percent, remainingS: null }));
      await o.page.getByText(`Downloading ${percent}%`).first().waitFor();
      await expect.poll(() => bar.getAttribute('aria-valuenow')).toBe(String(percent));
    }
    await o.emit('included-downloads-changed', at({ state: 'ready' }));
    await expect.poll(() => o.page.getByText(/^Downloading/).count()).toBe(0);
    await o.emit('included-downloads-changed', at({ state: 'fetching', percent: 40, remainingS: 9 }));
    await o.page.getByText('Downloading 40%').first().waitFor();
    await o.emit('included-downloads-changed', at({ state: 'failed', error: 'download_failed: could not download encoder.onnx' }));
    await o.page.getByText("Couldn't download. Dravo will try again.").first().waitFor();
    expect(await o.page.getByText(/Downloading|40%/).count()).toBe(0);
    await o.page.getByRole('button', { name: 'Try again' }).click();
    await expect.poll(async () => (await o.calls('start_included_downloads')).length).toBe(1);
    await o.done();
  });

  it('a single included size shows the Included chip and no dropdown', async () => {
    const o = await open(suite.browser, suite.served, { scenario: { ...scenario(), list_local_cleanup_models: { value: [cleanupSizes[0]] } } });
    await o.emit('app-navigate', 'settings_models');
    await o.page.getByText('Included', { exact: true }).waitFor();
    expect(await o.page.getByRole('button', { name: /^Cleanup model:/ }).count()).toBe(0);
    await o.done();
  });

  // The included size still to come says so, and is not yet called included; once here it is.
  for (const dark of [false, true])
    it(`a single included size waiting to download shows no Included chip (${dark ? 'dark' : 'light'})`, async () => {
      const waiting = downloads.map((d) => (d.role === 'cleanup' ? { ...d, fetch: { state: 'waiting' } } : d));
      const o = await open(suite.browser, suite.served, {
        dark,
        scenario: {
          ...scenario(),
          included_downloads_status: { value: waiting },
          list_local_cleanup_models: { value: [{ ...cleanupSizes[0], installed: false }] },
          get_local_cleanup_info: { value: { modelId: 'qwen-small', runtimeInstalled: true, installed: false } },
        },
      });
      await o.emit('app-navigate', 'settings_models');
      const row = o.page.locator('.row', { hasText: 'Cleanup model' });
      await row.getByText('Waiting to download.').waitFor();
      await expect(row.getByText('Included', { exact: true }).count()).resolves.toBe(0);
      await o.shot(`models-cleanup-waiting-${dark ? 'dark' : 'light'}`);
      await o.emit('included-downloads-changed', downloads);
      await row.getByText('Included', { exact: true }).waitFor();
      await expect(row.getByText('Waiting to download.').count()).resolves.toBe(0);
      await o.done();
    });
});

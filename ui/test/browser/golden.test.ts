// The replies the command tests write into src/golden/, drawn by the pages that read
// them: a renamed or retyped field on the C++ side shows up here, not in the running app.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { appScenario, open, permissions, session } from './harness';

const suite = session();

const here = dirname(fileURLToPath(import.meta.url));
const golden = <T = unknown>(name: string): T => JSON.parse(readFileSync(resolve(here, '../../src/golden', name), 'utf8')) as T;

describe('golden replies', () => {
  it('the settings snapshot fills the dictation settings and the words page', async () => {
    const o = await open(suite.browser, suite.served, { scenario: appScenario({ get_settings: { value: golden('settings-snapshot.json') } }) });
    await o.emit('app-navigate', 'dictation_settings');
    await expect.poll(() => o.page.getByText('Keep it short.').count()).toBeGreaterThan(0);
    await o.emit('app-navigate', 'dictation_words');
    await o.page.getByText('Lisbon').first().waitFor();
    await o.done();
  });

  it('attention items lead to the paste check, which reads its facts', async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        get_attention_items: { value: golden('attention-items.json') },
        paste_check_facts: { value: golden('paste-check-facts.json') },
      }),
    });
    await o.emit('app-navigate', 'home');
    await o.page.getByText('Try your first dictation.').waitFor();
    await o.page.getByText('Your last dictation went to the clipboard.').waitFor();
    await o.page.getByRole('button', { name: 'Check pasting' }).click();
    await o.page.getByText('the paste took too long.', { exact: false }).waitFor();
    expect((await o.calls('paste_check_facts'))[0].args).toEqual({ opened: true });
    await o.done();
  });

  it('a device listing orders the microphones as the system ranked them', async () => {
    const listing = golden<{ rows: { name: string }[] }>('device-listing.json');
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        list_input_devices: { value: listing },
        list_output_devices: { value: listing },
        get_permission_guidance_snapshot: { value: permissions({ microphone: 'granted' }, true) },
      }),
    });
    await o.emit('app-navigate', 'settings_devices');
    await o.page.getByRole('button', { name: /^Microphone:/ }).click();
    await expect.poll(() => o.page.locator('.order-row .order-name').allTextContents()).toEqual(['A USB', 'B USB', 'System default · C', 'C USB']);
    await o.page.getByText('In use').first().waitFor();
    await o.done();
  });

  it('the local clean-up models fill the clean-up block', async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        list_local_cleanup_models: { value: golden('local-cleanup-models.json') },
        get_local_cleanup_info: { value: { modelId: 'orvil-2b-q4-k-m', runtimeInstalled: false, installed: false } },
        list_asr_models: { value: [] },
      }),
    });
    await o.emit('app-navigate', 'settings_models');
    // One offered size: no picker, the size the role plan keeps; not on this computer yet, so not called included.
    const row = o.page.locator('.row', { hasText: 'Cleanup model' });
    await row.getByText('Used by Cleanup and the Markdown key.').waitFor();
    expect(await o.page.getByRole('button', { name: /^Cleanup model:/ }).count()).toBe(0);
    expect(await row.getByText('Included', { exact: true }).count()).toBe(0);
    expect(await o.page.getByText('Could not read the on-device models', { exact: false }).count()).toBe(0);
    await o.done();
  });
});

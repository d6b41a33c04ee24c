// The dictation settings page in Chromium: cloud mode with its keys, and a server of the
// user's own verified before it is saved.
import { describe, expect, it } from 'vitest';
import { appScenario, fixture, open, session } from './harness';
import { SCHEMES } from './suite';

const suite = session();

const settings = () => fixture<Record<string, unknown>>('settings.json');
const verified = {
  baseUrl: 'http://10.0.0.5:8080/v1',
  models: ['qwen2.5-7b-instruct', 'llama-3.1-8b'],
  model: 'qwen2.5-7b-instruct',
  runtimeContextTokens: 32768,
  plainHttp: true,
  chat: { state: 'ok', latencyMs: 3200 },
  structuredOutput: { state: 'notChecked' },
};
const common = {
  get_local_cleanup_info: { value: { modelId: 'qwen-small', runtimeInstalled: true, installed: true } },
  list_asr_models: {
    value: [{ id: 'parakeet-tdt-0.6b-v3', displayName: 'Parakeet v3', language: 'English; German', sizeBytes: 1, recommended: true, wanted: false }],
  },
  list_input_devices: { value: { rows: [{ key: 'usb-1', name: 'USB Audio Headset', inUse: true }], systemDefaultNow: 'Built-in Audio', keptByMeeting: null } },
};

describe.each(SCHEMES)('dictation settings, $scheme', ({ scheme, dark }) => {
  it('cloud mode', async () => {
    const o = await open(suite.browser, suite.served, { dark, scenario: appScenario(common) });
    await o.emit('app-navigate', 'dictation_settings');
    await o.page
      .getByRole('button', { name: 'Cleanup mode' })
      .or(o.page.getByRole('radiogroup', { name: 'Cleanup mode' }))
      .first()
      .waitFor();
    await o.page.locator('[data-target=cleanup]').scrollIntoViewIfNeeded();
    await o.shot(`page-dictation-settings-cloud-${scheme}`);
    await o.done();
  });

  it('a verified own server', async () => {
    const o = await open(suite.browser, suite.served, { dark, scenario: appScenario({ ...common, verify_own_server: { value: verified } }) });
    await o.emit('app-navigate', 'dictation_settings');
    await o.page.getByRole('radio', { name: /^Your own server/ }).check();
    await o.page.getByLabel('Server address').fill('http://10.0.0.5:8080/v1/chat/completions/');
    await o.page.getByRole('button', { name: 'Verify' }).click();
    await o.page.getByText('Test reply in 3,200 ms. Slow answers fall back to formatted text.').waitFor();
    await o.page.locator('.server-form').scrollIntoViewIfNeeded();
    await o.shot(`page-dictation-settings-own-server-${scheme}`);
    await o.done();
  });
});

describe('dictation settings', () => {
  // The checked radio of a group must not look like the others, in either scheme: its
  // look comes from our own style, never from the toolkit's theme.
  it.each(SCHEMES)('radio states are told apart by their style, $scheme', async ({ dark }) => {
    const o = await open(suite.browser, suite.served, { dark, scenario: appScenario(common) });
    await o.emit('app-navigate', 'dictation_settings');
    await o.page.getByRole('radiogroup', { name: 'Cleanup mode' }).waitFor();
    // A radio's dot grows in a transition: compare the looks at rest.
    await o.still();
    const looks = await o.page.evaluate(() =>
      [...document.querySelectorAll<HTMLInputElement>('[role=radiogroup] input[type=radio]')].map((r) => {
        const box = getComputedStyle(r);
        const dot = getComputedStyle(r, '::after');
        return { checked: r.checked, look: [box.appearance, box.backgroundColor, box.borderColor, dot.transform].join(' | ') };
      }),
    );
    const checked = looks.filter((l) => l.checked);
    const unchecked = looks.filter((l) => !l.checked);
    expect(checked.length).toBe(1);
    expect(unchecked.length).toBeGreaterThan(0);
    expect(new Set(unchecked.map((l) => l.look)).size, 'every unchecked radio looks the same').toBe(1);
    expect(unchecked[0].look).not.toBe(checked[0].look);
    expect(unchecked[0].look.startsWith('none |'), 'drawn by our style').toBe(true);
    await o.done();
  });

  it('choosing own server with nothing saved opens the form only; saving the verified server activates it', async () => {
    const savedSettings = {
      ...settings(),
      cleanupMode: 'own_server',
      ownServer: { baseUrl: 'http://10.0.0.5:8080/v1', model: 'qwen2.5-7b-instruct', contextTokens: 32768 },
      ownServerKeySet: true,
    };
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({ ...common, verify_own_server: { value: verified }, save_own_server: { value: savedSettings } }),
    });
    await o.emit('app-navigate', 'dictation_settings');
    await o.page.getByRole('radio', { name: /^Your own server/ }).check();
    await o.page.getByLabel('Server address').waitFor();
    expect(await o.calls('set_cleanup_mode')).toEqual([]);
    await expect(o.page.getByRole('button', { name: 'Use this server' }).isDisabled()).resolves.toBe(true);
    await o.page.getByLabel('Server address').fill('http://10.0.0.5:8080/v1/chat/completions/');
    await o.page.getByLabel('API key').fill('sk-local-1');
    await o.page.getByRole('button', { name: 'Verify' }).click();
    await o.page.getByText('Server answered · 2 models').waitFor();
    await o.page.getByRole('button', { name: 'Use this server' }).click();
    await o.page.getByText('In use', { exact: true }).waitFor();
    const [save] = await o.calls('save_own_server');
    expect(save.args).toEqual({
      draft: { baseUrl: 'http://10.0.0.5:8080/v1', model: 'qwen2.5-7b-instruct', contextTokens: 32768, credential: { kind: 'replace', secret: 'sk-local-1' } },
      activate: true,
    });
    expect((await o.calls('verify_own_server'))[0].args).toEqual({
      draft: { baseUrl: 'http://10.0.0.5:8080/v1/chat/completions/', credential: { kind: 'replace', secret: 'sk-local-1' }, checkStructured: false },
    });
    await o.done();
  });

  it('an edit made while a verification runs drops its answer', async () => {
    const o = await open(suite.browser, suite.served, { scenario: appScenario({ ...common, verify_own_server: { pending: true } }) });
    await o.emit('app-navigate', 'dictation_settings');
    await o.page.getByRole('radio', { name: /^Your own server/ }).check();
    await o.page.getByLabel('Server address').fill('http://10.0.0.5:8080/v1');
    await o.page.getByRole('button', { name: 'Verify' }).click();
    await o.page.getByText('Checking the server…').waitFor();
    await o.page.getByLabel('Server address').fill('http://10.0.0.6:8080/v1');
    await o.answer('verify_own_server', { value: verified });
    await o.page.getByText('Verify first; Dravo switches only once the server answers.').waitFor();
    expect(await o.page.getByText('Server answered').count()).toBe(0);
    expect(await o.page.getByLabel('Server address').inputValue()).toBe('http://10.0.0.6:8080/v1');
    await o.done();
  });

  it('sets a provider key from its field, which clears on success; a null flag reads Keychain unavailable', async () => {
    const s = settings();
    const after = { ...s, apiKeys: { openAi: true, openRouter: true, anthropic: null } };
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        ...common,
        get_settings: { value: { ...s, apiKeys: { openAi: true, openRouter: false, anthropic: null } } },
        set_api_key: { value: after },
      }),
    });
    await o.emit('app-navigate', 'dictation_settings');
    await o.page.getByLabel('OpenRouter API key').fill('sk-or-secret');
    await o.page.getByLabel('OpenRouter API key').press('Enter');
    await o.page.getByRole('button', { name: 'Clear OpenRouter key' }).waitFor();
    expect((await o.calls('set_api_key'))[0].args).toEqual({ provider: 'openrouter', key: 'sk-or-secret' });
    await o.page.getByRole('button', { name: 'More providers' }).click();
    await o.page.getByText('Keychain unavailable').waitFor();
    // The typed key is nowhere in the page once it was saved.
    expect(await o.page.evaluate(() => document.documentElement.outerHTML.includes('sk-or-secret'))).toBe(false);
    await o.done();
  });
});

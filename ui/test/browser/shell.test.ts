// AppShell in Chromium: document start, navigation, tabs, banners, sidebar, sheets.
import { describe, expect, it } from 'vitest';
import { appScenario, fixture, open, session } from './harness';

const s = session();

const focusedText = (o: { page: { evaluate: <T>(f: () => T) => Promise<T> } }) => o.page.evaluate(() => document.activeElement?.textContent ?? '');

describe('document start', () => {
  it.each([
    { label: 'main', expectText: 'Home', window: 'main' },
    { label: 'settings', expectText: 'Unknown window label: settings', window: 'settings' },
    { label: null, expectText: 'none is present here', window: undefined },
  ])('renders by window label $label', async ({ label, expectText, window }) => {
    const o = await open(s.browser, s.served, { label, scenario: appScenario() });
    await expect.poll(() => o.page.textContent('body')).toContain(expectText);
    const attrs = await o.page.evaluate(() => ({ ...document.documentElement.dataset }));
    expect(attrs.os).toBe('linux');
    expect(attrs.window).toBe(window);
    await o.done();
  });

  it('shows onboarding while setup is unfinished, the application once setup_state fails', async () => {
    const unfinished = await open(s.browser, s.served, {
      scenario: appScenario({ setup_state: { value: { step: 'keys', modelsSkipped: false, tryCounted: false } } }),
    });
    await unfinished.page.waitForSelector('.onboarding', { state: 'attached' });
    expect(await unfinished.page.$('.sidebar')).toBeNull();
    await unfinished.done();
    const failed = await open(s.browser, s.served, { scenario: appScenario({ setup_state: { error: 'broken' } }) });
    await failed.page.waitForSelector('.sidebar');
    await failed.done();
  });

  it('sets the material attributes from the shell, and none when the call fails', async () => {
    const glass = await open(s.browser, s.served, { scenario: appScenario({ get_applied_window_material: { value: 'sidebar' } }) });
    await glass.page.waitForSelector('html.materials-active[data-material="sidebar"]');
    await glass.done();
    const failing = await open(s.browser, s.served, { scenario: appScenario({ get_applied_window_material: { error: 'no' } }) });
    await failing.page.waitForSelector('.sidebar');
    expect(await failing.page.evaluate(() => document.documentElement.dataset.material)).toBeUndefined();
    await failing.done();
  });

  it('keeps the browser menu to editable fields in the main window', async () => {
    const o = await open(s.browser, s.served, { scenario: appScenario() });
    await o.page.waitForSelector('.sidebar');
    const prevented = await o.page.evaluate(() => {
      const input = document.createElement('input');
      document.body.append(input);
      const fire = (el: Element) => !el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      return { heading: fire(document.querySelector('.page-heading')!), input: fire(input) };
    });
    expect(prevented).toEqual({ heading: true, input: false });
    await o.done();
  });
});

describe('navigation', () => {
  it('follows a valid app-navigate, ignores an invalid one and focuses the heading', async () => {
    const o = await open(s.browser, s.served, { scenario: appScenario() });
    await o.page.getByRole('button', { name: 'Meetings' }).click();
    await o.page.getByRole('tab', { name: 'Past' }).click();
    await expect.poll(() => o.page.title()).toBe('Dravo · Past');
    for (const bad of ['nowhere', 'Home', 42, null]) await o.emit('app-navigate', bad);
    await o.settle();
    expect(await o.page.title()).toBe('Dravo · Past');
    await o.emit('app-navigate', 'home');
    await expect.poll(() => o.page.title()).toBe('Dravo · Home');
    await expect.poll(() => o.page.evaluate(() => document.activeElement?.id)).toBe('page-heading');
    await o.done();
  });

  it('opens every page at its top, wherever the page before was scrolled to', async () => {
    const o = await open(s.browser, s.served, { width: 1000, height: 640, scenario: appScenario() });
    await o.emit('app-navigate', 'dictation_settings');
    await o.page.getByRole('radiogroup', { name: 'Cleanup mode' }).waitFor();
    const scrolled = await o.page.evaluate(() => {
      const area = document.querySelector('.page-area')!;
      area.scrollTop = area.scrollHeight;
      return area.scrollTop;
    });
    expect(scrolled).toBeGreaterThan(0);
    await o.emit('app-navigate', 'settings_general');
    await expect.poll(() => o.page.title()).toBe('Dravo · General');
    await expect.poll(() => o.page.evaluate(() => document.querySelector('.page-area')!.scrollTop)).toBe(0);
    await o.done();
  });

  it('moves through tabs with wrapping arrows, Home and End', async () => {
    const o = await open(s.browser, s.served, { scenario: appScenario() });
    await o.page.getByRole('button', { name: 'Dictation', exact: true }).click();
    await o.page.getByRole('tab', { name: 'History' }).focus();
    const steps: [string, string][] = [
      ['ArrowLeft', 'Settings'],
      ['ArrowRight', 'History'],
      ['ArrowRight', 'Words'],
      ['End', 'Settings'],
      ['ArrowRight', 'History'],
      ['Home', 'History'],
    ];
    for (const [key, tab] of steps) {
      await o.page.keyboard.press(key);
      await expect.poll(() => focusedText(o)).toBe(tab);
      expect(await o.page.getAttribute('[role=tab][aria-selected=true]', 'data-page')).toMatch(/^dictation_/);
      expect(await o.page.locator('[role=tab][aria-selected=true]').textContent()).toBe(tab);
    }
    expect(await o.page.locator('[role=tab][tabindex="0"]').count()).toBe(1);
    await o.done();
  });

  it('sends the settings row to About while an update is available', async () => {
    const o = await open(s.browser, s.served, {
      scenario: appScenario({ get_updater_check_status: { value: fixture('updater-available.json') } }),
    });
    const row = o.page.getByRole('button', { name: 'Settings, Dravo 2.11 is ready' });
    await row.click();
    await expect.poll(() => o.page.title()).toBe('Dravo · About');
    await o.done();
  });

  it('opens the What\u2019s new sheet once per event, each after re-reading the update status', async () => {
    const o = await open(s.browser, s.served, { scenario: appScenario() });
    await o.page.waitForSelector('.sidebar');
    const before = (await o.calls('get_updater_check_status')).length;
    await o.emit('whats-new-open');
    await o.page.getByRole('dialog', { name: "What's new" }).waitFor();
    await o.page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => o.page.getByRole('dialog').count()).toBe(0);
    await o.emit('whats-new-open');
    await o.page.getByRole('dialog', { name: "What's new" }).waitFor();
    expect((await o.calls('get_updater_check_status')).length - before).toBe(2);
    // The application under the sheet is inert.
    expect(await o.page.evaluate(() => document.querySelector('.app')?.hasAttribute('inert'))).toBe(true);
    await o.done();
  });

  it('reopens What\u2019s new on the home page after an update', async () => {
    const o = await open(s.browser, s.served, { scenario: appScenario({ take_whats_new_reopen: { value: true } }) });
    await o.page.getByRole('dialog', { name: "What's new" }).waitFor();
    await expect.poll(() => o.page.title()).toBe('Dravo · Home');
    await o.done();
  });
});

describe('banners', () => {
  it('brings a dismissed banner back when its text changes', async () => {
    const settings = fixture<Record<string, unknown>>('settings.json');
    const o = await open(s.browser, s.served, {
      scenario: appScenario({ get_settings: { value: { ...settings, historyStoreWarning: 'History could not be opened.' } } }),
    });
    await o.page.getByRole('button', { name: 'Dictation', exact: true }).click();
    await o.page.getByText('History could not be opened.').waitFor();
    await o.page.getByRole('button', { name: 'Dismiss' }).click();
    await expect.poll(() => o.page.getByText('History could not be opened.').count()).toBe(0);
    const reads = (await o.calls('get_settings')).length;
    await o.emit('settings-changed');
    await expect.poll(async () => (await o.calls('get_settings')).length).toBe(reads + 1);
    await o.settle();
    expect(await o.page.getByText('History could not be opened.').count()).toBe(0);
    await o.setReply('get_settings', { value: { ...settings, historyStoreWarning: 'History is damaged.' } });
    await o.emit('settings-changed');
    await o.page.getByText('History is damaged.').waitFor();
    await o.done();
  });

  it('shows the settings error, the configuration warning off home, and the hold key item in dictation', async () => {
    const settings = fixture<Record<string, unknown>>('settings.json');
    const o = await open(s.browser, s.served, {
      scenario: appScenario({
        get_settings: { value: { ...settings, configWarning: 'config.json had an unknown key; it was ignored.' } },
        get_attention_items: { value: fixture('attention-hold-key.json') },
        dismiss_config_warning: { value: null },
      }),
    });
    await o.page.waitForSelector('.sidebar');
    expect(await o.page.locator('.banner').count()).toBe(0);
    await o.page.getByRole('button', { name: 'Dictation', exact: true }).click();
    await o.page.getByText('config.json had an unknown key; it was ignored.').waitFor();
    await o.page.getByRole('button', { name: 'Got it' }).click();
    await expect.poll(async () => (await o.calls('dismiss_config_warning')).length).toBe(1);
    await o.page.getByRole('button', { name: 'Choose another key ›' }).click();
    await expect.poll(() => o.page.title()).toBe('Dravo · Dictation › Settings');
    await o.done();

    const broken = await open(s.browser, s.served, { scenario: appScenario({ get_settings: { error: 'config.json is not valid JSON' } }) });
    await broken.page.getByText('Could not load settings: config.json is not valid JSON').waitFor();
    await broken.done();
  });
});

describe('live meeting card', () => {
  it('shows while recording on every page but the recorder, and Stop calls stop_meeting', async () => {
    const o = await open(s.browser, s.served, { scenario: appScenario({ stop_meeting: { value: null } }) });
    await o.page.waitForSelector('.sidebar');
    await o.emit('meeting-phase', fixture('meeting-recording.json'));
    const card = o.page.getByRole('link', { name: /^Recording, 12 minutes, open the Recorder$/ });
    await card.waitFor();
    expect(await o.page.getByRole('button', { name: 'Meetings, recording' }).count()).toBe(1);
    await card.click();
    await expect.poll(() => o.page.title()).toBe('Dravo · Recorder');
    expect(await o.page.locator('.live-card').count()).toBe(0);
    await o.page.getByRole('button', { name: 'Home' }).click();
    await o.page.getByRole('button', { name: 'Stop' }).click();
    await expect.poll(async () => (await o.calls('stop_meeting')).length).toBe(1);
    await o.done();
  });
});

// Pictures of the screens for people to look at (light and dark, 1180 × 760), written
// to the screenshot folder. Each also fails on console errors and policy violations.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { appScenario, fixture, launch, open, serveDist, type Served } from './harness';

let browser: Browser;
let served: Served;

beforeAll(async () => {
  served = await serveDist();
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  await served?.close();
});

describe.each([
  { scheme: 'light', dark: false },
  { scheme: 'dark', dark: true },
])('shell, $scheme', ({ scheme, dark }) => {
  it('home with an update, a recording meeting and a banner', async () => {
    const settings = fixture<Record<string, unknown>>('settings.json');
    const o = await open(browser, served, {
      dark,
      scenario: appScenario({
        get_updater_check_status: { value: fixture('updater-available.json') },
        get_settings: { value: { ...settings, historyStoreWarning: 'The history store could not be opened: permission denied.' } },
      }),
    });
    await o.emit('meeting-phase', fixture('meeting-recording.json'));
    await o.page.getByRole('button', { name: 'Dictation' }).click();
    await o.page.locator('.banner').waitFor();
    await o.page.mouse.move(600, 600);
    await o.shot(`shell-history-${scheme}`);
    await o.done();
  });
});

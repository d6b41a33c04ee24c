// About's "What's new in {label}" row over the running version's notes, as the command
// test writes them: shown with its "New" mark while no update waits, opening the sheet
// for the running version, which records the notes as seen; absent while an update waits.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { appScenario, fixture, open, session } from './harness';

const suite = session();

const here = dirname(fileURLToPath(import.meta.url));
interface Notes {
  notes: { version: string; headline: string };
  label: string;
  seen: boolean;
}
const running = JSON.parse(readFileSync(resolve(here, '../../src/golden/release-notes.json'), 'utf8')) as Notes;
const about = {
  get_app_info: { value: { version: '2.11.0', gitSha: '88d0da9', buildTimestamp: '2026-12-17T06:40:00Z' } },
  get_local_cleanup_info: { value: null },
  list_asr_models: { value: [] },
  mark_release_notes_seen: { value: null },
};

describe("about's what's new row", () => {
  it('without an update: the row with its New mark opens the running notes, which are then seen', async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({ ...about, get_release_notes: [{ value: running }, { value: { ...running, seen: true } }] }),
    });
    await o.emit('app-navigate', 'settings_about');
    const row = o.page.locator('.row', { hasText: `What's new in ${running.label}` });
    await row.waitFor();
    await row.getByText('Highlights from this release.').waitFor();
    await expect(row.getByRole('img', { name: 'New' }).count()).resolves.toBe(1);
    await row.getByRole('button', { name: `Open What's new in ${running.label}` }).click();
    const sheet = o.page.getByRole('dialog');
    await sheet.getByText(running.notes.headline).waitFor();
    await expect.poll(async () => (await o.calls('mark_release_notes_seen')).map((c) => c.args)).toEqual([{ version: running.notes.version }]);
    await o.page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
    await expect.poll(() => row.getByRole('img', { name: 'New' }).count()).toBe(0);
    await row.getByText(`What's new in ${running.label}`).waitFor();
    await o.done();
  });

  it('with an update waiting: no row for the running version', async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({ ...about, get_release_notes: { value: running }, get_updater_check_status: { value: fixture('updater-available.json') } }),
    });
    await o.emit('app-navigate', 'settings_about');
    await o.page.getByText('Dravo 2.11 is ready.').waitFor();
    await o.page.getByRole('button', { name: 'Open How to use Dravo' }).waitFor();
    await expect(o.page.getByText(/^What's new in /).count()).resolves.toBe(0);
    await o.done();
  });
});

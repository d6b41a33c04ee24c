// Text contrast of the theme, light and dark, measured by axe-core on the drawn page.
import AxeBuilder from '@axe-core/playwright';
import { describe, expect, it } from 'vitest';
import { appScenario, fixture, open, type Opened, session } from './harness';

const s = session();

async function contrastFaults(o: Opened): Promise<string[]> {
  const result = await new AxeBuilder({ page: o.page }).withRules(['color-contrast']).analyze();
  // The rule must have looked at text, or an empty list proves nothing.
  expect(result.passes.flatMap((p) => p.nodes).length).toBeGreaterThan(0);
  return result.violations.flatMap((v) => v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary ?? ''}`));
}

describe.each([
  { scheme: 'light', dark: false },
  { scheme: 'dark', dark: true },
])('contrast, $scheme', ({ dark }) => {
  it('of the shell with banners, an update chip and the live card', async () => {
    const settings = fixture<Record<string, unknown>>('settings.json');
    const o = await open(s.browser, s.served, {
      dark,
      scenario: appScenario({
        get_updater_check_status: { value: fixture('updater-available.json') },
        get_settings: { value: { ...settings, historyStoreWarning: 'The history store could not be opened.', configWarning: 'A setting was reset.' } },
        get_attention_items: { value: fixture('attention-hold-key.json') },
      }),
    });
    await o.emit('meeting-phase', { ...fixture<object>('meeting-recording.json'), remainingMs: 300_000 });
    await o.page.getByRole('button', { name: 'Dictation', exact: true }).click();
    await o.page.locator('.banner').first().waitFor();
    expect(await o.page.locator('.banner').count()).toBe(3);
    expect(await contrastFaults(o)).toEqual([]);
    await o.emit('meeting-phase', fixture('meeting-recording.json'));
    expect(await contrastFaults(o)).toEqual([]);
    await o.done();
  });

  it('of the capture bar with its alert', async () => {
    const o = await open(s.browser, s.served, {
      label: 'overlay',
      width: 400,
      height: 140,
      dark,
      scenario: { get_reduce_transparency_preferred: { value: true } },
    });
    const now = await o.page.evaluate(() => Date.now());
    await o.emit('dictation-state', {
      stage: 'recording',
      startedAtMs: now,
      trigger: 'hold',
      noSound: { reason: 'silence', deadlineMs: now + 9000, epoch: 1, canClick: true },
    });
    await o.page.getByText('No sound reaching Dravo').waitFor();
    expect(await contrastFaults(o)).toEqual([]);
    await o.done();
  });
});

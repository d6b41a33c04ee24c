// The shared widgets drawn in Chromium (the test gallery): placement against the real
// window, keyboard use, contrast, and pictures for people to look at.
import AxeBuilder from '@axe-core/playwright';
import { rmSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { buildGallery } from './gallery';
import { LAYOUT_STEP, open, session } from './harness';

let dir = '';
const s = session(
  async () => (dir = await buildGallery()),
  () => dir && rmSync(dir, { recursive: true, force: true }),
);

const gallery = (dark = false) => open(s.browser, s.served, { label: null, dark, scenario: {} });

describe('widgets in the browser', () => {
  it('opens a list box near the window bottom above its trigger, at least as wide', async () => {
    const o = await gallery();
    const trigger = o.page.getByRole('button', { name: 'Near the bottom: Cat' });
    await trigger.click();
    const list = o.page.getByRole('listbox', { name: 'Near the bottom' });
    await list.waitFor();
    // The list slides in by 2 px: measure where it comes to rest.
    await o.still();
    const [t, m] = [await trigger.boundingBox(), await list.boundingBox()];
    expect(m!.y + m!.height).toBeLessThanOrEqual(t!.y - 4 + LAYOUT_STEP);
    expect(m!.width).toBeGreaterThanOrEqual(t!.width - LAYOUT_STEP);
    await expect.poll(() => o.page.evaluate(() => document.activeElement?.textContent)).toBe('✓Cat');
    await o.page.keyboard.press('Tab');
    await expect.poll(() => list.count()).toBe(0);
    await expect.poll(() => o.page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Near the bottom: Cat');
    await o.done();
  });

  it('walks the type-ahead over Bash, Bell, Cat and Bird', async () => {
    const o = await gallery();
    await o.page.getByRole('button', { name: 'Shell: Bash' }).click();
    const focused = () => o.page.evaluate(() => document.activeElement?.textContent?.replace('✓', ''));
    // The list opens with the keyboard on the chosen entry.
    await expect.poll(focused).toBe('Bash');
    for (const next of ['Bell', 'Bird', 'Bash']) {
      await o.page.keyboard.press('b');
      await expect.poll(focused).toBe(next);
    }
    await o.page.keyboard.press('ArrowUp');
    await expect.poll(focused).toBe('Bird');
    await o.page.keyboard.press('Enter');
    await o.page.getByRole('button', { name: 'Shell: Bird' }).waitFor();
    await o.done();
  });

  it('closes a popover on Escape with focus back on its trigger, and opens a tip on focus', async () => {
    const o = await gallery();
    const trigger = o.page.getByRole('button', { name: 'Downloads' });
    await trigger.click();
    await o.page.getByRole('dialog', { name: 'Downloads' }).waitFor();
    await o.page.keyboard.press('Escape');
    // The key is handled by the page; the popover goes with its next render.
    await expect.poll(() => o.page.getByRole('dialog').count()).toBe(0);
    expect(await o.page.evaluate(() => document.activeElement?.textContent)).toBe('Downloads');
    await o.page.getByRole('button', { name: 'About hold keys' }).focus();
    await o.page.getByRole('tooltip').waitFor();
    await o.page.keyboard.press('Escape');
    await expect.poll(() => o.page.getByRole('tooltip').count()).toBe(0);
    await o.done();
  });

  it('keeps Tab inside a sheet: from its last control to its first, and Escape closes it', async () => {
    const o = await gallery();
    const opener = o.page.getByRole('button', { name: 'Open sheet' });
    await opener.click();
    const sheet = o.page.getByRole('dialog', { name: 'Check pasting' });
    await sheet.waitFor();
    const active = () => o.page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent);
    await expect.poll(active).toBe('Close');
    await sheet.getByRole('button', { name: 'Copy details' }).focus();
    await o.page.keyboard.press('Tab');
    await expect.poll(active).toBe('Close');
    await o.page.keyboard.press('Shift+Tab');
    await expect.poll(active).toBe('Copy details');
    await o.page.keyboard.press('Escape');
    await expect.poll(() => sheet.count()).toBe(0);
    await expect.poll(active).toBe('Open sheet');
    await o.done();
  });

  it('follows a readout link with this page as the return page', async () => {
    const o = await gallery();
    await o.page.getByRole('button', { name: 'Models ›' }).click();
    await expect.poll(() => o.page.textContent('#last')).toBe('navigate settings_models');
    await o.done();
  });
});

describe.each([
  { scheme: 'light', dark: false },
  { scheme: 'dark', dark: true },
])('gallery, $scheme', ({ scheme, dark }) => {
  it('has enough text contrast and is pictured', async () => {
    const o = await gallery(dark);
    await o.page.setViewportSize({ width: 1000, height: 1400 });
    // Colours mid-fade are not the ones at rest.
    await o.still();
    const r = await new AxeBuilder({ page: o.page }).withRules(['color-contrast']).analyze();
    expect(r.violations.flatMap((v) => v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary}`))).toEqual([]);
    await o.shot(`widgets-${scheme}`);
    await o.page.getByRole('button', { name: 'Sources: 1 of 3' }).click();
    await o.page.getByRole('button', { name: 'About Dictation' }).hover();
    await o.shot(`widgets-open-${scheme}`);
    await o.done();
  });
});

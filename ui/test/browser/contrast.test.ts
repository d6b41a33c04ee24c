// Text contrast of the theme, light and dark, measured by axe-core on the drawn page.
import AxeBuilder from '@axe-core/playwright';
import { describe, expect, it } from 'vitest';
import { appScenario, fixture, open, type Opened, session } from './harness';

const s = session();

async function contrastFaults(o: Opened): Promise<string[]> {
  // Colours mid-fade (a hovered row, an entering bar) are not the ones at rest.
  await o.still();
  const result = await new AxeBuilder({ page: o.page }).withRules(['color-contrast']).analyze();
  // The rule must have looked at text, or an empty list proves nothing.
  expect(result.passes.flatMap((p) => p.nodes).length).toBeGreaterThan(0);
  return result.violations.flatMap((v) => v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary ?? ''}`));
}

const luminance = (c: number[]) =>
  c.map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4)).reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
const ratio = (a: number[], b: number[]) => {
  const [x, y] = [luminance(a), luminance(b)];
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
};

/**
 * The lowest contrast of an element's text colour against what is drawn under it, pixel by
 * pixel: axe reads the bar's colours but not a glow painted over them.
 */
async function lowestContrast(o: Opened, selector: string): Promise<number> {
  const el = o.page.locator(selector);
  const box = (await el.boundingBox())!;
  const ink = await el.evaluate((e) => getComputedStyle(e).color);
  await el.evaluate((e) => ((e as HTMLElement).style.visibility = 'hidden'));
  const png = (await o.page.screenshot({ clip: box, animations: 'disabled' })).toString('base64');
  await el.evaluate((e) => ((e as HTMLElement).style.visibility = ''));
  const blank = await o.context.newPage();
  const px = await blank.evaluate(async (b64) => {
    const bmp = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/png' }));
    const g = new OffscreenCanvas(bmp.width, bmp.height).getContext('2d')!;
    g.drawImage(bmp, 0, 0);
    return Array.from(g.getImageData(0, 0, bmp.width, bmp.height).data);
  }, png);
  await blank.close();
  const [r, g, b, a = 1] = /rgba?\(([^)]+)\)/.exec(ink)![1].split(',').map(Number);
  let lowest = Infinity;
  for (let i = 0; i < px.length; i += 4) {
    const under = [px[i], px[i + 1], px[i + 2]];
    lowest = Math.min(
      lowest,
      ratio(
        [r, g, b].map((v, k) => a * v + (1 - a) * under[k]),
        under,
      ),
    );
  }
  return lowest;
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

  // Over a white desktop the glass is at its lightest, and a loud tick makes the halo glow most.
  it.each(['recording', 'meeting'])('of the capture bar label while %s, over its halo', async (stage) => {
    const o = await open(s.browser, s.served, {
      label: 'overlay',
      width: 400,
      height: 140,
      dark,
      scenario: { get_reduce_transparency_preferred: { value: false } },
    });
    await o.page.addStyleTag({ content: 'html[data-window=overlay]{background:#fff !important}' });
    await o.emit('dictation-state', { stage, startedAtMs: await o.page.evaluate(() => Date.now()), trigger: 'hold' });
    await o.page.locator('.bar-label').waitFor();
    await o.emit('capture-level-tick', { peakDbfs: -3, rmsDbfs: -8, isSilent: false });
    // The halo's opacity transition and the bar's entry have ended.
    await o.still();
    expect(await lowestContrast(o, '.bar-label')).toBeGreaterThanOrEqual(4.5);
    await o.done();
  });
});

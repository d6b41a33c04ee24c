// Download failures as the onboarding and the Models page draw them: the header pill's
// ring filled to its share over a drawn track while a download runs, never turning, and a
// warning mark in its place once the download has stopped; a failed tier's tip with the
// cause in Dravo's words and when Dravo tries again; the Models row's tip with the cause.
import { describe, expect, it } from 'vitest';
import { appScenario, open, permissions, session } from './harness';

const suite = session();

const modelOf = (role: string) => (role === 'dictation' || role === 'meeting_speech' ? 'parakeet-tdt-0.6b-v3' : `${role}-1`);
const download = (role: string, fetch: Record<string, unknown>, bytes: number, mirrors: string | null = null) => ({
  role,
  modelId: modelOf(role),
  label: role === 'dictation' ? 'Streaming English' : null,
  bytes,
  fetch,
  replacing: false,
  mirrors,
});
// The runner's error as a failed hub request words it.
const RAW = 'asr model download failed: could not resolve the main branch of owner/repo: Failed to connect to 127.0.0.1 port 9 after 0 ms';
const CAUSE = "this computer couldn't reach the download server.";
const failedList = [
  download('dictation', { state: 'failed', error: RAW }, 0.7e9),
  download('meeting_speech', { state: 'failed', error: RAW }, 0.7e9, 'dictation'),
  download('cleanup', { state: 'waiting' }, 1.1e9),
  download('meeting_notes', { state: 'waiting' }, 2.6e9),
];
const onboarding = (step: string, list: unknown[]) =>
  appScenario({
    setup_state: { value: { step, modelsSkipped: false, tryCounted: false } },
    set_setup_progress: [{ value: { step, modelsSkipped: false } }],
    record_setup_signal: { value: null },
    get_permission_guidance_snapshot: { value: permissions({ microphone: 'granted', accessibility: 'granted', meetingAudio: 'not_determined' }) },
    setup_facts: { value: { firstName: 'Robin', globeKey: 'unknown', temporaryLocation: false } },
    included_downloads_status: { value: list },
  });

/** What the pill draws: a ring, a warning mark, or neither. */
const mark = (o: Awaited<ReturnType<typeof open>>) =>
  o.page.locator('.onb-pill').evaluate((pill) => (pill.querySelector('.pill-ring') ? 'ring' : pill.querySelector('.icon-warning') ? 'warning' : 'none'));

/** The ring's filled share of its length, and whether anything on it animates. */
const ring = (o: Awaited<ReturnType<typeof open>>) =>
  o.page.locator('.onb-pill .pill-ring').evaluate((svg) => {
    const fill = svg.querySelector<SVGCircleElement>('.pill-ring-fill')!;
    const track = svg.querySelector<SVGCircleElement>('.pill-ring-track')!;
    const [filled, length] = fill.getAttribute('stroke-dasharray')!.split(' ').map(Number);
    const luminance = (css: string) => {
      const [r, g, b] = (css.match(/[\d.]+/g) ?? []).slice(0, 3).map((v) => {
        const c = Number(v) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const [a, b] = [luminance(getComputedStyle(track).stroke), luminance(getComputedStyle(svg.closest('.onb-pill')!).backgroundColor)];
    const contrast = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    // The unfilled track stands out from the pill, so a small share reads as part of a ring.
    return { share: Math.round((filled / length) * 100), animations: svg.getAnimations({ subtree: true }).length, trackDrawn: contrast >= 1.5 };
  });

describe('download failures', () => {
  it('the pill shows a stopped download with a warning mark, and a running one as a share of a drawn ring', async () => {
    const o = await open(suite.browser, suite.served, { scenario: onboarding('dictation_and_meetings', failedList) });
    await o.page.getByRole('button', { name: 'Downloads, Streaming English Not downloaded' }).waitFor();
    await expect(mark(o)).resolves.toBe('warning');
    await o.shot('onboarding-pill-failed');
    await o.emit('included-downloads-changed', [download('dictation', { state: 'fetching', percent: null, remainingS: null }, 0.7e9), ...failedList.slice(1)]);
    await o.page.getByRole('button', { name: 'Downloads, Streaming English', exact: true }).waitFor();
    await expect(ring(o)).resolves.toEqual({ share: 6, animations: 0, trackDrawn: true });
    await o.emit('included-downloads-changed', [download('dictation', { state: 'fetching', percent: 42, remainingS: 60 }, 0.7e9), ...failedList.slice(1)]);
    await o.page.getByRole('button', { name: 'Downloads, Streaming English 42%' }).waitFor();
    await expect.poll(async () => (await ring(o)).share).toBe(42);
    // Out of space is stopped too: nothing fills until there is room.
    await o.emit('included-downloads-changed', [
      download('dictation', { state: 'needsSpace', neededBytes: 2e8, freeBytes: 5e8 }, 0.7e9),
      ...failedList.slice(1),
    ]);
    await o.page.getByRole('button', { name: 'Downloads, Streaming English Needs space' }).waitFor();
    await expect(mark(o)).resolves.toBe('warning');
    await o.done();
  });

  // Three tiers that could not download are not "downloading": the foot line says Dravo
  // tries again, and nothing says they download now.
  for (const dark of [false, true])
    it(`three failed tiers are never called downloading (${dark ? 'dark' : 'light'})`, async () => {
      const failed = (role: string, bytes: number, mirrors: string | null = null) => download(role, { state: 'failed', error: RAW }, bytes, mirrors);
      const list = [failed('dictation', 0.7e9), failed('meeting_speech', 0.7e9, 'dictation'), failed('cleanup', 1.1e9), failed('meeting_notes', 2.6e9)];
      const o = await open(suite.browser, suite.served, { dark, scenario: onboarding('models', list) });
      await expect.poll(() => o.page.locator('.tier').getByText("Couldn't download. Dravo will try again.").count()).toBe(3);
      await o.page.getByText("Carry on: Dravo tries again in a minute, and when you're back online.").waitFor();
      await expect(o.page.getByText('Carry on while they download.').count()).resolves.toBe(0);
      await o.page.getByText('4.4 GB to download').waitFor();
      await o.shot(`onboarding-models-all-failed-${dark ? 'dark' : 'light'}`);
      await o.done();
    });

  it("a failed tier's tip gives the reason and when Dravo tries again", async () => {
    const o = await open(suite.browser, suite.served, { scenario: onboarding('models', failedList) });
    const tier = o.page.locator('.tier', { hasText: 'Dictation' });
    await tier.getByText("Couldn't download. Dravo will try again.").waitFor();
    await tier.getByRole('button', { name: 'About Dictation' }).hover();
    const tip = o.page.getByRole('tooltip');
    await tip.getByText("Couldn't download:").waitFor();
    await tip.getByText(CAUSE, { exact: false }).waitFor();
    await tip.getByText("Dravo tries again in a minute, and when you're back online.", { exact: false }).waitFor();
    await expect(tip.textContent()).resolves.not.toMatch(/127\.0\.0\.1|resolve|branch|port/);
    await o.done();
  });

  it("the Models row's tip starts with Couldn't download: and the reason", async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        list_asr_models: {
          value: [{ id: 'parakeet-tdt-0.6b-v3', displayName: 'Streaming English', language: 'English', sizeBytes: 0.7e9, recommended: true, wanted: false }],
        },
        included_downloads_status: { value: failedList },
        list_local_cleanup_models: { value: [] },
        get_local_cleanup_info: { value: null },
        meeting_notes_model_status: { value: null },
      }),
    });
    await o.emit('app-navigate', 'settings_models');
    await o.page.getByText("Couldn't download. Dravo will try again.").first().waitFor();
    await o.page.getByRole('button', { name: 'About Dictation model' }).hover();
    const tip = o.page.getByRole('tooltip');
    await tip.getByText(`Couldn't download: ${CAUSE.slice(0, -1)}`, { exact: false }).waitFor();
    await expect(tip.textContent()).resolves.not.toMatch(/127\.0\.0\.1|resolve|branch|port/);
    await o.done();
  });
});

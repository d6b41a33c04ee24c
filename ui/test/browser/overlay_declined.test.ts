// The capture bar in Chromium when a hold is declined because the last dictation is
// still transcribing: the payload the driver sends (src/golden) puts the reason on the
// bar at once, and the dictation's own end replaces it.
import { describe, expect, it } from 'vitest';
import golden from '../../src/golden/dictation-state-hold-declined.json';
import { open, session } from './harness';

const s = session();

describe('capture bar, hold declined in flight', () => {
  it('says the hold is not recording and why, then gives way to the delivery', async () => {
    const o = await open(s.browser, s.served, {
      label: 'overlay',
      width: 400,
      height: 140,
      scenario: {
        get_applied_overlay_material: { value: 'solid' },
        get_reduce_transparency_preferred: { value: false },
        keep_recording: { value: null },
      },
    });
    const start = await o.page.evaluate(() => Date.now());
    await o.emit('dictation-state', { stage: 'recording', startedAtMs: start, trigger: 'hold' });
    await o.page.locator('.capture-bar[data-stage=recording]').waitFor();
    await o.emit('dictation-state', { stage: 'transcribing', startedAtMs: start + 1000 });
    await o.page.locator('.capture-bar[data-stage=transcribing]').waitFor();

    await o.emit('dictation-state', golden);
    await o.page.locator('.capture-bar[data-stage=hold_declined]').waitFor();
    await o.page.getByText('Not recording · still transcribing').waitFor();
    expect(await o.page.getByText('Transcribing', { exact: true }).count()).toBe(0);

    await o.emit('dictation-state', { stage: 'delivered' });
    await o.page.locator('.capture-bar[data-stage=delivered]').waitFor();
    expect(await o.page.getByText('Not recording · still transcribing').count()).toBe(0);
    await o.done();
  });
});

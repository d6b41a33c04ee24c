// The capture bar in Chromium: driven by "dictation-state" and "capture-level-tick".
import { describe, expect, it } from 'vitest';
import { near, open, type Opened, session } from './harness';

const s = session();

const overlay = (extra: { reducedMotion?: boolean; transparency?: unknown } = {}) =>
  open(s.browser, s.served, {
    label: 'overlay',
    width: 400,
    height: 140,
    reducedMotion: extra.reducedMotion,
    scenario: {
      get_applied_overlay_material: { value: 'solid' },
      get_reduce_transparency_preferred: { value: extra.transparency ?? false },
      keep_recording: { value: null },
    },
  });

const now = (o: Opened) => o.page.evaluate(() => Date.now());

describe('capture bar', () => {
  // The shell cuts a window without a compositor to the pill and lets the pointer through
  // everywhere but the "Keep recording" button: the page tells it both.
  it('reports the pill it draws and the button that takes the pointer', async () => {
    const o = await overlay();
    await o.page.evaluate(() => {
      const w = window as unknown as { webkit: { messageHandlers: Record<string, unknown> }; __shapes: unknown[] };
      w.__shapes = [];
      w.webkit.messageHandlers.dravoShape = { postMessage: (m: unknown) => w.__shapes.push(JSON.parse(JSON.stringify(m))) };
    });
    type Shape = { drawn: number[] | null; hits: number[][] };
    const last = () => o.page.evaluate(() => (window as unknown as { __shapes: Shape[] }).__shapes.at(-1));
    const start = (await now(o)) - 1000;
    await o.emit('dictation-state', { stage: 'recording', startedAtMs: start, trigger: 'hold' });
    await o.page.locator('.capture-bar[data-stage=recording]').waitFor();
    await expect.poll(async () => (await last())?.drawn?.length).toBe(5);
    const pill = (await last())!;
    const [x, y, w, h, r] = pill.drawn!;
    expect(h).toBe(40);
    expect(r).toBe(20);
    expect(y + h).toBe(140 - 24);
    expect(Math.abs(x + w / 2 - 200)).toBeLessThanOrEqual(1);
    expect(pill.hits).toEqual([]);

    await o.emit('dictation-state', {
      stage: 'recording',
      startedAtMs: start,
      trigger: 'hold',
      noSound: { reason: 'no_signal', deadlineMs: start + 30_000, epoch: 4, canClick: true },
    });
    const keep = o.page.getByRole('button', { name: 'Keep recording' });
    await keep.waitFor();
    // The page's own box of the button once the bar has come to rest, to the layout's step:
    // the report gives the layout box whenever it is sent, mid-entry too.
    await o.still();
    const b = (await keep.boundingBox())!;
    const button = [b.x, b.y, b.width, b.height];
    await expect.poll(async () => (await last())?.hits[0]).toSatisfy((hit: number[] | undefined) => near(hit, button));
    const alert = (await last())!;
    expect(alert.hits).toHaveLength(1);
    const [bx, by, bw, bh] = alert.hits[0];
    const [ax, ay, aw, ah] = alert.drawn!;
    expect(ah).toBeGreaterThan(40);
    expect(bx >= ax && by >= ay && bx + bw <= ax + aw && by + bh <= ay + ah).toBe(true);
    // The shell rounds the box outwards: the pointer is taken over every pixel of the button.
    const region = [Math.floor(bx), Math.floor(by), Math.ceil(bx + bw), Math.ceil(by + bh)];
    expect(region[0] <= b.x && region[1] <= b.y && region[2] >= b.x + b.width && region[3] >= b.y + b.height).toBe(true);

    await o.emit('dictation-state', { stage: 'idle' });
    await expect.poll(async () => (await last())?.drawn ?? null).toBeNull();
    await o.done();
  });

  it('draws a recording with 12 equaliser bars that follow the level', async () => {
    const o = await overlay();
    await o.emit('dictation-state', { stage: 'recording', startedAtMs: (await now(o)) - 65_000, trigger: 'hold' });
    await o.page.locator('.capture-bar[data-stage=recording]').waitFor();
    expect(await o.page.locator('.eq-bar').count()).toBe(12);
    expect(await o.page.locator('.bar-label').textContent()).toBe('Recording');
    expect(await o.page.locator('.bar-clock').textContent()).toMatch(/^1:0[5-6]$/);
    // The bars take a level once the page has set them up, which may come after the tick.
    const scales = () => o.page.$$eval('.eq-bar', (bars) => bars.map((b) => (b as HTMLElement).style.transform));
    await o.emit('capture-level-tick', { peakDbfs: -3, rmsDbfs: -8, isSilent: false });
    await expect.poll(scales).toSatisfy((all: string[]) => all.length === 12 && all.every((s) => s !== 'scaleY(0.18)'));
    expect(await o.page.locator('.eq-bar.quiet').count()).toBe(0);
    await o.emit('capture-level-tick', { peakDbfs: -60, rmsDbfs: -50, isSilent: false });
    await expect.poll(async () => new Set(await scales())).toEqual(new Set(['scaleY(0.18)']));
    await o.done();
  });

  it('asks for the transparency preference once per recording', async () => {
    const o = await overlay({ transparency: true });
    const start = (await now(o)) - 1000;
    await o.emit('dictation-state', { stage: 'recording', startedAtMs: start, trigger: 'chord' });
    await o.page.locator('.capture-bar.solid').waitFor();
    await o.emit('dictation-state', {
      stage: 'recording',
      startedAtMs: start,
      trigger: 'chord',
      noSound: { reason: 'no_signal', deadlineMs: start - 5000, epoch: 3, canClick: true },
    });
    await o.page.getByText('No sound reaching Dravo').waitFor();
    expect(await o.page.locator('.bar-alert-count').textContent()).toBe('Stopping in 0s');
    expect((await o.calls('get_reduce_transparency_preferred')).length).toBe(1);
    // The button keeps focus where it was and sends the alert's epoch.
    await o.page.getByRole('button', { name: 'Keep recording' }).click();
    await expect.poll(async () => (await o.calls('keep_recording')).map((c) => c.args)).toEqual([{ epoch: 3 }]);
    expect(await o.page.evaluate(() => document.activeElement === document.body)).toBe(true);
    await o.done();
  });

  it.each([
    { end: { stage: 'delivered' }, label: null },
    { end: { stage: 'on_clipboard' }, label: 'On clipboard' },
    { end: { stage: 'failed', rawKept: true }, label: 'Failed · text saved' },
  ])('ends $end.stage with its label, then leaves', async ({ end, label }) => {
    const o = await overlay();
    await o.emit('dictation-state', { stage: 'recording', startedAtMs: await now(o), trigger: 'hold' });
    await o.page.locator('.capture-bar').waitFor();
    await o.emit('dictation-state', end);
    if (label) expect(await o.page.locator('.bar-label').textContent()).toBe(label);
    // Every class the bar wears from here on, seen in the page (the exact hold and exit
    // times are the presenter's unit tests; here: it leaves through its exit).
    await o.page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __barClasses: string[] }).__barClasses = seen;
      new MutationObserver(() => {
        const bar = document.querySelector('.capture-bar');
        if (bar) seen.push(bar.className);
      }).observe(document.body, { subtree: true, attributes: true, childList: true });
    });
    await o.emit('dictation-state', { stage: 'idle' });
    await o.page.locator('.capture-bar').waitFor({ state: 'detached' });
    const classes = await o.page.evaluate(() => (window as unknown as { __barClasses: string[] }).__barClasses);
    expect(classes.some((c) => c.split(' ').includes('exiting'))).toBe(true);
    await o.done();
  });

  it('shows the static level and "Processing…" under reduced motion', async () => {
    const o = await overlay({ reducedMotion: true });
    await o.emit('dictation-state', { stage: 'recording', startedAtMs: await now(o), trigger: 'hold' });
    await o.page.locator('.static-level').waitFor();
    await o.emit('capture-level-tick', { peakDbfs: -10, rmsDbfs: -20, isSilent: false });
    await expect.poll(() => o.page.locator('.static-seg.lit').count()).toBe(2);
    expect(await o.page.locator('.eq-bar').count()).toBe(0);
    await o.emit('dictation-state', { stage: 'transcribing', startedAtMs: await now(o) });
    await o.page.getByText('Processing…').waitFor();
    await o.done();
  });
});

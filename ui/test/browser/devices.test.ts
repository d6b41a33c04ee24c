// The devices page in Chromium: the microphone order list by keyboard and by drag, a
// failed reorder, and the picture mid-drag in both schemes.
import { describe, expect, it } from 'vitest';
import { appScenario, LAYOUT_STEP, near, open, permissions, session } from './harness';
import { SCHEMES } from './suite';

const suite = session();

const mics = {
  rows: [
    { key: 'system_default', name: 'System default', transport: 'other', connected: true, inUse: true, isNew: false, rank: 1 },
    { key: 'usb-shure', name: 'USB Podcast Microphone', transport: 'usb', connected: true, inUse: false, isNew: true, rank: null },
    { key: 'bt-headset', name: 'Bluetooth Headset', transport: 'bluetooth', connected: true, inUse: false, isNew: false, rank: null },
    { key: 'old-webcam', name: 'Webcam Microphone', transport: 'usb', connected: false, inUse: false, isNew: false, rank: null },
  ],
  systemDefaultNow: 'Built-in Audio Analog Stereo',
  keptByMeeting: null,
};
const speakers = {
  rows: [{ key: 'system_default', name: 'System default', transport: 'other', connected: true, inUse: true, isNew: false, rank: 1 }],
  systemDefaultNow: 'Built-in Audio Analog Stereo',
  keptByMeeting: null,
};
const snapshot = permissions(
  {
    microphone: { state: 'granted', headline: 'Microphone allowed' },
    notifications: { state: 'not_determined', headline: 'Notifications not asked', fixes: ['request'] },
  },
  true,
);
const scenario = (extra = {}) =>
  appScenario({
    list_input_devices: { value: mics },
    list_output_devices: { value: speakers },
    get_permission_guidance_snapshot: { value: snapshot },
    ...extra,
  });

/** Opens the microphone list and waits until it has the keyboard. */
async function openList(o: Awaited<ReturnType<typeof open>>) {
  await o.page.getByRole('button', { name: /^Microphone:/ }).click();
  await expect.poll(() => o.page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('listbox');
}

const names = (o: Awaited<ReturnType<typeof open>>) => o.page.locator('.order-row .order-name').allTextContents();

describe.each(SCHEMES)('devices, $scheme', ({ scheme, dark }) => {
  it('order list mid-drag', async () => {
    const o = await open(suite.browser, suite.served, { dark, scenario: scenario() });
    await o.emit('app-navigate', 'settings_devices');
    await o.page.getByRole('button', { name: 'Microphone: System default · Built-in Audio Analog Stereo' }).click();
    const row = o.page.locator('.order-row').nth(1);
    await row.waitFor();
    // The list slides in: take the row where it comes to rest.
    await o.still();
    const box = (await row.boundingBox())!;
    await o.page.mouse.move(box.x + 40, box.y + box.height / 2);
    await o.page.mouse.down();
    // Up past the middle of System default (two lines tall): the row lands first.
    await o.page.mouse.move(box.x + 40, box.y - 2 * box.height, { steps: 4 });
    await o.page.locator('.order-rows.dragging').waitFor();
    expect((await names(o))[0]).toContain('USB Podcast Microphone');
    await o.shot(`page-devices-drag-${scheme}`);
    await o.page.mouse.up();
    await o.done();
  });
});

describe('devices', () => {
  it('System default first: its line, numbers, and the separator; Alt+Up moves and commits', async () => {
    const reordered = { ...mics, rows: [mics.rows[1], mics.rows[0], mics.rows[2], mics.rows[3]].map((r, i) => ({ ...r, rank: i < 2 ? i + 1 : null })) };
    const o = await open(suite.browser, suite.served, { scenario: scenario({ set_input_device_order: { value: reordered } }) });
    await o.emit('app-navigate', 'settings_devices');
    await openList(o);
    await o.page.getByText('Drag a microphone above System default to prefer it.').waitFor();
    await o.page.getByText("Dravo won't switch to these on its own.").waitFor();
    await o.page.keyboard.press('ArrowDown');
    await o.page.keyboard.press('Alt+ArrowUp');
    await expect
      .poll(async () => (await o.calls('set_input_device_order')).map((c) => c.args))
      .toEqual([{ keys: ['usb-shure', 'system_default', 'bt-headset', 'old-webcam'] }]);
    expect((await names(o))[0]).toContain('USB Podcast Microphone');
    await o.done();
  });

  it('a failed reorder puts the rows back under the error', async () => {
    const o = await open(suite.browser, suite.served, { scenario: scenario({ set_input_device_order: { error: 'the sound server went away' } }) });
    await o.emit('app-navigate', 'settings_devices');
    await openList(o);
    const before = await names(o);
    await o.page.keyboard.press('ArrowDown');
    await o.page.keyboard.press('Alt+ArrowUp');
    await o.page.getByText('Could not change the microphone: the sound server went away').waitFor();
    expect(await names(o)).toEqual(before);
    await o.done();
  });

  it('Delete forgets only a device that is not connected; Enter uses a connected one now', async () => {
    const o = await open(suite.browser, suite.served, { scenario: scenario({ forget_input_device: { value: mics }, use_input_device_now: { value: mics } }) });
    await o.emit('app-navigate', 'settings_devices');
    await openList(o);
    await o.page.keyboard.press('ArrowDown');
    await o.page.keyboard.press('Delete');
    await o.page.keyboard.press('Enter');
    await o.page.keyboard.press('End');
    await o.page.keyboard.press('Delete');
    await expect.poll(async () => (await o.calls('forget_input_device')).map((c) => c.args)).toEqual([{ key: 'old-webcam' }]);
    expect((await o.calls('use_input_device_now')).map((c) => c.args)).toEqual([{ key: 'usb-shure' }]);
    await o.done();
  });

  it('the row menu: Space opens it under the row, its items follow the row, Escape closes it before the list; a grip click opens it too', async () => {
    const o = await open(suite.browser, suite.served, { scenario: scenario({ forget_input_device: { value: mics } }) });
    await o.emit('app-navigate', 'settings_devices');
    await openList(o);
    await o.page.keyboard.press('ArrowDown');
    await o.page.keyboard.press(' ');
    const menu = o.page.getByRole('menu', { name: 'USB Podcast Microphone actions' });
    await menu.waitFor();
    const disabled = () => menu.locator('[role=menuitem][aria-disabled=true] .menu-item-text').allTextContents();
    expect(await disabled()).toEqual(['Forget']);
    // The list and the menu slide in by 2 px: measure where they come to rest, to the layout's step.
    await o.still();
    const list = (await o.page.getByRole('listbox', { name: 'Microphone order' }).boundingBox())!;
    const row = (await o.page.locator('.order-row').nth(1).boundingBox())!;
    const at = (await menu.boundingBox())!;
    expect([at.x, at.y]).toSatisfy((xy: number[]) => near(xy, [list.x + 18, row.y + row.height + 4]));
    await o.page.keyboard.press('Escape');
    await expect.poll(() => menu.count()).toBe(0);
    await expect.poll(() => o.page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('listbox');
    await o.page.keyboard.press('Escape');
    await expect.poll(() => o.page.getByRole('listbox', { name: 'Microphone order' }).count()).toBe(0);
    // The last row is not connected: its grip opens the menu, where only Forget and the moves up are offered.
    await openList(o);
    await o.page.locator('.order-row').last().locator('.grip').click();
    const last = o.page.getByRole('menu', { name: 'Webcam Microphone actions' });
    await last.waitFor();
    expect(await last.locator('[role=menuitem][aria-disabled=true] .menu-item-text').allTextContents()).toEqual(['Move down', 'Use now']);
    await last.getByRole('menuitem', { name: 'Forget' }).click();
    await expect.poll(async () => (await o.calls('forget_input_device')).map((c) => c.args)).toEqual([{ key: 'old-webcam' }]);
    await o.done();
  });

  it("the test row's two meters line up with their captions on one line each, at the smallest window too", async () => {
    const level = (track: string, state: string) => ({
      track,
      active: true,
      peakDbfs: -60,
      rmsDbfs: -60,
      isSilent: true,
      state,
      heard: false,
      zoneLowDbfs: track === 'loopback' ? -30 : -35,
    });
    for (const width of [1180, 1000]) {
      const o = await open(suite.browser, suite.served, {
        width,
        scenario: scenario({ test_meeting_audio: { value: snapshot }, test_meeting_levels: { value: null } }),
      });
      await o.emit('app-navigate', 'settings_devices');
      await o.page.getByRole('button', { name: 'Test', exact: true }).click();
      await o.page.getByRole('button', { name: 'Stop test' }).waitFor();
      // The longest captions: nothing on either track.
      await o.emit('meeting-levels', level('microphone', 'silent'));
      await o.emit('meeting-levels', level('loopback', 'silent'));
      await o.page.getByText('No sound is reaching Dravo').waitFor();
      await o.page.getByText('Nothing is playing').waitFor();
      const boxes = await o.page.evaluate(() => {
        const box = (e: Element) => e.getBoundingClientRect().toJSON() as DOMRect;
        const lines = [...document.querySelectorAll('.meter-line')];
        return lines.map((line) => ({
          bar: box(line.querySelector('.meter')!),
          texts: [...line.querySelectorAll(':scope > span')].map((s) => ({ h: box(s).height, lh: parseFloat(getComputedStyle(s).lineHeight) })),
          aim: box(line.querySelector('.meter-aim')!),
          loud: box(line.querySelector('.meter-scale > span:last-child')!),
        }));
      });
      expect(boxes).toHaveLength(2);
      const [mic, system] = boxes;
      expect([system.bar.left, system.bar.width], `width ${width}`).toSatisfy((bar: number[]) => near(bar, [mic.bar.left, mic.bar.width]));
      for (const b of boxes) {
        for (const t of b.texts) expect(t.h, `width ${width}`).toBeLessThanOrEqual(t.lh + 1);
        expect(b.aim.right, `width ${width}`).toBeLessThanOrEqual(b.loud.left);
      }
      await o.done();
    }
  });

  it("the device list follows the menus' width rule on Devices and on the Recorder: as wide on both, at least its trigger, a long name cut with a title", async () => {
    const long = 'Sennheiser Professional USB Conference Microphone Array with Echo Cancellation';
    const listing = { ...mics, rows: [mics.rows[0], { ...mics.rows[1], name: long }, mics.rows[2]] };
    const widths: number[] = [];
    for (const page of ['settings_devices', 'meetings_recorder']) {
      const o = await open(suite.browser, suite.served, { scenario: scenario({ list_input_devices: { value: listing }, list_meetings: { value: [] } }) });
      await o.emit('app-navigate', page);
      const trigger = o.page.getByRole('button', { name: /^Microphone:/ }).first();
      await trigger.click();
      const popup = o.page.getByRole('dialog', { name: 'Microphone order' });
      await popup.waitFor();
      // The pressed trigger and the entering list move: measure them at rest.
      await o.still();
      const [t, p] = [(await trigger.boundingBox())!, (await popup.boundingBox())!];
      expect(p.width, page).toBeGreaterThanOrEqual(t.width - LAYOUT_STEP);
      expect(p.width, page).toBeLessThanOrEqual(440);
      const name = popup.locator('.order-name-text').nth(1);
      expect(await name.getAttribute('title'), page).toBe(long);
      expect(await name.evaluate((el) => el.scrollHeight <= parseFloat(getComputedStyle(el).lineHeight) + 1), `${page}: one line`).toBe(true);
      widths.push(p.width);
      await o.done();
    }
    expect(widths).toSatisfy((w: number[]) => near([w[1]], [w[0]]));
  });

  // The chime's notes leave gaps of a tick or two that read silent: the caption and the
  // bar keep the last note through them, and a longer silence empties the bar (held peak
  // and all) as the caption says Nothing is playing.
  // Where the page clock starts decides whether two readings land in one frame: earlier, a
  // start of 18:10 lost the sounding reading that came just before a silent one.
  it.each([
    ['now', Date.now()],
    ['17:50', Date.parse('2026-12-31T17:50:00Z')],
    ['18:10', Date.parse('2026-12-31T18:10:00Z')],
    ['18:20', Date.parse('2026-12-31T18:20:00Z')],
    ['June', Date.parse('2026-06-15T12:00:00Z')],
    ['a frame in', Date.parse('2026-06-15T12:00:00Z') + 7],
  ])('a system-audio gap shorter than the hold keeps its note; a longer silence empties the bar as it says so (clock at %s)', async (_, clockAt) => {
    const reading = (state: string, rms: number) => ({
      track: 'loopback',
      active: true,
      peakDbfs: rms + 8,
      rmsDbfs: rms,
      isSilent: state === 'silent',
      state,
      heard: true,
      zoneLowDbfs: -30,
    });
    const o = await open(suite.browser, suite.served, {
      clockAt,
      scenario: scenario({ test_meeting_audio: { value: snapshot }, test_meeting_levels: { value: null } }),
    });
    await o.emit('app-navigate', 'settings_devices');
    await o.page.getByRole('button', { name: 'Test', exact: true }).click();
    await o.page.getByRole('button', { name: 'Stop test' }).waitFor();
    const line = o.page.locator('.meter-line').filter({ hasText: 'System audio' });
    const shown = async () => ({
      caption: await line.locator(':scope > .muted').textContent(),
      level: Number(await line.getByRole('meter').getAttribute('aria-valuenow')),
      peak: await line.locator('.meter-peak').count(),
    });
    await o.emit('meeting-levels', reading('good', -20));
    await o.emit('meeting-levels', reading('silent', -70));
    await expect.poll(shown).toEqual({ caption: 'Sounds good', level: 71, peak: 1 });
    await o.page.clock.runFor(700);
    await o.emit('meeting-levels', reading('silent', -70));
    await expect.poll(shown).toEqual({ caption: 'Nothing is playing', level: 0, peak: 0 });
    await o.done();
  });

  it("the test row's meeting-audio answer replaces the permission rows", async () => {
    const heard = permissions({ meetingAudio: { state: 'granted', headline: 'Meeting audio: works' } });
    const o = await open(suite.browser, suite.served, { scenario: scenario({ test_meeting_audio: { value: heard }, test_meeting_levels: { value: null } }) });
    await o.emit('app-navigate', 'settings_devices');
    await o.page.getByText('Notifications not asked').waitFor();
    await o.page.getByRole('button', { name: 'Test', exact: true }).click();
    await o.page.getByText('Meeting audio: works').waitFor();
    expect(await o.page.getByText('Notifications not asked').count()).toBe(0);
    await o.done();
  });
});

// The four sheets in Chromium with the fake bridge: contents, focus and pictures.
import { describe, expect, it } from 'vitest';
import { appScenario, fixture, open, permissions, session } from './harness';
import { SCHEMES } from './suite';

const suite = session();

const licences = {
  models: [
    {
      name: 'Parakeet TDT 0.6B v3',
      job: 'turns speech into text',
      licenseShort: 'CC-BY-4.0',
      license: 'Creative Commons Attribution 4.0',
      text: 'Attribution 4.0 International\n\n<b>not markup</b>',
    },
  ],
  software: [
    { name: 'ONNX Runtime', job: 'runs the speech model', licenseShort: 'MIT', license: 'MIT License', text: 'Permission is hereby granted, free of charge…' },
    { name: 'llama.cpp', job: 'runs cleanup and notes', licenseShort: 'MIT', license: 'MIT License', text: 'MIT License' },
  ],
  packages: [{ name: 'preact', version: '11.3.0', license: 'MIT', ecosystem: 'npm' }],
  own: 'Dravo itself is proprietary software.',
};
const releaseNotes = {
  notes: {
    headline: 'Dictation that keeps up with you.',
    features: [
      { title: 'Your own server', body: 'Send cleanup to an OpenAI-compatible server you run.', icon: 'server', pane: 'dictation_settings' },
      { title: 'Meeting notes on this computer', body: 'Notes are written locally once the model lands.', icon: 'notes' },
    ],
    also: 'Also: quicker start-up.',
  },
  label: '2.10',
  runningLabel: '2.10',
  fixes: ['Pasting into terminals keeps the last character.'],
  seen: false,
};
const pasteFacts = {
  accessibility: false,
  temporaryLocation: false,
  lastCause: 'paste_keystroke_failed',
  lastAtUnixMs: 1_797_600_000_000,
  details: 'paste check report',
};

const sheets: { name: string; open: (o: Awaited<ReturnType<typeof open>>) => Promise<void> }[] = [
  {
    name: 'licences',
    open: async (o) => {
      await o.emit('app-navigate', 'settings_about');
      await o.page.getByRole('button', { name: 'View open-source licences' }).click();
      await o.page.getByText('ONNX Runtime').waitFor();
    },
  },
  {
    name: 'how-to-use',
    open: async (o) => {
      await o.emit('app-navigate', 'settings_about');
      await o.page.getByRole('button', { name: 'Open How to use Dravo' }).click();
      await o.page.getByText('Dictate anywhere').waitFor();
    },
  },
  {
    name: 'check-pasting',
    open: async (o) => {
      await o.emit('app-navigate', 'settings_about');
      await o.page.evaluate(() => (window as unknown as { __dravo_event(n: string, p: unknown): void }).__dravo_event('attention-changed', []));
      await o.page.getByRole('button', { name: 'Open How to use Dravo' }).waitFor();
      // The paste check opens from Home's "Needs you".
      await o.emit('attention-changed', [
        {
          ...fixture<object[]>('attention-hold-key.json')[0],
          kind: 'paste_check',
          sentence: 'Your last dictation went to the clipboard.',
          action: 'Check pasting',
          actionKind: 'open_paste_check',
        },
      ]);
      await o.emit('app-navigate', 'home');
      await o.page.getByRole('button', { name: 'Check pasting' }).click();
      await o.page.getByText('the paste keystroke failed.', { exact: false }).waitFor();
    },
  },
  {
    name: 'whats-new',
    open: async (o) => {
      await o.emit('whats-new-open');
      await o.page.getByText('Dictation that keeps up with you.').waitFor();
    },
  },
];

const scenario = () =>
  appScenario({
    third_party_licences: { value: licences },
    get_release_notes: { value: releaseNotes },
    paste_check_facts: { value: pasteFacts },
    get_permission_guidance_snapshot: { value: permissions({ accessibility: 'denied' }) },
    list_meetings: { value: [] },
  });

describe.each(SCHEMES)('sheets, $scheme', ({ scheme, dark }) => {
  it.each(sheets)('$name', async ({ name, open: show }) => {
    const o = await open(suite.browser, suite.served, { dark, scenario: scenario() });
    await o.page.waitForSelector('.sidebar');
    await show(o);
    await o.shot(`sheet-${name}-${scheme}`);
    await o.done();
  });
});

describe('sheets', () => {
  // A sheet taller than a small window keeps its head and foot in view and scrolls its
  // body; Tab walks to the last control, which is then on screen and not covered.
  it.each(sheets)('$name: every control reachable by keyboard at 1000x640', async ({ open: show }) => {
    const o = await open(suite.browser, suite.served, { width: 1000, height: 640, scenario: scenario() });
    await o.page.waitForSelector('.sidebar');
    await show(o);
    const dialog = o.page.getByRole('dialog');
    // The sheet rises and grows as it enters: measure where it comes to rest.
    await o.still();
    const box = await dialog.boundingBox();
    expect(box!.y).toBeGreaterThanOrEqual(0);
    expect(box!.y + box!.height).toBeLessThanOrEqual(640);
    const count = await o.page.evaluate(
      () =>
        [...document.querySelectorAll<HTMLElement>('[role=dialog] :is(a[href], button:not([disabled]), input, select, textarea)')].filter(
          (el) => el.getClientRects().length > 0,
        ).length,
    );
    const seen: string[] = [];
    for (let i = 0; i < count; i++) {
      await o.page.keyboard.press('Tab');
      const onScreen = await o.page.evaluate(() => {
        const el = document.activeElement as HTMLElement;
        const r = el.getBoundingClientRect();
        const x = r.left + r.width / 2;
        const y = r.top + Math.min(r.height / 2, 8);
        const hit = document.elementFromPoint(x, y);
        return { label: el.textContent?.trim() || el.getAttribute('aria-label') || el.tagName, visible: !!hit && (hit === el || el.contains(hit)) };
      });
      expect(onScreen.visible, `${onScreen.label} is on screen`).toBe(true);
      seen.push(onScreen.label);
    }
    expect(seen.length).toBe(count);
    await o.done();
  });

  // A licence hard-wrapped at its author's width is shown once, wrapped by the sheet:
  // each paragraph a block without the author's breaks, in a block that scrolls
  // inside a sheet whose height does not change when the licence opens.
  it('licences: a hard-wrapped licence reads as paragraphs in a block that scrolls, the sheet keeping its height', async () => {
    const line = 'Permission is hereby granted, free of charge, to any person obtaining a copy of this software and';
    const wrapped = Array.from({ length: 40 }, (_, i) => `${line} ${i}\nassociated documentation files, to deal in the Software without restriction.`).join(
      '\n\n',
    );
    const withText = { ...licences, software: [{ ...licences.software[0], text: `MIT License\n\n${wrapped}` }, licences.software[1]] };
    const o = await open(suite.browser, suite.served, { scenario: { ...scenario(), third_party_licences: { value: withText } } });
    await sheets[0].open(o);
    const dialog = o.page.getByRole('dialog');
    const settled = async () => {
      await dialog.evaluate((el) => Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished)));
      return (await dialog.boundingBox())!.height;
    };
    const before = await settled();
    await o.page.getByRole('button', { name: /ONNX Runtime/ }).click();
    const text = o.page.getByLabel('ONNX Runtime licence text');
    await text.waitFor();
    expect(await settled()).toBe(before);
    const shape = await text.evaluate((el) => ({
      paragraphs: [...el.children].map((p) => p.querySelectorAll('.licence-line').length),
      scrolls: el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY === 'auto',
      bodyScrolls: el.closest('.sheet-body')!.scrollHeight > el.closest('.sheet-body')!.clientHeight,
    }));
    expect(shape).toEqual({ paragraphs: Array(41).fill(1), scrolls: true, bodyScrolls: false });
    await o.done();
  });

  it('licences: a text view shows the text as text, and ‹ Licences goes back', async () => {
    const o = await open(suite.browser, suite.served, { scenario: scenario() });
    await sheets[0].open(o);
    await o.page.getByRole('button', { name: /Parakeet TDT/ }).click();
    await expect(o.page.getByLabel('Parakeet TDT 0.6B v3 licence text').textContent()).resolves.toContain('<b>not markup</b>');
    await o.page.getByRole('button', { name: '‹ Licences' }).click();
    await o.page.getByRole('button', { name: 'All 1 packages ›' }).click();
    await o.page.getByText('11.3.0').waitFor();
    await o.done();
  });

  it('paste check without the Accessibility fact shows only the first step', async () => {
    const o = await open(suite.browser, suite.served, { scenario: { ...scenario(), paste_check_facts: { value: { ...pasteFacts, accessibility: null } } } });
    await o.page.waitForSelector('.sidebar');
    await sheets[2].open(o);
    expect(await o.page.locator('.try-list li').count()).toBe(1);
    expect(await o.page.getByText('Accessibility', { exact: true }).count()).toBe(0);
    await o.page.getByRole('button', { name: 'Done' }).click();
    await expect.poll(async () => (await o.calls('dismiss_paste_check')).length).toBe(1);
    await expect.poll(() => o.page.evaluate(() => document.activeElement?.id)).toBe('page-heading');
    await o.done();
  });

  it("what's new: Try it closes the sheet and opens the feature's page", async () => {
    const o = await open(suite.browser, suite.served, { scenario: scenario() });
    await o.page.waitForSelector('.sidebar');
    await sheets[3].open(o);
    await o.page.getByRole('button', { name: 'Try it: Your own server' }).click();
    await expect.poll(() => o.page.title()).toBe('Dravo · Dictation › Settings');
    await expect.poll(() => o.page.getByRole('dialog').count()).toBe(0);
    await o.done();
  });

  it("what's new with neither notes nor fixes reads Fixes and improvements.", async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: { ...scenario(), get_release_notes: { value: { ...releaseNotes, notes: null, fixes: [] } } },
    });
    await o.page.waitForSelector('.sidebar');
    await o.emit('whats-new-open');
    await o.page.getByRole('dialog').getByText('Fixes and improvements.').waitFor();
    await o.done();
  });
});

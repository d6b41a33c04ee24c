// The dictation and settings pages in Chromium with the fake bridge: their main paths and
// pictures in both schemes.
import { describe, expect, it } from 'vitest';
import { appScenario, fixture, open, session } from './harness';
import { SCHEMES } from './suite';

const suite = session();

const settings = () => fixture<Record<string, unknown>>('settings.json');

/** The diagnostics fixture with its entry times made relative to the page's clock. */
async function diagnostics(o: { page: { evaluate<T>(f: () => T): Promise<T> } }) {
  const now = await o.page.evaluate(() => Date.now());
  const d = fixture<{ historyTraces: { insertedAtUnixMs: number }[] }>('diagnostics.json');
  for (const t of d.historyTraces) t.insertedAtUnixMs += now;
  return d;
}

const longLine = `${'word '.repeat(27)}abcdef`;

describe.each(SCHEMES)('pages, $scheme', ({ scheme, dark }) => {
  it('history with an expanded and a failed entry', async () => {
    const o = await open(suite.browser, suite.served, {
      dark,
      scenario: appScenario({
        get_diagnostics_history_entry: { value: { rawText: 'so um the build is up', cleanedText: 'The build is up.' } },
        export_repro_bundle: { value: '/home/robin/.local/share/dravo/reports/repro-20261217.zip' },
      }),
    });
    await o.setReply('get_diagnostics_snapshot', { value: await diagnostics(o) });
    await o.emit('app-navigate', 'dictation_history');
    await o.page.getByRole('button', { name: /, Pasted$/ }).click();
    await o.page.getByText('Cleaned', { exact: true }).waitFor();
    await o.page.getByText('Details').first().click();
    await o.page.getByRole('button', { name: /, Failed$/ }).click();
    await o.page.getByRole('button', { name: 'Save bug report' }).click();
    await o.page.getByText('Saved to: /home/robin').waitFor();
    expect((await o.calls('export_repro_bundle'))[0].args).toEqual({ includeContent: false, traceId: 't2' });
    // The failed entry has no texts: its stage text is the preview and it offers no Copy.
    await expect(o.page.getByText('Transcription stopped unexpectedly.').count()).resolves.toBe(1);
    await o.shot(`page-history-${scheme}`);
    await o.done();
  });

  it('words with an open form', async () => {
    const o = await open(suite.browser, suite.served, { dark, scenario: appScenario() });
    await o.emit('app-navigate', 'dictation_words');
    await o.page.getByRole('button', { name: 'Add word' }).click();
    await expect.poll(() => o.page.getByLabel('Dravo writes').evaluate((e) => e === document.activeElement)).toBe(true);
    await o.page.getByLabel('Dravo writes').fill('kuber netties');
    await o.page.getByLabel('Replace with').fill('Kubernetes');
    await o.shot(`page-words-${scheme}`);
    await o.done();
  });

  it('general with the removal confirmation', async () => {
    const o = await open(suite.browser, suite.served, { dark, scenario: appScenario() });
    await o.emit('app-navigate', 'settings_general');
    await o.page.getByRole('button', { name: 'Remove all data…' }).click();
    await o.page.getByLabel('Type delete to confirm').fill('delete ');
    await expect(o.page.getByRole('button', { name: 'Remove all data', exact: true }).isDisabled()).resolves.toBe(true);
    await o.page.getByLabel('Type delete to confirm').fill('delete');
    await expect.poll(() => o.page.getByRole('button', { name: 'Remove all data', exact: true }).isEnabled()).toBe(true);
    await o.page.locator('.confirm-box').scrollIntoViewIfNeeded();
    await o.shot(`page-general-${scheme}`);
    await o.done();
  });

  it('privacy', async () => {
    const o = await open(suite.browser, suite.served, { dark, scenario: appScenario() });
    await o.emit('app-navigate', 'settings_privacy');
    await o.page.getByRole('button', { name: "See what's shared ›" }).click();
    await o.shot(`page-privacy-${scheme}`);
    await o.done();
  });
});

const aboutReplies = {
  get_app_info: { value: { version: '0.4.0', gitSha: '88d0da9', buildTimestamp: '2026-12-17T06:40:00Z' } },
  get_local_cleanup_info: { value: { modelId: 'qwen-small', runtimeInstalled: true, installed: true, backend: { isGpu: true, id: 'vulkan' } } },
  list_asr_models: { value: [{ id: 'parakeet-tdt-0.6b-v3', displayName: 'Parakeet v3', language: 'English', sizeBytes: 1, recommended: true, wanted: false }] },
  get_prompt_preview: {
    value: {
      promptVersion: 7,
      system: 'You tidy dictated text.\nKeep these terms as written: Dravo, Kubernetes.\nReply with the text only.',
      user: 'so um the build is up',
      transcriptIsSample: true,
    },
  },
  get_meeting_prompt_preview: {
    value: { promptVersion: 3, system: 'You write meeting notes.', user: 'Robin: shall we ship on Friday?', transcriptIsSample: true },
  },
};

describe.each(SCHEMES)('about, $scheme', ({ scheme, dark }) => {
  it('with technical details', async () => {
    const o = await open(suite.browser, suite.served, { dark, scenario: appScenario(aboutReplies) });
    await o.setReply('get_diagnostics_snapshot', { value: await diagnostics(o) });
    await o.emit('app-navigate', 'settings_about');
    await o.page.getByText('Dravo 0.4.0').waitFor();
    await o.page.getByRole('button', { name: 'Show' }).click();
    await o.page.getByText('GPU (Vulkan)').waitFor();
    await o.page.getByText('Intel UHD Graphics 620').scrollIntoViewIfNeeded();
    await o.shot(`page-about-${scheme}`);
    await o.done();
  });
});

describe('about', () => {
  it('an update that this computer can install: the notes headline, Install and restart, and a failed install', async () => {
    const ready = {
      ...fixture<Record<string, unknown>>('updater-available.json'),
      platformSupportsInstall: true,
      availableNotes: { headline: 'Faster local cleanup.', features: [], also: [] },
    };
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({ ...aboutReplies, get_updater_check_status: { value: ready }, install_update: { error: 'the download was cut short' } }),
    });
    await o.emit('app-navigate', 'settings_about');
    await o.page.getByText('Dravo 2.11 is ready.').waitFor();
    await o.page.getByText('Faster local cleanup.').waitFor();
    await o.page.getByRole('button', { name: 'Install and restart' }).click();
    await o.page.getByText('Install failed: the download was cut short').waitFor();
    expect((await o.calls('install_update')).length).toBe(1);
    await o.done();
  });

  it('a failed check, a background one too, says so with its reason, and a check asked for here says it again', async () => {
    const failed = {
      ...fixture<Record<string, unknown>>('updater-available.json'),
      availableVersion: null,
      availableLabel: null,
      lastCheckError: 'the update service answered 503',
    };
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({ ...aboutReplies, get_updater_check_status: { value: failed }, check_for_updates: { error: 'the update service answered 503' } }),
    });
    const line = "Couldn't reach the update service. Try again later. The update service answered 503.";
    await o.emit('app-navigate', 'settings_about');
    await o.page.getByText('Dravo 0.4.0').waitFor();
    await o.page.getByText(/^Last checked /).waitFor();
    await o.page.getByText(line).waitFor();
    await o.shot('about-check-failed');
    // A failed check is not "up to date" either.
    await expect(o.page.getByText("You're up to date.").count()).resolves.toBe(0);
    await o.page.getByRole('button', { name: 'Check for updates' }).click();
    await expect(o.page.locator('.about-card .error-line').innerText()).resolves.toBe(line);
    expect((await o.calls('check_for_updates')).length).toBe(1);
    await o.done();
  });

  for (const dark of [false, true]) {
    it(`a build without an update address says it does not check, with nothing to press (${dark ? 'dark' : 'light'})`, async () => {
      // What such a build reports, an old failure left in its state file included.
      const none = { ...fixture<Record<string, unknown>>('updater-idle.json'), checksForUpdates: false, lastCheckError: 'this build has no update address' };
      const o = await open(suite.browser, suite.served, { dark, scenario: appScenario({ ...aboutReplies, get_updater_check_status: { value: none } }) });
      await o.emit('app-navigate', 'settings_about');
      await o.page.getByText('Dravo 0.4.0').waitFor();
      await o.page.getByText('This build does not check for updates.').waitFor();
      for (const gone of [/^Last checked /, /^Not checked yet/, /Couldn't reach/, /up to date/]) await expect(o.page.getByText(gone).count()).resolves.toBe(0);
      await expect(o.page.getByRole('button', { name: 'Check for updates' }).count()).resolves.toBe(0);
      await expect(o.page.locator('.about-card .error-line').count()).resolves.toBe(0);
      await o.shot(`about-no-update-address-${dark ? 'dark' : 'light'}`);
      await o.done();
    });
  }
});

/** A usage summary ending today, built in the page's clock. */
async function usage(o: { page: { evaluate<T>(f: () => T): Promise<T> } }) {
  const now = await o.page.evaluate(() => Date.now());
  const day = 86_400_000;
  const week = [14, 9, 22, 0, 17, 11, 6].map((d, i) => ({ dayUnixMs: now - (6 - i) * day, dictations: d, words: d * 41, meetings: i === 2 ? 1 : 0 }));
  const climb = Array.from({ length: 120 }, (_, i) => ({ dayUnixMs: now - (119 - i) * day, words: (i * 37) % 11 === 0 ? 0 : ((i * 53) % 900) + 40 }));
  return {
    week,
    previousDictations: 70,
    speechToTextMs: 420,
    cleanupMs: 610,
    everythingLocal: false,
    lifetime: { words: 38_460, dictations: 912, meetings: 14 },
    climb,
    counting: true,
    countedSinceUnixMs: now - 119 * day,
    countedAFullDay: true,
    biggestDay: { dayUnixMs: now - 30 * day, words: 2_140 },
    longestRun: { days: 12, lastDayUnixMs: now },
    busiestHour: { hour: 10, dictations: 96 },
    longestMeeting: { durationMs: 74 * 60_000, startedAtUnixMs: now - 9 * day },
  };
}

describe.each(SCHEMES)('home, $scheme', ({ scheme, dark }) => {
  it('with stats and Needs you', async () => {
    const o = await open(suite.browser, suite.served, {
      dark,
      scenario: appScenario({ get_attention_items: { value: [fixture('attention-hold-key.json')].flat() }, list_meetings: { value: [] } }),
    });
    await o.setReply('usage_summary', { value: await usage(o) });
    await o.setReply('get_diagnostics_snapshot', { value: await diagnostics(o) });
    await o.emit('app-navigate', 'settings_general');
    await o.emit('app-navigate', 'home');
    // The heading itself: until the week's summary has come, the page's lead says "What needs you" too.
    await o.page.getByRole('heading', { name: 'Needs you' }).waitFor();
    await o.page.getByText('A steady week with').waitFor();
    // The keys sentence's full stop sits against the last key cap, as in running text.
    const stop = await o.page.locator('.keys-sentence').evaluate((line) => {
      const caps = line.querySelectorAll('kbd');
      const last = caps[caps.length - 1].getBoundingClientRect();
      const text = [...line.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent!.trim() !== '').pop()!;
      const range = document.createRange();
      range.setStart(text, text.textContent!.indexOf('.'));
      range.setEnd(text, text.textContent!.indexOf('.') + 1);
      return { gap: range.getBoundingClientRect().left - last.right, text: text.textContent };
    });
    expect(stop.text).toBe('.');
    expect(stop.gap).toBeLessThan(3);
    await o.shot(`page-home-${scheme}`);
    await o.page.locator('.week-bests').scrollIntoViewIfNeeded();
    await o.page.getByText('14 words · Pasted').waitFor();
    await o.shot(`page-home-lower-${scheme}`);
    await o.done();
  });
});

describe('history', () => {
  // Twenty dictations pasted within a minute: each row reads its texts once, when shown,
  // and its preview tells it from the others without being opened; the poll reads no
  // texts again.
  it('tells twenty dictations apart by their first lines, each read once', async () => {
    const spoken = Array.from({ length: 20 }, (_, i) => `Dictation number ${i + 1} about the quarterly budget.`);
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({ get_diagnostics_history_entry: spoken.map((text) => ({ value: { rawText: text, cleanedText: text } })) }),
    });
    const base = fixture<{ historyTraces: Record<string, unknown>[] }>('diagnostics.json');
    const pasted = base.historyTraces.find((t) => t.outcome === 'pasted')!;
    const now = await o.page.evaluate(() => Date.now());
    const traces = spoken.map((_, i) => ({ ...pasted, traceId: `p${i}`, insertedAtUnixMs: now - i * 2000, hasText: true }));
    await o.setReply('get_diagnostics_snapshot', { value: { ...base, historyTraces: traces } });
    await o.emit('app-navigate', 'dictation_history');
    const previews = o.page.locator('.history-preview');
    await expect.poll(() => previews.allTextContents()).toEqual(spoken);
    expect((await o.calls('get_diagnostics_history_entry')).map((c) => c.args.traceId)).toEqual(traces.map((t) => t.traceId));
    const polls = (await o.calls('get_diagnostics_snapshot')).length;
    await expect.poll(async () => (await o.calls('get_diagnostics_snapshot')).length).toBeGreaterThan(polls);
    await o.settle();
    expect(await o.calls('get_diagnostics_history_entry')).toHaveLength(20);
    await o.shot('page-history-twenty');
    await o.done();
  });

  it('previews a long first line cut to 140 characters and copies the cleaned text', async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({ get_diagnostics_history_entry: { value: { rawText: 'raw', cleanedText: `${longLine}\nsecond line` } } }),
    });
    await o.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: suite.served.origin });
    await o.setReply('get_diagnostics_snapshot', { value: await diagnostics(o) });
    await o.emit('app-navigate', 'dictation_history');
    await o.page.getByRole('button', { name: 'Copy' }).first().click();
    await o.page.getByText('Copied').waitFor();
    const preview = await o.page.locator('.history-preview').first().textContent();
    expect(preview).toBe(`${longLine.slice(0, 140).trimEnd()}…`);
    expect(await o.page.evaluate(() => navigator.clipboard.readText())).toBe(`${longLine}\nsecond line`);
    await o.done();
  });

  // A failed dictation never had text, whether or not the entry says so: it shows its
  // stage text, offers no Copy, and nothing about it is drawn in the success tone.
  it.each([
    ['says no text', false],
    ['says text, and its texts are empty', true],
  ])('a failed entry that %s has no Copy', async (_name, hasText) => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({ get_diagnostics_history_entry: { value: { rawText: '', cleanedText: '' } } }),
    });
    const d = (await diagnostics(o)) as unknown as { historyTraces: { outcome: string; hasText: boolean }[] };
    d.historyTraces = d.historyTraces.filter((t) => t.outcome === 'failed').map((t) => ({ ...t, hasText }));
    await o.setReply('get_diagnostics_snapshot', { value: d });
    await o.emit('app-navigate', 'dictation_history');
    const row = o.page.locator('.history-entry').first();
    await row.getByRole('button', { name: /, Failed$/ }).click();
    await row.getByRole('button', { name: 'Save bug report' }).waitFor();
    await o.settle();
    await expect(row.getByRole('button', { name: 'Copy' }).count()).resolves.toBe(0);
    await expect(row.locator('.history-preview').textContent()).resolves.toBe('Transcription stopped unexpectedly.');
    await expect(o.page.locator('.ok-line').count()).resolves.toBe(0);
    await o.done();
  });

  // A hold with no microphone connected: the row says what Home says, not that a
  // recording stopped; a capture that broke off keeps its own words.
  for (const { scheme, dark } of SCHEMES)
    it(`a dictation without a microphone says so (${scheme})`, async () => {
      const o = await open(suite.browser, suite.served, {
        dark,
        scenario: appScenario({ get_diagnostics_history_entry: { value: { rawText: '', cleanedText: '' } } }),
      });
      const d = (await diagnostics(o)) as unknown as { historyTraces: Record<string, unknown>[] };
      const failed = d.historyTraces.find((t) => t.outcome === 'failed')!;
      const at = failed.insertedAtUnixMs as number;
      d.historyTraces = [
        { ...failed, traceId: 'nomic', failedStage: 'capture', hasText: false, failureError: 'no input device: no usable microphone was found' },
        {
          ...failed,
          traceId: 'broke',
          insertedAtUnixMs: at - 60_000,
          failedStage: 'capture',
          hasText: false,
          failureError: 'audio device error: stream ended',
        },
      ];
      await o.setReply('get_diagnostics_snapshot', { value: d });
      await o.emit('app-navigate', 'dictation_history');
      const previews = o.page.locator('.history-preview');
      await expect.poll(() => previews.allTextContents()).toEqual(['No microphone found.', 'Recording stopped unexpectedly.']);
      await o.shot(`history-no-microphone-${scheme}`);
      await o.done();
    });

  // Both disclosures of a row (its expand button and Details) are drawn with the
  // application's chevron, turned when open, in the secondary ink; none shows the
  // browser's marker or a text glyph, and Details opens from the keyboard.
  it("draws the row's disclosures with the application's chevron", async () => {
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({ get_diagnostics_history_entry: { value: { rawText: 'so um the build is up', cleanedText: 'The build is up.' } } }),
    });
    await o.setReply('get_diagnostics_snapshot', { value: await diagnostics(o) });
    await o.emit('app-navigate', 'dictation_history');
    const expand = o.page.getByRole('button', { name: /, Pasted$/ });
    const look = (el: Element) => {
      const chevron = el.querySelector('svg.icon-chevron');
      const text = [...el.childNodes]
        .filter((n) => n.nodeType === Node.TEXT_NODE)
        .map((n) => n.textContent)
        .join('');
      const marker = el.tagName === 'SUMMARY' ? getComputedStyle(el, '::marker').content : 'none';
      const ink = getComputedStyle(document.documentElement).getPropertyValue('--ink-2').trim();
      const probe = document.createElement('span');
      probe.style.color = ink;
      document.body.append(probe);
      const secondary = getComputedStyle(probe).color;
      probe.remove();
      return {
        glyph: /[▸▾▴▶▼]/.test(text),
        display: getComputedStyle(el).display,
        marker: marker === 'none' || marker === '""' || marker === 'normal' ? 'none' : marker,
        turn: chevron ? getComputedStyle(chevron).transform : 'no chevron',
        ink: chevron ? getComputedStyle(chevron).color === secondary : false,
      };
    };
    const closed = await expand.evaluate(look);
    expect(closed).toMatchObject({ glyph: false, ink: true });
    await expand.click();
    // The chevron turns in a transition: read where it comes to rest.
    await expect.poll(() => expand.getAttribute('aria-expanded')).toBe('true');
    await o.still();
    const opened = await expand.evaluate(look);
    expect(opened.turn).not.toBe(closed.turn);
    const summary = o.page.locator('.history-detail summary');
    const shut = await summary.evaluate(look);
    expect(shut).toMatchObject({ glyph: false, ink: true, marker: 'none' });
    expect(shut.display).not.toBe('list-item');
    await summary.focus();
    await o.page.keyboard.press('Enter');
    await expect.poll(() => o.page.locator('.history-detail details').evaluate((d) => (d as HTMLDetailsElement).open)).toBe(true);
    await o.still();
    expect((await summary.evaluate(look)).turn).not.toBe(shut.turn);
    await o.done();
  });

  it('shows the read failure in place of the page, and the next good read replaces it', async () => {
    const o = await open(suite.browser, suite.served, { scenario: appScenario({ get_diagnostics_snapshot: { error: 'the history store is closed' } }) });
    await o.emit('app-navigate', 'dictation_history');
    await o.page.getByText('Could not load history: the history store is closed').waitFor();
    await o.setReply('get_diagnostics_snapshot', { value: await diagnostics(o) });
    await o.page.getByText("Older dictations aren't kept.").waitFor({ timeout: 10_000 });
    await o.done();
  });
});

describe('words', () => {
  it('edits an entry with its original key and shows a refusal under the section', async () => {
    const s = settings();
    const edited = { ...s, vocabulary: [{ spoken: 'dravo', written: 'DRAVO' }] };
    const o = await open(suite.browser, suite.served, {
      scenario: appScenario({
        update_vocabulary_entry: [{ value: edited }],
        add_snippet: { error: 'a snippet with this trigger exists' },
      }),
    });
    await o.emit('app-navigate', 'dictation_words');
    await o.page.getByRole('button', { name: 'Edit' }).first().click();
    // The form puts the focus in its first field once it is drawn: a fill of the second
    // before that had its text land in the first ("dravoDRAVO").
    await expect.poll(() => o.page.getByLabel('Dravo writes').evaluate((e) => e === document.activeElement)).toBe(true);
    await o.page.getByLabel('Replace with').fill('DRAVO');
    await o.page.getByRole('button', { name: 'Save' }).click();
    await o.page.getByText('DRAVO', { exact: true }).waitFor();
    expect((await o.calls('update_vocabulary_entry'))[0].args).toEqual({ originalSpoken: 'dravo', spoken: 'dravo', written: 'DRAVO' });
    // The focus goes back to the row's Edit once the saved list is drawn.
    await expect.poll(() => o.page.evaluate(() => document.activeElement?.textContent)).toBe('Edit');
    await o.page.getByRole('button', { name: 'Add snippet' }).click();
    await expect.poll(() => o.page.getByLabel('Trigger phrase').evaluate((e) => e === document.activeElement)).toBe(true);
    await o.page.getByLabel('Trigger phrase').fill('my address');
    await o.page.getByLabel('Text to type').fill('somewhere');
    // A text area has no resize grip, like the other inputs.
    expect(await o.page.getByLabel('Text to type').evaluate((el) => getComputedStyle(el).resize)).toBe('none');
    await o.page.getByRole('button', { name: 'Add', exact: true }).click();
    await o.page.getByText('Could not update: a snippet with this trigger exists').waitFor();
    await o.done();
  });

  it('has no keep-as-written section with cleanup off', async () => {
    const o = await open(suite.browser, suite.served, { scenario: appScenario({ get_settings: { value: { ...settings(), cleanupMode: 'off' } } }) });
    await o.emit('app-navigate', 'dictation_words');
    await o.page.getByText('Vocabulary', { exact: true }).waitFor();
    expect(await o.page.getByText('Keep as written').count()).toBe(0);
    await o.done();
  });
});

// The meeting screens drawing the replies and events the C++ command tests write into
// src/golden/ (real stores: two-byte letters, every gap kind, linked, suggested and
// unknown speakers): a renamed or retyped field on either side shows here.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { appScenario, open, session } from './harness';

const suite = session();
const here = dirname(fileURLToPath(import.meta.url));
const golden = <T = unknown>(name: string): T => JSON.parse(readFileSync(resolve(here, '../../src/golden', name), 'utf8')) as T;

type Detail = { row: { id: string }; speakers: unknown[] };

function scenario() {
  const detail = golden<Detail>('meeting-detail.json');
  return appScenario({
    list_meetings: { value: golden('meeting-rows.json') },
    meeting_detail: { value: detail },
    meeting_speakers: { value: detail.speakers },
    meeting_projects: { value: [] },
    meeting_invite: { value: { choiceId: null, title: null, names: [] } },
    list_saved_voices: { value: golden('meeting-voices.json') },
    saved_voice_detail: { value: golden('meeting-voice-detail.json') },
    list_input_devices: { value: golden('device-listing.json') },
    list_output_devices: { value: golden('device-listing.json') },
    get_meeting_context: { value: { text: '', changed: false, wordLimit: 150, charLimit: 1000 } },
    get_meeting_project: { value: null },
    meeting_notes_model_status: { value: { modelId: '', displayName: '', capability: { kind: 'ready' } } },
  });
}

describe('golden meeting replies', () => {
  it('past meetings: the list and a detail with notes, items, tags, speakers and every gap', async () => {
    const o = await open(suite.browser, suite.served, { scenario: scenario() });
    await o.emit('app-navigate', 'meetings_past');
    // The interrupted row carries its sentence as the row's tip.
    await o.page.locator('.past-row[title="Part of this meeting could not be saved."]').waitFor();
    await o.page.locator('.past-row', { hasText: 'Café planning' }).click();
    await o.page.getByRole('heading', { name: 'Café planning' }).waitFor();
    await o.page.getByText('Menu first, décor later.').waitFor();
    await o.page.getByText('Write the menü').first().waitFor();
    await o.page.getByText('Book the café').first().waitFor();
    for (const tag of ['ops', 'q3']) await o.page.getByRole('button', { name: `Remove tag ${tag}` }).waitFor();
    await o.page.getByRole('button', { name: 'Show ▾' }).click();
    for (const text of ['Bonjour à tous', 'Ça va très bien', 'Menü zuerst', 'Déjà fait']) await o.page.getByText(text, { exact: false }).first().waitFor();
    // Me, the identified person, the suggested one by its suggested name, the unknown one by its label.
    await expect.poll(() => o.page.locator('.transcript .speaker-chip').allTextContents()).toEqual(['Me', 'Ana', 'Bö', 'Speaker 3']);
    // The count above the transcript is of the lines it draws.
    const drawn = await o.page.locator('.transcript .t-para').count();
    await expect.poll(() => o.page.locator('.transcript-panel .card-head .muted').innerText()).toMatch(new RegExp(`^${drawn} lines? · `));
    await o.page.getByText('0.5 s of audio missing at', { exact: false }).first().waitFor();
    await o.page.getByText('Nothing from the other side for', { exact: false }).first().waitFor();
    await o.page.getByText('Both tracks stopped at', { exact: false }).first().waitFor();
    // Who spoke when hatches the two losses and marks the pause, which takes no time on the meeting's clock.
    await o.page.getByRole('button', { name: 'Show who spoke when' }).click();
    await expect.poll(() => o.page.locator('.who-spoke.open .who-seg.gap').count()).toBe(2);
    await expect(o.page.locator('.who-spoke.open .who-seg.pause').count()).resolves.toBe(1);
    await o.done();
  });

  it('recorder: the meeting events as their senders write them', async () => {
    const events = golden<{ event: string; payload: unknown }[]>('meeting-events.json');
    const o = await open(suite.browser, suite.served, { scenario: scenario() });
    await o.emit('app-navigate', 'meetings_recorder');
    await o.page.getByText('Ready to record').waitFor();
    for (const e of events.filter((e) => e.event !== 'meeting-ended' && e.event !== 'meeting-start-refused')) await o.emit(e.event, e.payload);
    await o.page.getByRole('button', { name: 'Stop recording' }).waitFor();
    await o.page.getByText('Ça va très bien').first().waitFor();
    await o.page.getByText('Nothing from the other side for', { exact: false }).first().waitFor();
    await expect.poll(() => o.page.locator('.device-meter').count()).toBe(2);
    const ended = events.find((e) => e.event === 'meeting-ended')!;
    await o.emit('meeting-phase', { ...(events[0].payload as object), phase: 'ended', live: false, elapsedMs: 0 });
    await o.emit(ended.event, ended.payload);
    await o.page.getByRole('button', { name: 'Open in Past ›' }).waitFor();
    await o.page.getByText('Bonjour à tous').first().waitFor();
    expect((await o.calls('meeting_detail')).length).toBeGreaterThan(0);
    await o.done();
  });

  it('voices: a saved person with a voiceprint', async () => {
    const o = await open(suite.browser, suite.served, { scenario: scenario() });
    await o.emit('app-navigate', 'meetings_voices');
    await o.page.getByRole('heading', { name: 'Ana' }).waitFor();
    await o.page.getByText('Confirmed').first().waitFor();
    await o.page.getByText('15 s', { exact: false }).first().waitFor();
    await o.done();
  });
});

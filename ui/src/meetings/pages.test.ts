import { describe, expect, it } from 'vitest';
import settings from '../../test/fixtures/settings.json';
import type { SettingsSnapshot } from '../types';
import detailFixture from './fixtures/meeting-detail.json';
import { detailFacts, speakersInMeeting } from './facts';
import { providerTarget, verifyFailure } from './MeetingsSettings';
import { notesView, remoteWriter, rowLine, rowTitle, stateChip } from './Past';
import type { MeetingDetail, MeetingRow, NotesModelStatus } from './types';

const detail = detailFixture as unknown as MeetingDetail;
const row = (over: Partial<MeetingRow>): MeetingRow => ({ ...detail.row, ...over });
const idle = { id: null, percent: null, notes: false };

describe('past meeting rows', () => {
  it.each([
    { over: { notesTitle: 'Icon set' }, line: '1 min · Icon set' },
    { over: { notesTitle: null, speakerCount: 1, openActionItems: 0 }, line: '1 min · 1 speaker' },
    { over: { notesTitle: null, speakerCount: 3, openActionItems: 2 }, line: '1 min · 3 speakers · 2 open' },
  ])('row line $line', ({ over, line }) => {
    expect(rowLine(row(over))).toBe(line);
  });

  // One meeting, one length and one speaker count: the list row and the detail's head read
  // the same row and write its length the same way.
  it.each([
    { durationMs: 5_000, speakerCount: 1, length: '5 s', speakers: '1 speaker' },
    { durationMs: 0, speakerCount: 0, length: '0 s', speakers: '0 speakers' },
    { durationMs: 3_930_000, speakerCount: 2, length: '1 h 6 min', speakers: '2 speakers' },
  ])('a $durationMs ms meeting reads "$length · $speakers" in the list and the detail', ({ durationMs, speakerCount, length, speakers }) => {
    const r = row({ notesTitle: null, openActionItems: 0, durationMs, speakerCount, startedAtUnixMs: new Date(2026, 11, 19, 13, 54).getTime() });
    expect(rowLine(r)).toBe(`${length} · ${speakers}`);
    expect(detailFacts(r, new Date(2026, 11, 19, 15, 0))).toBe(`Today 13:54 · ${length} · ${speakers}`);
  });

  it.each([
    { name: 'nobody known yet: the me-row alone is drawn', persons: 0, n: 1 },
    { name: 'speakers known: their rows', persons: 3, n: 3 },
    { name: 'saved: the rows drawn, whatever the stored row counted', persons: 2, n: 2 },
  ])('recorder count, $name', ({ persons, n }) => {
    expect(speakersInMeeting(persons)).toBe(n);
  });

  it.each([
    { title: '   ', shown: 'Untitled meeting' },
    { title: null, shown: 'Untitled meeting' },
    { title: ' Sync ', shown: 'Sync' },
  ])('title "$title" shows "$shown"', ({ title, shown }) => {
    expect(rowTitle(row({ title }))).toBe(shown);
  });

  it.each([
    { over: { state: 'recording' }, live: detail.row.id, phase: idle, chip: 'Recording' },
    { over: { state: 'recording' }, live: null, phase: idle, chip: 'Interrupted' },
    { over: { state: 'processing' }, live: null, phase: idle, chip: 'Summarising…' },
    { over: { state: 'complete', notes: 'writing' }, live: null, phase: idle, chip: 'Summarising…' },
    { over: { state: 'complete' }, live: null, phase: { id: detail.row.id, percent: 60, notes: true }, chip: 'Summarising… 60%' },
    { over: { state: 'complete' }, live: null, phase: { id: 'other', percent: 60, notes: true }, chip: 'Saved' },
    { over: { state: 'interrupted' }, live: null, phase: idle, chip: 'Interrupted' },
  ] as const)('state chip $chip', ({ over, live, phase, chip }) => {
    expect(stateChip(row(over), live, phase).text).toBe(chip);
  });

  it.each([
    { notes: 'pending', state: 'complete', view: 'pending' },
    { notes: 'pending', state: 'interrupted', view: 'not_summarised' },
    { notes: 'interrupted', state: 'complete', view: 'interrupted' },
    { notes: 'written', state: 'complete', view: 'failed' },
    { notes: 'model_missing', state: 'complete', view: 'model_missing' },
    { notes: 'memory_too_low', state: 'complete', view: 'memory_too_low' },
    { notes: 'not_run', state: 'complete', view: 'none' },
  ] as const)('notes $notes of a $state meeting without notes → $view', ({ notes, state, view }) => {
    expect(notesView({ ...detail, notes: null, row: row({ notes, state }) }, false)).toBe(view);
  });

  it.each([
    { tldr: '', details: ' \n ', view: 'failed' },
    { tldr: 'Launch on the 14th.', details: '', view: 'notes' },
    { tldr: '', details: 'Design is done.', view: 'notes' },
  ] as const)('written notes with TL;DR "$tldr" and details "$details" → $view', ({ tldr, details, view }) => {
    const notes = { ...detail.notes!, tldr, details };
    expect(notesView({ ...detail, notes, row: row({ notes: 'written' }) }, false)).toBe(view);
  });

  it.each([
    { capability: { kind: 'remoteReady', destination: { kind: 'ownServer' } }, writer: 'your server' },
    { capability: { kind: 'remoteReady', destination: { kind: 'cloud', provider: 'anthropic' } }, writer: 'Anthropic' },
    { capability: { kind: 'remoteReady', destination: { kind: 'cloud', provider: 'elsewhere' } }, writer: 'your cloud provider' },
    { capability: { kind: 'ready' }, writer: null },
  ])('remote writer $writer', ({ capability, writer }) => {
    expect(remoteWriter({ modelId: '', displayName: '', capability } as NotesModelStatus)).toBe(writer);
  });
});

describe('who writes the notes', () => {
  const base = settings as unknown as SettingsSnapshot;
  it.each([
    {
      name: 'cloud without its key',
      s: { cleanupMode: 'cloud', cleanupPrimaryProvider: 'openai', apiKeys: { openRouter: true, openAi: false, anthropic: null } },
      blocked: 'Add your OpenAI key first.',
    },
    {
      name: 'cloud with its key',
      s: { cleanupMode: 'cloud', cleanupPrimaryProvider: 'openai', apiKeys: { openRouter: false, openAi: true, anthropic: null } },
      blocked: null,
    },
    { name: 'own server not saved', s: { cleanupMode: 'own_server', ownServer: null }, blocked: 'Save a server first.' },
    {
      name: 'own server without context size',
      s: { cleanupMode: 'own_server', ownServer: { baseUrl: 'http://127.0.0.1:8080/v1', model: 'm', contextTokens: null } },
      blocked: 'Add the server’s context size to use it for meetings.',
    },
    {
      name: 'own server ready',
      s: { cleanupMode: 'own_server', ownServer: { baseUrl: 'http://127.0.0.1:8080/v1', model: 'm', contextTokens: 8192 } },
      blocked: null,
    },
  ])('$name', ({ s, blocked }) => {
    expect(providerTarget({ ...base, ...s } as SettingsSnapshot)?.blocked).toBe(blocked);
  });

  it('cleanup off offers no provider', () => {
    expect(providerTarget({ ...base, cleanupMode: 'local' })).toBeNull();
  });

  const verified = (chat: object, structuredOutput: object) =>
    ({ baseUrl: '', models: [], model: 'm', runtimeContextTokens: null, plainHttp: false, chat, structuredOutput }) as never;
  it.each([
    {
      chat: { state: 'failed', kind: 'unreachable' },
      structured: { state: 'skipped' },
      text: 'Couldn’t reach this address. Check it, and that the server is running.',
    },
    {
      chat: { state: 'ok', latencyMs: 40 },
      structured: { state: 'failed', kind: 'structuredOutputUnsupported' },
      text: 'This server can’t reply in the structured form meeting notes need.',
    },
    { chat: { state: 'ok', latencyMs: 40 }, structured: { state: 'skipped' }, text: 'This server can’t reply in the structured form meeting notes need.' },
    { chat: { state: 'ok', latencyMs: 40 }, structured: { state: 'ok' }, text: null },
  ])('verification $structured.state → $text', ({ chat, structured, text }) => {
    expect(verifyFailure(verified(chat, structured))).toBe(text);
  });
});

import { describe, expect, it } from 'vitest';
import { cleanupLine, notesLine } from './sheets/how_to_use';
import { cleanupRunsOn } from './pages/settings_about';
import type { IncludedDownload, SettingsSnapshot } from './types';

const entry = (role: string, fetch: object, mirrors: string | null = null) =>
  ({ role, modelId: `${role}-1`, label: null, bytes: null, mirrors, replacing: false, fetch }) as unknown as IncludedDownload;
const local = { cleanupMode: 'local', meetingNotesRoute: 'local' } as SettingsSnapshot;

// How to use says what onboarding says: a model that is not offered is never "on".
describe('how to use: one truth per status', () => {
  it.each([
    ['cleanup offered and ready', [entry('cleanup', { state: 'ready' })], "It's on, with its model, on this computer."],
    [
      'cleanup lacking from the installation',
      [entry('cleanup', { state: 'unavailable', reason: 'not_in_this_build' })],
      "Cleanup on this computer isn't available yet. Choose another mode in Dictation › Settings.",
    ],
    [
      'cleanup needing more memory',
      [entry('cleanup', { state: 'unavailable', reason: 'not_enough_memory' })],
      "This computer doesn't have enough memory for cleanup. Choose another mode in Dictation › Settings.",
    ],
    [
      'a mirror entry does not count',
      [entry('cleanup', { state: 'ready' }), entry('cleanup', { state: 'unavailable', reason: 'x' }, 'meeting_notes')],
      "It's on, with its model, on this computer.",
    ],
  ])('cleanup: %s', (_name, downloads, expected) => {
    expect(cleanupLine(local, downloads)).toBe(expected);
  });

  it.each([
    ['lacking from the installation', 'not_in_this_build', "Meeting notes on this computer aren't available yet. Meetings are still transcribed without it."],
    ['needing more memory', 'not_enough_memory', "This computer doesn't have enough memory for meeting notes. Meetings are still transcribed without it."],
  ])('notes %s', (_name, reason, expected) => {
    expect(notesLine(local, [entry('meeting_notes', { state: 'unavailable', reason })])).toBe(expected);
  });
});

// About says where clean-up runs from the same facts Models shows.
describe('about: where cleanup runs', () => {
  const info = (over: object) => ({ modelId: 'm', runtimeInstalled: true, installed: false, ...over }) as never;
  it.each([
    ['runtime missing', info({ runtimeInstalled: false }), [], 'Runtime not installed'],
    ['model neither installed nor included', info({}), [], 'Model not downloaded'],
    ['model included and ready', info({}), [entry('cleanup', { state: 'ready' })], 'CPU'],
    ['model still downloading', info({}), [entry('cleanup', { state: 'fetching', percent: 5 })], 'Model not downloaded'],
    ['installed on a GPU', info({ installed: true, backend: { isGpu: true, id: 'vulkan' } }), [], 'GPU (Vulkan)'],
  ])('%s', (_name, cleanup, downloads, expected) => {
    expect(cleanupRunsOn(cleanup, downloads)).toBe(expected);
  });
});

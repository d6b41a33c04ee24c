import { describe, expect, it } from 'vitest';
import { itemsNote } from './ActionItems';

const notes = { title: 'Plan', tldr: 'Short', details: 'Long', outdated: false, writtenAtMs: 1 };

describe('the action items line', () => {
  it.each([
    { name: 'a failed call with no items', d: { notes, itemsFailed: true }, shown: 0, want: { text: 'The action items could not be written.', retry: true } },
    {
      name: 'a failed call beside items found in another part',
      d: { notes, itemsFailed: true },
      shown: 2,
      want: { text: 'The action items could not be written.', retry: true },
    },
    { name: 'notes with none found', d: { notes, itemsFailed: false }, shown: 0, want: { text: 'No action items were found in this meeting.', retry: false } },
    { name: 'notes with items', d: { notes, itemsFailed: false }, shown: 1, want: null },
    { name: 'no notes yet', d: { notes: null, itemsFailed: false }, shown: 0, want: null },
  ])('$name', ({ d, shown, want }) => expect(itemsNote(d, shown)).toEqual(want));
});

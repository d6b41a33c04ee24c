// Selected transcript text as whole words and as the byte pieces the give command takes,
// the speakers the selection can go to, and the outcome of speaker commands run per track.
import { errorText } from '../bridge';
import type { Person } from './transcript';
import type { GivePiece, UtteranceView } from './types';

const space = (c: string | undefined) => c !== undefined && /\s/u.test(c);
const high = (c: number) => c >= 0xd800 && c <= 0xdbff;
const low = (c: number) => c >= 0xdc00 && c <= 0xdfff;

/**
 * Widens [start, end) (UTF-16 indexes into text) to whole words: no split surrogate pair,
 * no white space at either edge, out to the word edges, and out to the text's ends when
 * only white space lies beyond. Null when nothing but white space was selected.
 */
export function widenToWords(text: string, start: number, end: number): { start: number; end: number } | null {
  let a = Math.max(0, Math.min(start, text.length));
  let b = Math.max(a, Math.min(end, text.length));
  if (a > 0 && low(text.charCodeAt(a)) && high(text.charCodeAt(a - 1))) a--;
  if (b > 0 && b < text.length && high(text.charCodeAt(b - 1)) && low(text.charCodeAt(b))) b++;
  while (a < b && space(text[a])) a++;
  while (b > a && space(text[b - 1])) b--;
  if (a === b) return null;
  while (a > 0 && !space(text[a - 1])) a--;
  while (b < text.length && !space(text[b])) b++;
  if (text.slice(0, a).trim() === '') a = 0;
  if (text.slice(b).trim() === '') b = text.length;
  return { start: a, end: b };
}

const encoder = new TextEncoder();
export const utf8Length = (s: string) => encoder.encode(s).length;

/** The piece of a line for the UTF-16 range [start, end): byte offsets of its UTF-8 text. */
export function pieceOf(u: UtteranceView, start: number, end: number): GivePiece {
  return { rowId: u.id, revision: u.revision, start: utf8Length(u.text.slice(0, start)), end: utf8Length(u.text.slice(0, end)) };
}

export interface GiveTarget {
  person: Person;
  hint?: 'above' | 'below';
}

/**
 * Where selected lines can go. `sectionPeople` holds the person key of each section in
 * order (null without one); the selection spans sections first..last; `owners` are the
 * people the selected lines belong to now.
 */
export function giveTargets(persons: Person[], sectionPeople: (string | null)[], first: number, last: number, owners: Set<string>): GiveTarget[] {
  const left = owners.size === 1 ? persons.filter((p) => !owners.has(p.key)) : [...persons];
  const usable = (key: string | null) => key !== null && left.some((p) => p.key === key);
  const out: GiveTarget[] = [];
  const take = (key: string, hint?: 'above' | 'below') => {
    if (out.some((t) => t.person.key === key)) return;
    out.push({ person: left.find((p) => p.key === key)!, hint });
  };
  for (let i = first - 1; i >= 0; i--)
    if (usable(sectionPeople[i]) && !owners.has(sectionPeople[i]!)) {
      take(sectionPeople[i]!, 'above');
      break;
    }
  for (let i = last + 1; i < sectionPeople.length; i++)
    if (usable(sectionPeople[i]) && !owners.has(sectionPeople[i]!)) {
      take(sectionPeople[i]!, 'below');
      break;
    }
  for (const p of left) if (p.band !== 'me') take(p.key);
  for (const p of left) if (p.band === 'me') take(p.key);
  return out;
}

export interface TrackOutcome {
  /** The last reply that carried a text. */
  note: string | null;
  error: string | null;
}

/** Runs a speaker command once per track id of a person, in order, and words a failure. */
export async function runPerTrack(localIds: number[], command: (localId: number) => Promise<unknown>): Promise<TrackOutcome> {
  const errors: string[] = [];
  let note: string | null = null;
  for (const id of localIds) {
    try {
      const reply = await command(id);
      if (typeof reply === 'string' && reply !== '') note = reply;
    } catch (e) {
      errors.push(errorText(e));
    }
  }
  if (errors.length === 0) return { note, error: null };
  if (localIds.length === 1) return { note, error: errors[0] };
  return { note, error: `${errors.length} of ${localIds.length} tracks of this line were not saved: ${errors.join('; ')}` };
}

// The grouped transcript: names, merged speakers, sections, paragraphs and asides, gap
// markers, and the "who spoke when" facts. Pure functions over the meeting payloads.
import { clockDuration } from '../format';
import type { Band, GapView, MeetingTrack, SpeakerSpan, SpeakerView, UtteranceView } from './types';

export type Entry = { kind: 'utterance'; u: UtteranceView } | { kind: 'gap'; gap: GapView };

export const UNKNOWN_SPEAKER = 'Unknown speaker';
const ASIDE_MAX_MS = 1500;
const ASIDE_MAX_CHARS = 32;
const PARAGRAPH_PAUSE_MS = 15_000;

export function shownName(x: { displayName: string | null; linkName: string | null; label: string }): string {
  return x.displayName ?? x.linkName ?? x.label;
}

/** A far-side line whose speaker is not settled yet. */
export const isAwaiting = (u: UtteranceView) => u.provisional && u.track === 'loopback';

const atOf = (e: Entry) => (e.kind === 'utterance' ? e.u.atMs : e.gap.atMs);

/** By time; at equal times an utterance comes before a gap. Stable otherwise. */
export function orderEntries(entries: Entry[]): Entry[] {
  return entries
    .map((e, i) => ({ e, i }))
    .sort((a, b) => atOf(a.e) - atOf(b.e) || (a.e.kind === b.e.kind ? 0 : a.e.kind === 'utterance' ? -1 : 1) || a.i - b.i)
    .map((x) => x.e);
}

/**
 * A stored transcript's entries in time order. A track's silence before its first line is
 * left out: while live it told that the side had not spoken yet ("Nothing from the other
 * side for 0.5 s."), which the record does not need; the facts still count it.
 */
export function entriesOf(utterances: UtteranceView[], gaps: GapView[]): Entry[] {
  const first = new Map<string, number>();
  for (const u of utterances) first.set(u.track, Math.min(first.get(u.track) ?? Infinity, u.atMs));
  const kept = gaps.filter((g) => g.kind !== 'silent' || g.atMs >= (first.get(g.track) ?? Infinity));
  return orderEntries([...utterances.map((u) => ({ kind: 'utterance' as const, u })), ...kept.map((gap) => ({ kind: 'gap' as const, gap }))]);
}

/** One person: the speakers linked to the same saved person with the same band, else one speaker. */
export interface Person extends Pick<SpeakerView, 'band' | 'displayName' | 'linkName' | 'linkPersonId' | 'turns' | 'remembered' | 'voiceprints'> {
  key: string;
  localIds: number[];
  labels: string[];
  /** The first speaker row of the person (its label names it). */
  first: SpeakerView;
}

export const personName = (p: Person) => p.displayName ?? p.linkName ?? p.first.label;

export function mergeSpeakers(speakers: SpeakerView[]): Person[] {
  const out: Person[] = [];
  const byLink = new Map<string, Person>();
  for (const s of speakers) {
    const linkKey = s.linkPersonId === null ? null : `${s.linkPersonId}\u0000${s.band}`;
    const have = linkKey === null ? undefined : byLink.get(linkKey);
    if (have) {
      have.localIds.push(s.localId);
      if (!have.labels.includes(s.label)) have.labels.push(s.label);
      have.turns += s.turns;
      have.voiceprints = Math.max(have.voiceprints, s.voiceprints);
      have.remembered ||= s.remembered;
      have.displayName ??= s.displayName;
      continue;
    }
    const p: Person = {
      key: linkKey ?? `local:${s.localId}`,
      localIds: [s.localId],
      labels: [s.label],
      band: s.band,
      displayName: s.displayName,
      linkName: s.linkName,
      linkPersonId: s.linkPersonId,
      turns: s.turns,
      remembered: s.remembered,
      voiceprints: s.voiceprints,
      first: s,
    };
    out.push(p);
    if (linkKey !== null) byLink.set(linkKey, p);
  }
  return out;
}

/** The speaker with the line's label whose band is "me" exactly for microphone lines; else the "me" speaker for a microphone line. */
export function matchingSpeaker(u: { label: string; track: MeetingTrack }, speakers: SpeakerView[]): SpeakerView | undefined {
  const mic = u.track === 'microphone';
  return speakers.find((s) => s.label === u.label && (s.band === 'me') === mic) ?? (mic ? speakers.find((s) => s.band === 'me') : undefined);
}

/** Lines take their speaker's names when their own are not set (and "me" lines the speaker's label). */
export function refreshNames(utterances: UtteranceView[], speakers: SpeakerView[]): UtteranceView[] {
  return utterances.map((u) => {
    if (isAwaiting(u)) return u;
    const s = matchingSpeaker(u, speakers);
    if (!s) return u;
    return {
      ...u,
      displayName: u.displayName ?? s.displayName,
      linkName: u.linkName ?? s.linkName,
      label: s.band === 'me' ? s.label : u.label,
    };
  });
}

export interface Part {
  u: UtteranceView;
  aside: boolean;
}

export type Paragraph = { kind: 'gap'; gap: GapView } | { kind: 'run'; parts: Part[] };

export interface Section {
  label: string;
  startMs: number;
  track: MeetingTrack | null;
  provisional: boolean;
  awaiting: boolean;
  band: Band;
  speaker: SpeakerView | undefined;
  paragraphs: Paragraph[];
}

const endOf = (u: UtteranceView) => u.atMs + u.durationMs;

function canBeAside(u: UtteranceView, section: Section, speakers: SpeakerView[]): boolean {
  const last = section.paragraphs[section.paragraphs.length - 1];
  if (!last || last.kind !== 'run' || last.parts[last.parts.length - 1].aside) return false;
  if (!u.provisional || u.partial || u.track !== section.track) return false;
  if (u.durationMs > ASIDE_MAX_MS || u.text.trim().length > ASIDE_MAX_CHARS) return false;
  if (!isAwaiting(u)) {
    const own = matchingSpeaker(u, speakers);
    if (own && own.band !== 'unknown') return false;
  }
  if (section.band !== 'unknown') return false;
  const s = section.speaker;
  return s ? s.displayName === null && s.linkName === null && s.linkPersonId === null : section.provisional;
}

/**
 * Groups ordered entries into speaker sections of paragraphs (runs of parts, or gap markers).
 * While the meeting is live an unsettled far-side line is drawn under the last settled speaker
 * of its track, whose name it will most likely get. Once the meeting has ended nothing settles it
 * any more: it keeps its own label and waits for the user to give it to someone, as who spoke
 * when and the stored spans count it.
 */
export function groupTranscript(entries: Entry[], speakers: SpeakerView[], o: { live: boolean }): Section[] {
  const sections: Section[] = [];
  const lastOnTrack = new Map<MeetingTrack, UtteranceView>();
  for (const e of entries) {
    if (e.kind === 'gap') {
      lastOnTrack.delete(e.gap.track);
      const before = sections[sections.length - 1]?.paragraphs.at(-1);
      // A pause stops both tracks, and each records it: one marker says so for both.
      if (e.gap.kind === 'paused' && before?.kind === 'gap' && before.gap.kind === 'paused') continue;
      if (sections.length === 0)
        sections.push({
          label: '',
          startMs: e.gap.atMs,
          track: null,
          provisional: false,
          awaiting: false,
          band: 'unknown',
          speaker: undefined,
          paragraphs: [],
        });
      sections[sections.length - 1].paragraphs.push({ kind: 'gap', gap: e.gap });
      continue;
    }
    const u = e.u;
    const current = sections[sections.length - 1];
    if (current && canBeAside(u, current, speakers)) {
      const run = current.paragraphs[current.paragraphs.length - 1] as { kind: 'run'; parts: Part[] };
      run.parts.push({ u, aside: true });
      continue;
    }
    const awaitingLine = isAwaiting(u);
    let label = u.label;
    let awaiting = false;
    if (awaitingLine) {
      const before = o.live ? lastOnTrack.get(u.track) : undefined;
      if (before) label = before.label;
      else awaiting = true;
    }
    let section = current;
    if (!section || section.label !== label || section.awaiting !== awaiting) {
      const speaker = matchingSpeaker({ label, track: u.track }, speakers);
      let band: Band;
      if (u.track === 'microphone') band = 'me';
      else if (awaitingLine || (!u.provisional && label === UNKNOWN_SPEAKER)) band = 'unknown';
      else band = speaker?.band ?? (u.provisional ? 'unknown' : 'identified');
      section = { label, startMs: u.atMs, track: u.track, provisional: u.provisional, awaiting, band, speaker, paragraphs: [] };
      sections.push(section);
    }
    if (!awaitingLine) lastOnTrack.set(u.track, u);
    const last = section.paragraphs[section.paragraphs.length - 1];
    if (last && last.kind === 'run' && u.atMs < endOf(last.parts[last.parts.length - 1].u) + PARAGRAPH_PAUSE_MS) last.parts.push({ u, aside: false });
    else section.paragraphs.push({ kind: 'run', parts: [{ u, aside: false }] });
  }
  return sections;
}

export const turnKey = (track: MeetingTrack, label: string) => `${track}\u0000${label}`;

/**
 * Turns per track and label: maximal runs of consecutive final lines (in the given time order)
 * of one speaker. A partial line neither counts nor ends a run.
 */
export function turnCounts(lines: UtteranceView[]): Map<string, number> {
  const counts = new Map<string, number>();
  let last: string | null = null;
  for (const u of lines) {
    if (u.partial) continue;
    const key = turnKey(u.track, u.label);
    if (key !== last) counts.set(key, (counts.get(key) ?? 0) + 1);
    last = key;
  }
  return counts;
}

/** All turns on one track, whoever took them. */
export const trackTurns = (counts: Map<string, number>, track: MeetingTrack) =>
  [...counts].reduce((a, [key, n]) => (key.startsWith(turnKey(track, '')) ? a + n : a), 0);

/** The track a person's lines are on. */
export const trackOf = (p: Pick<Person, 'band'>): MeetingTrack => (p.band === 'me' ? 'microphone' : 'loopback');

/** A person's turns in `counts`, over all of its labels. */
export const personTurns = (p: Person, counts: Map<string, number>) => p.labels.reduce((a, l) => a + (counts.get(turnKey(trackOf(p), l)) ?? 0), 0);

/** What joins two parts of a run: nothing when they touch or either side has white space there, else one space. */
export function joiner(prev: UtteranceView, next: UtteranceView): string {
  if (Math.abs(next.atMs - endOf(prev)) <= 2) return '';
  if (/\s$/u.test(prev.text) || /^\s/u.test(next.text)) return '';
  return ' ';
}

/** The lines a section's header chip acts on. */
export function sectionLines(section: Section): UtteranceView[] {
  return section.paragraphs.flatMap((p) => (p.kind === 'run' ? p.parts.map((x) => x.u) : [])).filter((u) => section.awaiting || !isAwaiting(u));
}

/** The lines the transcript draws: its paragraphs of speech (a paragraph joins the parts said without a pause). */
export const shownLines = (sections: Section[]): number => sections.reduce((n, s) => n + s.paragraphs.filter((p) => p.kind === 'run').length, 0);

/** The header chip gives the section's lines away instead of acting on a speaker. */
export const givesLines = (s: Section) => s.awaiting || (!s.speaker && s.label === UNKNOWN_SPEAKER);

/** The sequence key of a line: the last ":"-separated part of its id. */
export const seqKey = (id: string) => id.slice(id.lastIndexOf(':') + 1);

const secondsText = (ms: number) => (ms / 1000).toFixed(1);

export interface GapMarker {
  text: string;
  chip?: { text: string; tone: 'warn' | 'ok' | 'neutral' };
}

const REPAIR_CHIPS: Record<GapView['repair'], GapMarker['chip']> = {
  pending: { text: 'Repair pending', tone: 'neutral' },
  repaired: { text: 'Repaired', tone: 'ok' },
  partly_repaired: { text: 'Partly repaired', tone: 'warn' },
  not_recovered: { text: 'Not recovered', tone: 'warn' },
};

export function gapMarker(g: GapView): GapMarker {
  if (g.kind === 'paused') return { text: `Both tracks stopped at ${clockDuration(g.atMs)}`, chip: { text: 'Paused', tone: 'warn' } };
  if (g.kind === 'silent') return { text: `Nothing from ${g.track === 'loopback' ? 'the other side' : 'your side'} for ${secondsText(g.lengthMs)} s.` };
  return { text: `${secondsText(g.lengthMs)} s of audio missing at ${clockDuration(g.atMs)}`, chip: REPAIR_CHIPS[g.repair] };
}

// Who spoke when.

export interface Share {
  track: MeetingTrack;
  label: string;
  percent: number;
}

export function talkShares(utterances: UtteranceView[]): Share[] {
  const sums = new Map<string, { track: MeetingTrack; label: string; ms: number }>();
  let total = 0;
  for (const u of utterances) {
    const key = `${u.track}\u0000${u.label}`;
    const s = sums.get(key) ?? { track: u.track, label: u.label, ms: 0 };
    s.ms += u.durationMs;
    total += u.durationMs;
    sums.set(key, s);
  }
  if (total <= 0) return [];
  return [...sums.values()].map((s) => ({ track: s.track, label: s.label, percent: Math.round((s.ms * 100) / total) }));
}

const ownsShare = (p: Person, s: Share) => p.labels.includes(s.label) && (p.band === 'me') === (s.track === 'microphone');

export interface WhoPerson {
  name: string;
  /** 0..3: the speaker colour. */
  colour: number;
  percent: number;
  labels: string[];
  /** A label found only in the talk shares (no speaker row): its track and turns. */
  unlisted?: { track: MeetingTrack; turns: number };
}

export interface Segment {
  left: number;
  width: number;
  /** A speaker's colour; "gap" for audio missing; "pause" for the instant a pause stopped the clock. */
  colour: number | 'gap' | 'pause';
}

export interface WhoSpokeWhen {
  durationMs: number;
  speakerCount: number;
  gapCount: number;
  missingMs: number;
  silentMs: number;
  people: WhoPerson[];
  segments: Segment[];
  /** The total time the bar stands for; null when it only stacks shares. */
  totalMs: number | null;
  summary: string;
}

export function whoSpokeWhen(input: {
  durationMs: number;
  speakerCount: number;
  utterances: UtteranceView[];
  gaps: GapView[];
  spans: SpeakerSpan[];
  persons: Person[];
}): WhoSpokeWhen {
  const shares = talkShares(input.utterances);
  // Lines, spans and gaps are on the meeting's clock, which a pause stops: a pause takes no
  // time there (its length is the time left out), and both tracks record it, so it is one
  // mark on the bar. The other gaps are stretches of the meeting with audio missing.
  const missing = input.gaps.filter((g) => g.kind !== 'silent' && g.kind !== 'paused');
  const pauses = [...new Set(input.gaps.filter((g) => g.kind === 'paused').map((g) => g.atMs))];
  const gapCount = missing.length + pauses.length;
  const missingMs = missing.reduce((a, g) => a + g.lengthMs, 0);
  const silentMs = input.gaps.filter((g) => g.kind === 'silent').reduce((a, g) => a + g.lengthMs, 0);
  const people: WhoPerson[] = input.persons.map((p, i) => ({
    name: personName(p),
    colour: i % 4,
    percent: shares.filter((s) => ownsShare(p, s)).reduce((a, s) => a + s.percent, 0),
    labels: p.labels,
  }));
  const turns = turnCounts(input.utterances);
  for (const s of shares) {
    if (input.persons.some((p) => ownsShare(p, s))) continue;
    const have = people.find((w) => w.labels.includes(s.label) && w.name === s.label);
    if (have) have.percent += s.percent;
    else
      people.push({
        name: s.label,
        colour: people.length % 4,
        percent: s.percent,
        labels: [s.label],
        unlisted: { track: s.track, turns: turns.get(turnKey(s.track, s.label)) ?? 0 },
      });
  }
  const colourOf = (label: string) => people.find((w) => w.labels.includes(label))?.colour ?? 0;
  let segments: Segment[];
  let totalMs: number | null = null;
  if (input.spans.length > 0) {
    const total = Math.max(input.durationMs, ...input.spans.map((s) => s.endMs), ...missing.map((g) => g.atMs + g.lengthMs), ...pauses, 1);
    totalMs = total;
    const place = (start: number, end: number, colour: Segment['colour']): Segment => ({
      left: (start / total) * 100,
      width: Math.max(0.25, ((end - start) / total) * 100),
      colour,
    });
    segments = [
      ...input.spans.map((s) => place(s.startMs, s.endMs, colourOf(s.speaker))),
      ...missing.map((g) => place(g.atMs, g.atMs + g.lengthMs, 'gap' as const)),
      ...pauses.map((at) => ({ left: (at / total) * 100, width: 0, colour: 'pause' as const })),
    ];
  } else {
    let at = 0;
    segments = people
      .filter((w) => w.percent > 0)
      .map((w) => {
        const s = { left: at, width: w.percent, colour: w.colour };
        at += w.percent;
        return s;
      });
  }
  const spoken = people.filter((w) => w.percent > 0);
  const names = spoken.length ? spoken.map((w) => `${w.name} ${w.percent}%`).join(', ') : 'No one spoke';
  const gapsText = gapCount === 0 ? 'No gaps' : gapCount === 1 ? '1 gap' : `${gapCount} gaps`;
  return {
    durationMs: Math.max(0, input.durationMs),
    // The row's count, as the list and the detail's head write it: lines nobody was given yet
    // show as a person of their own but are not a speaker.
    speakerCount: input.speakerCount,
    gapCount,
    missingMs,
    silentMs,
    people,
    segments,
    totalMs,
    summary: `Who spoke when. ${names}. ${gapsText}.`,
  };
}

export const gapSeconds = (ms: number) => `${secondsText(ms)} s`;

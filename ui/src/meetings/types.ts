// The meeting payloads, key for key as the system writes them.
import type { MeetingTrack } from '../types';

export type { MeetingTrack };

export type MeetingState = 'recording' | 'processing' | 'complete' | 'interrupted';
export type NotesState = 'not_run' | 'pending' | 'writing' | 'written' | 'interrupted' | 'failed' | 'model_missing' | 'memory_too_low';

export interface MeetingRow {
  id: string;
  startedAtUnixMs: number;
  endedAtUnixMs: number | null;
  durationMs: number;
  state: MeetingState;
  interruption: string | null;
  notes: NotesState;
  tracks: MeetingTrack[];
  utteranceCount: number;
  speakerCount: number;
  title: string | null;
  notesTitle: string | null;
  openActionItems: number;
  project: string | null;
  tags: string[];
  wordsGivable: boolean;
}

export interface UtteranceView {
  id: string;
  track: MeetingTrack;
  atMs: number;
  durationMs: number;
  label: string;
  provisional: boolean;
  partial: boolean;
  displayName: string | null;
  linkName: string | null;
  revision: number;
  text: string;
}

export type GapKind = 'capture_loss' | 'silent' | 'consumer_loss' | 'paused';
export type RepairState = 'pending' | 'repaired' | 'partly_repaired' | 'not_recovered';

export interface GapView {
  track: MeetingTrack;
  kind: GapKind;
  atMs: number;
  lengthMs: number;
  repair: RepairState;
}

export type Band = 'identified' | 'suggested' | 'unknown' | 'me';

export interface SpeakerView {
  localId: number;
  label: string;
  band: Band;
  displayName: string | null;
  linkName: string | null;
  linkPersonId: string | null;
  turns: number;
  remembered: boolean;
  voiceprints: number;
}

export type ItemState = 'candidate' | 'confirmed' | 'done' | 'rejected';

export interface ActionItemView {
  id: string;
  text: string;
  saidBy: string | null;
  saidByUtteranceId: string | null;
  saidByAtMs: number | null;
  assignee: string | null;
  due: string | null;
  flagged: string | null;
  state: ItemState;
}

export interface MeetingContextView {
  text: string;
  changed: boolean;
  wordLimit: number;
  charLimit: number;
}

export interface SpeakerSpan {
  speaker: string;
  startMs: number;
  endMs: number;
}

export interface NotesPanel {
  title: string;
  tldr: string;
  details: string;
  outdated: boolean;
  writtenAtMs: number;
}

export interface MeetingDetail {
  row: MeetingRow;
  utterances: UtteranceView[];
  speakerSpans: SpeakerSpan[];
  gaps: GapView[];
  notes: NotesPanel | null;
  actionItems: ActionItemView[];
  summaryLine: string | null;
  speakers: SpeakerView[];
  context: MeetingContextView;
  inviteNames: string[];
  itemsEdited: boolean;
  tagLimit: number;
  itemsFailed: boolean;
}

export interface InviteView {
  choiceId: string | null;
  title: string | null;
  names: string[];
}

export const NO_INVITE: InviteView = { choiceId: null, title: null, names: [] };

export interface ProjectSummary {
  name: string;
  meetings: number;
  openItems: number;
}

export type TranscriptEvent = { kind: 'utterance'; row: UtteranceView } | { kind: 'gap'; gap: GapView };

/** One stretch of a line given to a speaker: byte offsets into the UTF-8 text. */
export interface GivePiece {
  rowId: string;
  revision: number;
  start: number;
  end: number;
}

export type RowsTarget = { kind: 'speaker'; localId: number } | { kind: 'name'; name: string };

export interface SavedPerson {
  personId: string;
  name: string;
  voiceprints: number;
  lastSeenUnixMs: number;
}

export interface VoiceprintRow {
  id: number;
  state: 'candidate' | 'confirmed' | 'trusted';
  sourceMeeting: string;
  sourceMeetingAtUnixMs: number | null;
  cleanS: number;
  createdAtUnixMs: number;
}

export interface SavedVoiceDetail {
  person: SavedPerson;
  voiceprints: VoiceprintRow[];
}

export type NotesCapability =
  | { kind: 'ready' }
  | { kind: 'modelMissing'; bytes: number }
  | { kind: 'memoryTooLow'; totalGb: number }
  | { kind: 'remoteReady'; destination: { kind: 'cloud'; provider: string } | { kind: 'ownServer' } }
  | { kind: 'remoteUnavailable'; reason: 'hosted_key_missing' | 'own_server_context_unknown' };

export interface NotesModelStatus {
  modelId: string;
  displayName: string;
  capability: NotesCapability;
}

// A speaker's chip: its name in a section header or the speakers list, and the menu that
// names, confirms, merges or gives lines. Commands on a person run once per track id.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { MenuPopup, type MenuEntry } from '../widgets/menu';
import { Icon } from '../widgets/icons';
import { personName, type Person } from './transcript';
import type { RowsTarget, SavedPerson, UtteranceView } from './types';
import { runPerTrack, utf8Length } from './selection';

export interface ChipContext {
  meetingId: string | null;
  persons: Person[];
  inviteNames: string[];
  /** Called after every attempt: the page reads its speakers and transcript again. */
  onChanged: () => void;
}

const lower = (s: string) => s.toLocaleLowerCase();

/** Invite names no speaker uses yet (compared without case). */
export function unusedInviteNames(names: string[], persons: Person[]): string[] {
  const used = new Set(persons.map((p) => lower(personName(p))));
  return names.filter((n) => !used.has(lower(n)));
}

export const wholeLines = (lines: UtteranceView[]) => lines.map((u) => ({ rowId: u.id, revision: u.revision, start: 0, end: utf8Length(u.text) }));

type Action = { label: string; run: () => Promise<void> } | { label: string; name: true };

export function SpeakerChip({
  ctx,
  person,
  label,
  band,
  provisional,
  lines,
  listRow,
  colour,
}: {
  ctx: ChipContext;
  person: Person | undefined;
  label: string;
  band: string;
  provisional?: boolean;
  /** Lines to give away (an unknown header); undefined for a speaker. */
  lines?: UtteranceView[];
  listRow?: boolean;
  colour?: number;
}) {
  const trigger = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [naming, setNaming] = useState(false);
  const [remember, setRemember] = useState(person?.remembered ?? false);
  const [nameText, setNameText] = useState('');
  const [voices, setVoices] = useState<{ list?: SavedPerson[]; error?: string }>({});
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (naming) field.current?.focus();
  }, [naming]);
  const name = person ? personName(person) : label;
  const gives = lines !== undefined;
  const actionable = ctx.meetingId !== null && (listRow || (lines?.length ?? 0) > 0 || !!person) && (gives || (!!person && person.band !== 'me'));

  const finish = async (work: () => Promise<{ note: string | null; error: string | null }>) => {
    setBusy(true);
    const out = await work();
    setBusy(false);
    setNote(out.error ? { text: out.error, error: true } : out.note ? { text: out.note, error: false } : null);
    ctx.onChanged();
  };
  const give = (to: RowsTarget) =>
    finish(() =>
      invoke('give_meeting_words', { meetingId: ctx.meetingId, pieces: wholeLines(lines ?? []), to }).then(
        () => ({ note: null, error: null }),
        (e) => ({ note: null, error: errorText(e) }),
      ),
    );
  const onPerson = (cmd: string, extra: (localId: number) => Record<string, unknown>) =>
    finish(() => runPerTrack(person!.localIds, (localId) => invoke(cmd, { meetingId: ctx.meetingId, ...extra(localId) })));
  const nameAs = (n: string, rememberIt: boolean) => onPerson('name_meeting_speaker', (localId) => ({ localId, name: n, remember: rememberIt }));

  const others = ctx.persons.filter((p) => p.key !== person?.key);
  const invite = unusedInviteNames(ctx.inviteNames, ctx.persons);
  const actions: Action[] = [];
  const entries: MenuEntry[] = [];
  const add = (a: Action) => {
    actions[entries.length] = a;
    entries.push({ kind: 'item', label: a.label });
  };
  if (gives) {
    if (ctx.persons.length) entries.push({ kind: 'group', label: 'Give these lines to' });
    for (const p of ctx.persons) add({ label: personName(p), run: () => give({ kind: 'speaker', localId: p.first.localId }) });
    if (invite.length) entries.push({ kind: 'group', label: 'From the invite' });
    for (const n of invite) add({ label: n, run: () => give({ kind: 'name', name: n }) });
  } else if (person) {
    if (others.length) entries.push({ kind: 'group', label: 'Same person as' });
    for (const p of others)
      add({
        label: personName(p),
        run: () =>
          finish(() =>
            runPerTrack(person.localIds, (fromLocal) => invoke('merge_meeting_speakers', { meetingId: ctx.meetingId, fromLocal, intoLocal: p.first.localId })),
          ),
      });
    if (entries.length) entries.push({ kind: 'rule' });
    const usedNames = new Set(ctx.persons.map((p) => lower(personName(p))));
    const linked = new Set(ctx.persons.map((p) => p.linkPersonId).filter(Boolean));
    const saved = (voices.list ?? []).filter((v) => !usedNames.has(lower(v.name)) && !linked.has(v.personId));
    if (voices.error) entries.push({ kind: 'group', label: voices.error });
    else if (saved.length) entries.push({ kind: 'group', label: 'This is' });
    for (const v of saved) add({ label: v.name, run: () => nameAs(v.name, true) });
    if (invite.length) entries.push({ kind: 'group', label: 'From the invite' });
    const savedNames = new Set((voices.list ?? []).map((v) => lower(v.name)));
    for (const n of invite) add({ label: n, run: () => nameAs(n, savedNames.has(lower(n))) });
  }
  add({ label: 'Name…', name: true });

  const openMenu = () => {
    setOpen(true);
    if (!gives && person)
      invoke<SavedPerson[]>('list_saved_voices').then(
        (list) => setVoices({ list }),
        (e) => setVoices({ error: errorText(e) }),
      );
  };
  const submitName = () => {
    const n = nameText.trim();
    if (!n) return;
    setNaming(false);
    setNameText('');
    void (gives ? give({ kind: 'name', name: n }) : nameAs(n, remember));
  };

  const dot = colour !== undefined ? <span class={`speaker-dot speaker-${colour + 1}`} aria-hidden="true" /> : null;
  const chipClass = `speaker-chip band-${band}${provisional ? ' provisional' : ''}`;
  return (
    <span class="speaker-chip-wrap">
      {actionable ? (
        <button
          ref={trigger}
          type="button"
          class={`${chipClass} actionable`}
          aria-haspopup="menu"
          aria-expanded={open}
          disabled={busy}
          onClick={() => (open ? setOpen(false) : openMenu())}
        >
          {dot}
          <span>{name}</span>
          <Icon name="caret" size={12} />
        </button>
      ) : (
        <span class={chipClass}>
          {dot}
          <span>{name}</span>
        </span>
      )}
      {open && (
        <MenuPopup
          role="menu"
          label={`${name} actions`}
          trigger={trigger}
          items={entries}
          onChoose={(i) => {
            setOpen(false);
            const a = actions[i];
            if ('name' in a) {
              setRemember(person?.remembered ?? false);
              setNaming(true);
            } else void a.run();
          }}
          onClose={(focus) => {
            setOpen(false);
            if (focus) trigger.current?.focus();
          }}
        />
      )}
      {person?.band === 'suggested' && !gives && ctx.meetingId && (
        <span class="suggest">
          {`Is this ${person.linkName ?? name}?`}
          {/* The answers stay together: where the question fills the line they go under it. */}
          <span class="suggest-answers">
            <button
              type="button"
              class="btn btn-secondary btn-small"
              disabled={busy}
              onClick={() => void onPerson('confirm_meeting_speaker', (localId) => ({ localId }))}
            >
              Yes
            </button>
            <button
              type="button"
              class="btn btn-ghost btn-small"
              disabled={busy}
              onClick={() => void onPerson('reject_meeting_speaker_suggestion', (localId) => ({ localId }))}
            >
              Not them
            </button>
          </span>
        </span>
      )}
      {naming && (
        <span
          class="name-field"
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              setNaming(false);
              trigger.current?.focus();
            }
          }}
        >
          <input
            class="text-input"
            type="text"
            aria-label={`Name ${name}`}
            placeholder="Name this speaker…"
            value={nameText}
            ref={field}
            onInput={(e) => setNameText((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.isComposing) {
                e.preventDefault();
                submitName();
              }
            }}
          />
          {!gives && (
            <label class="check-label">
              <input type="checkbox" checked={remember} onChange={(e) => setRemember((e.currentTarget as HTMLInputElement).checked)} />
              Remember this voice
            </label>
          )}
        </span>
      )}
      {note && (
        <span class={note.error ? 'chip-note error' : 'chip-note'} role={note.error ? 'alert' : 'status'}>
          {note.text}
        </span>
      )}
    </span>
  );
}

// Past meetings: the list by day with the project filter, and one meeting in detail with
// its notes, action items, tags, who spoke when and the transcript.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { useNavigation } from '../app/context';
import { clockTime, countedNoun, PROVIDER_LABELS, relativeDay } from '../format';
import { settingsStore, useStore } from '../stores';
import {
  AddButton,
  Button,
  Chip,
  copyText,
  COPY_BLOCKED,
  Dropdown,
  EntryForm,
  LoadingLine,
  MenuButton,
  ShortcutDisplay,
  StatusLine,
  type DropdownOption,
  type Tone,
} from '../widgets';
import { ActionItems } from './ActionItems';
import { detailFacts, rowLine, rowSpeakers } from './facts';
import { descriptionSaves } from './description';
import { DescriptionButton, KeepQuestion, ProjectMenu } from './MeetingControls';
import { useNotesStatus } from './notes_status';
import { recorderState } from './recorder_state';
import { useRecorder } from './Recorder';
import { Transcript } from './Transcript';
import { entriesOf, groupTranscript, mergeSpeakers, refreshNames, shownLines, whoSpokeWhen } from './transcript';
import type { MeetingDetail, MeetingRow, NotesModelStatus, ProjectSummary } from './types';
import { WhoSpokeWhenPanel } from './WhoSpokeWhen';
import './meetings.css';

export const rowTitle = (r: MeetingRow) => r.title?.trim() || 'Untitled meeting';
export { rowLine };

interface StateChip {
  text: string;
  tone: Tone;
  dot?: 'pulsing';
}

export function stateChip(r: MeetingRow, liveId: string | null, notesPhase: { id: string | null; percent: number | null; notes: boolean }): StateChip {
  const writing = r.notes === 'writing' || (notesPhase.notes && notesPhase.id === r.id);
  if (writing && r.state !== 'recording') {
    const p = notesPhase.id === r.id ? notesPhase.percent : null;
    return { text: p === null ? 'Summarising…' : `Summarising… ${p}%`, tone: 'accent', dot: 'pulsing' };
  }
  switch (r.state) {
    case 'recording':
      return r.id === liveId ? { text: 'Recording', tone: 'recording', dot: 'pulsing' } : { text: 'Interrupted', tone: 'warn' };
    case 'processing':
      return { text: 'Summarising…', tone: 'accent', dot: 'pulsing' };
    case 'complete':
      return { text: 'Saved', tone: 'ok' };
    default:
      return { text: 'Interrupted', tone: 'warn' };
  }
}

export type NotesView = 'notes' | 'writing' | 'not_summarised' | 'pending' | 'interrupted' | 'failed' | 'model_missing' | 'memory_too_low' | 'none';

/** Notes the writer left empty (an empty answer) are no notes to read. */
export const readableNotes = (n: MeetingDetail['notes']) => (n && (n.tldr.trim() || n.details.trim()) ? n : null);

export function notesView(d: MeetingDetail, writing: boolean): NotesView {
  const n = d.row.notes;
  if (readableNotes(d.notes)) return 'notes';
  if (writing || n === 'writing') return 'writing';
  if (d.row.state === 'interrupted' && (n === 'not_run' || n === 'pending' || n === 'interrupted')) return 'not_summarised';
  if (n === 'pending') return 'pending';
  if (n === 'interrupted') return 'interrupted';
  if (n === 'failed' || n === 'written') return 'failed';
  if (n === 'model_missing') return 'model_missing';
  if (n === 'memory_too_low') return 'memory_too_low';
  return 'none';
}

/** The remote notes writer, when one is ready. */
export function remoteWriter(s: NotesModelStatus | undefined): string | null {
  const c = s?.capability;
  if (!c || c.kind !== 'remoteReady') return null;
  return c.destination.kind === 'ownServer' ? 'your server' : (PROVIDER_LABELS[c.destination.provider] ?? 'your cloud provider');
}

function notesNotice(
  v: NotesView,
  d: MeetingDetail,
  writer: string | null,
): { text: string; action?: 'Try again' | 'Summarise' | 'Get it in Models ›' } | null {
  switch (v) {
    case 'pending':
      return { text: 'Notes are queued.' };
    case 'interrupted':
      return { text: 'Notes were interrupted and resume when Dravo is idle.', action: 'Try again' };
    case 'not_summarised':
      return { text: 'This meeting was not summarised.', action: 'Summarise' };
    case 'failed':
      return { text: 'The summary could not be written. Your transcript is complete.', action: 'Try again' };
    case 'model_missing':
    case 'memory_too_low':
      if (writer) return { text: `Try again to have ${writer} summarise this meeting.`, action: 'Try again' };
      return v === 'model_missing'
        ? { text: 'Meeting notes have not finished downloading.', action: 'Get it in Models ›' }
        : { text: 'This computer does not have enough memory for meeting notes.' };
    case 'notes':
      return d.notes?.outdated ? { text: 'Regenerate to get the new notes.' } : null;
    default:
      return null;
  }
}

type Filter = 'all' | 'none' | `project:${string}`;

/**
 * Keeps a sticky element clear of the page's sticky header (whose height follows its
 * content) by giving it the header's height as `--header-h`.
 */
function useBelowPageHeader(el: { current: HTMLElement | null }, shown: boolean) {
  useEffect(() => {
    const header = el.current?.closest('.page-area')?.querySelector<HTMLElement>('.page-header');
    if (!el.current || !header) return;
    const place = () => el.current?.style.setProperty('--header-h', `${header.offsetHeight}px`);
    place();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(place);
    watch.observe(header);
    return () => watch.disconnect();
  }, [shown]);
}

export function PastPage() {
  const nav = useNavigation();
  const rec = useRecorder();
  const settings = useStore(settingsStore).value;
  const notesStatus = useNotesStatus().value;
  const [rows, setRows] = useState<{ value?: MeetingRow[]; error?: string }>({});
  const [projects, setProjects] = useState<ProjectSummary[]>([]);
  const [filter, setFilter] = useState<Filter>('all');
  const [selected, setSelected] = useState<string | null>(null);
  const usedTarget = useRef<unknown>(undefined);
  const listCard = useRef<HTMLElement>(null);

  const readList = () =>
    invoke<MeetingRow[]>('list_meetings').then(
      (value) => setRows({ value }),
      (e) => setRows({ error: errorText(e) }),
    );
  const readProjects = () =>
    invoke<ProjectSummary[]>('meeting_projects').then(
      (p) => setProjects(p),
      () => {},
    );
  // The list follows the live flag, and a meeting's end (its row's notes and state change then).
  useEffect(() => {
    void readList();
    void readProjects();
  }, [rec.live, rec.phase === 'ended']);

  const list = rows.value ?? [];
  const projectOf = (f: Filter) => (f.startsWith('project:') ? f.slice(8) : null);
  // A filter naming a project that no longer exists, or "none" without projects, falls back to all.
  let effective: Filter = filter;
  if (projectOf(filter) !== null && !projects.some((p) => p.name === projectOf(filter))) effective = 'all';
  if (filter === 'none' && projects.length === 0) effective = 'all';
  const filtered = list.filter((r) =>
    effective === 'all' ? true : effective === 'none' ? r.project === null : r.project?.toLowerCase() === projectOf(effective)!.toLowerCase(),
  );
  useBelowPageHeader(listCard, list.length > 0);

  useEffect(() => {
    if (!rows.value) return;
    if (nav.target && usedTarget.current !== nav && list.some((r) => r.id === nav.target)) {
      usedTarget.current = nav;
      setFilter('all');
      setSelected(nav.target);
      return;
    }
    if (!selected || !filtered.some((r) => r.id === selected)) setSelected(filtered[0]?.id ?? null);
  }, [rows.value, effective, nav]);

  if (rows.error) return <p class="error-line">{`Could not load meetings: ${rows.error}`}</p>;
  if (!rows.value) return <LoadingLine />;
  if (list.length === 0)
    return (
      <div class="page-content past-empty card">
        <p>No meetings yet. Record one and it shows here.</p>
        <Button kind="primary" onClick={() => void recorderState.control('start_meeting')}>
          Record meeting
        </Button>
        {settings && (
          <p class="muted">
            Or press <ShortcutDisplay shortcut={settings.meetingShortcut} /> in any app.
          </p>
        )}
      </div>
    );

  const filterProject = projectOf(effective);
  const filterOptions: DropdownOption<Filter>[] = [
    { value: 'all', label: 'All projects', hint: String(list.length) },
    ...projects.map((p) => ({ value: `project:${p.name}` as Filter, label: p.name, hint: String(p.meetings) })),
    { value: 'none', label: 'No project', hint: String(list.filter((r) => r.project === null).length), ruleBefore: true },
  ];
  const now = new Date();
  const days: { day: string; rows: MeetingRow[] }[] = [];
  for (const r of filtered) {
    const day = relativeDay(new Date(r.startedAtUnixMs), now);
    const last = days[days.length - 1];
    if (last && last.day === day) last.rows.push(r);
    else days.push({ day, rows: [r] });
  }
  const notesPhase = { id: rec.meetingId, percent: rec.notesPercent, notes: rec.phase === 'notes' };
  const liveId = rec.live ? rec.meetingId : null;
  const row = filtered.find((r) => r.id === selected) ?? null;
  return (
    <div class="past">
      <section class="card past-list" aria-label="Meetings" ref={listCard}>
        <div class="card-head">
          <h2 class="block-title">Meetings</h2>
          <span class="muted">{countedNoun(filtered.length, 'meeting')}</span>
        </div>
        {projects.length > 0 && (
          <div class="past-filter">
            <Dropdown label="Show meetings from" options={filterOptions} value={effective} onChange={setFilter} />
          </div>
        )}
        {filterProject !== null && (
          <ProjectExport project={filterProject} meetings={filtered.length} open={projects.find((p) => p.name === filterProject)?.openItems ?? 0} />
        )}
        {filtered.length === 0 && (
          <p class="muted empty-line">{filterProject !== null ? `No meetings in ${filterProject} yet.` : 'No meetings without a project.'}</p>
        )}
        <div class="past-rows">
          {days.map((d) => (
            <div key={d.day} class="past-day">
              <h3 class="day-head">{d.day}</h3>
              {d.rows.map((r) => {
                const chip = stateChip(r, liveId, notesPhase);
                const showChip = chip.text.startsWith('Summarising') || r.id === liveId;
                return (
                  <button
                    type="button"
                    key={r.id}
                    class={`past-row${r.id === selected ? ' selected' : ''}`}
                    aria-current={r.id === selected ? 'true' : undefined}
                    title={r.interruption ?? undefined}
                    onClick={() => (r.id === liveId ? nav.navigate('meetings_recorder') : setSelected(r.id))}
                  >
                    <span class="past-row-time">{clockTime(new Date(r.startedAtUnixMs))}</span>
                    <span class="past-row-text">
                      <span class={`past-row-title${r.title?.trim() ? '' : ' untitled'}`}>{rowTitle(r)}</span>
                      <span class="past-row-line">{rowLine(r)}</span>
                    </span>
                    {showChip && (
                      <Chip small tone={chip.tone} dot={chip.dot}>
                        {chip.text}
                      </Chip>
                    )}
                  </button>
                );
              })}
            </div>
          ))}
        </div>
      </section>
      <section class="card past-detail">
        {row ? (
          <Detail
            key={row.id}
            meetingId={row.id}
            chip={stateChip(row, liveId, notesPhase)}
            notesWriting={notesPhase.notes && notesPhase.id === row.id}
            notesStatus={notesStatus}
            projects={projects.map((p) => p.name)}
            phaseKey={`${rec.meetingId}:${rec.phase}:${rec.ended?.meetingId}`}
            onListChanged={() => {
              void readList();
              void readProjects();
            }}
            onProjectSet={(p) => {
              if (filterProject !== null && p?.toLowerCase() !== filterProject.toLowerCase()) setFilter('all');
            }}
            onDeleted={(next) => {
              setRows({ value: next });
              setSelected(next[0]?.id ?? null);
              void readProjects();
            }}
          />
        ) : (
          <div class="detail-empty">
            <p class="block-title">No meeting selected</p>
            {filterProject !== null && (
              <>
                <p class="muted">A meeting you pick shows here.</p>
                <Button kind="ghost" onClick={() => setFilter('all')}>
                  Show all projects
                </Button>
              </>
            )}
          </div>
        )}
      </section>
    </div>
  );
}

function ProjectExport({ project, meetings, open }: { project: string; meetings: number; open: number }) {
  const [withTranscript, setWithTranscript] = useState(false);
  const [msg, setMsg] = useState<{ text: string; tip?: string } | null>(null);
  const copy = async () => {
    try {
      const text = await invoke<string>('copy_project_markdown', { project, withTranscript });
      setMsg({ text: (await copyText(text)) === 'copied' ? `Copied ${countedNoun(meetings, 'meeting')}` : COPY_BLOCKED });
    } catch (e) {
      setMsg({ text: `Couldn't copy: ${errorText(e)}` });
    }
  };
  const save = async () => {
    try {
      const r = await invoke<{ files: number; folder: string } | null>('export_project_folder', { project, withTranscript });
      if (r) setMsg({ text: `Saved ${countedNoun(r.files, 'meeting')} to ${r.folder.split('/').filter(Boolean).pop() ?? r.folder}`, tip: r.folder });
      else setMsg(null);
    } catch (e) {
      setMsg({ text: `Couldn't export: ${errorText(e)}` });
    }
  };
  return (
    <div class="project-export">
      <span class="muted">{`${open} open`}</span>
      <span class="export-menu">
        <MenuButton
          label={`Export project ${project}`}
          items={[
            { kind: 'item', label: 'Copy for an assistant', onSelect: () => void copy() },
            { kind: 'item', label: 'Save folder…', onSelect: () => void save() },
            { kind: 'rule' },
            { kind: 'check', label: 'Include transcripts', checked: withTranscript, onSelect: () => setWithTranscript((w) => !w) },
          ]}
        >
          Export project
        </MenuButton>
      </span>
      {msg && (
        <span class="muted" role="status" title={msg.tip}>
          {msg.text}
        </span>
      )}
    </div>
  );
}

interface Message {
  text: string;
  tip?: string;
  undo?: () => Promise<void>;
}

function Detail({
  meetingId,
  chip,
  notesWriting,
  notesStatus,
  projects,
  phaseKey,
  onListChanged,
  onProjectSet,
  onDeleted,
}: {
  meetingId: string;
  chip: StateChip;
  notesWriting: boolean;
  notesStatus: NotesModelStatus | undefined;
  projects: string[];
  phaseKey: string;
  onListChanged: () => void;
  onProjectSet: (p: string | null) => void;
  onDeleted: (rows: MeetingRow[]) => void;
}) {
  const nav = useNavigation();
  const [d, setD] = useState<{ value?: MeetingDetail; error?: string }>({});
  const [message, setMessage] = useState<Message | null>(null);
  const [deleting, setDeleting] = useState<{ text: string; busy: boolean; error?: string } | null>(null);
  const [asking, setAsking] = useState(false);
  const [regenerating, setRegenerating] = useState(false);
  const [withTranscript, setWithTranscript] = useState(false);
  const [showTranscript, setShowTranscript] = useState(false);
  const [hit, setHit] = useState<string | null>(null);
  const [given, setGiven] = useState<Set<string>>(new Set());
  const seq = useRef(0);
  const read = () => {
    const mine = ++seq.current;
    return invoke<MeetingDetail>('meeting_detail', { meetingId }).then(
      (value) => {
        if (mine !== seq.current) return;
        setD({ value });
        descriptionSaves.setStored(meetingId, value.context);
      },
      (e) => mine === seq.current && setD((x) => ({ value: x.value, error: errorText(e) })),
    );
  };
  useEffect(() => {
    void read();
  }, [meetingId, phaseKey]);
  const edited = () => {
    void read();
    onListChanged();
  };

  if (d.error && !d.value) return <p class="error-line">{`Could not load this meeting: ${d.error}`}</p>;
  if (!d.value) return <LoadingLine />;
  const m = d.value;
  const notes = readableNotes(m.notes);
  const persons = mergeSpeakers(m.speakers);
  const ctx = { meetingId, persons, inviteNames: m.inviteNames, onChanged: edited };
  const view = notesView(m, notesWriting);
  const notice = notesNotice(view, m, remoteWriter(notesStatus));
  const title = m.row.title?.trim() || m.notes?.title || 'Untitled meeting';

  const regenerate = async (keep: boolean) => {
    setAsking(false);
    const err = await descriptionSaves.drain(meetingId);
    if (err) {
      setMessage({ text: err });
      return;
    }
    setRegenerating(true);
    try {
      await invoke('regenerate_meeting_notes', { meetingId, keepItems: keep });
    } catch (e) {
      setMessage({ text: errorText(e) });
    }
    setRegenerating(false);
    void read();
  };
  const askOrRegenerate = () => (m.itemsEdited ? setAsking(true) : void regenerate(false));
  const exportItems = [
    {
      kind: 'item' as const,
      label: 'Copy as Markdown',
      onSelect: async () => {
        try {
          const text = await invoke<string>('copy_meeting_markdown', { meetingId, withTranscript });
          setMessage({ text: (await copyText(text)) === 'copied' ? 'Copied' : COPY_BLOCKED });
        } catch (e) {
          setMessage({ text: `Couldn't copy: ${errorText(e)}` });
        }
      },
    },
    {
      kind: 'item' as const,
      label: 'Save as Markdown…',
      onSelect: async () => {
        try {
          const path = await invoke<string | null>('export_meeting_markdown', { meetingId, withTranscript });
          if (path) {
            const parts = path.split('/').filter(Boolean);
            setMessage({ text: `Saved to ${parts[parts.length - 2] ?? '/'}`, tip: path });
          }
        } catch (e) {
          setMessage({ text: `Couldn't export: ${errorText(e)}` });
        }
      },
    },
    { kind: 'rule' as const },
    { kind: 'check' as const, label: 'Include transcript', checked: withTranscript, onSelect: () => setWithTranscript((w) => !w) },
  ];
  const sections = groupTranscript(entriesOf(refreshNames(m.utterances, m.speakers), m.gaps), m.speakers, { live: false });
  const who = whoSpokeWhen({
    durationMs: m.row.durationMs,
    speakerCount: m.row.speakerCount,
    utterances: m.utterances,
    gaps: m.gaps,
    spans: m.speakerSpans,
    persons,
  });
  const whoPanel = <WhoSpokeWhenPanel w={who} summaryLine={m.summaryLine} ctx={ctx} persons={persons} top={!notes} />;
  const transcriptShown = !notes || showTranscript;
  const canGive = m.row.wordsGivable && view !== 'writing';

  return (
    <div class="detail">
      <div class="detail-head">
        <div class="detail-title">
          <h2 class="detail-heading">{title}</h2>
          <Chip tone={chip.tone} dot={chip.dot} tip={m.row.interruption ?? undefined}>
            {chip.text}
          </Chip>
        </div>
        <p class="muted detail-facts">{detailFacts(m.row, new Date())}</p>
        <div class="detail-actions">
          <ProjectMenu
            project={m.row.project}
            projects={projects}
            onSet={async (p) => {
              try {
                const stored = await invoke<string | null>('set_meeting_project', { meetingId, project: p });
                onProjectSet(stored);
                edited();
                return null;
              } catch (e) {
                return errorText(e);
              }
            }}
          />
          <DescriptionButton
            meetingId={meetingId}
            regen={{ hasSummary: !!notes, running: regenerating || view === 'writing', itemsEdited: m.itemsEdited, run: regenerate }}
          />
          <span class="export-menu">
            <MenuButton label="Export" items={exportItems}>
              Export
            </MenuButton>
          </span>
          <MenuButton
            label="More actions"
            kind="square"
            items={[
              { kind: 'item', label: 'Regenerate summary', disabled: !notes || regenerating || view === 'writing', onSelect: askOrRegenerate },
              { kind: 'rule' },
              { kind: 'item', label: 'Delete meeting…', danger: true, onSelect: () => setDeleting({ text: '', busy: false }) },
            ]}
          >
            <span aria-hidden="true">⋯</span>
          </MenuButton>
        </div>
      </div>
      {m.inviteNames.length > 0 && (
        <p class="muted attendees" aria-label={`Attendees: ${m.inviteNames.join(', ')}`}>
          {m.inviteNames.join(', ')}
        </p>
      )}
      {m.row.interruption && <p class="warn-line">{m.row.interruption}</p>}
      {notice && (
        <div class="notes-notice">
          <span>{notice.text}</span>
          {notice.action === 'Get it in Models ›' ? (
            <button type="button" class="btn btn-pane-link" onClick={() => nav.navigate('settings_models', { target: 'meetings', returnTo: 'meetings_past' })}>
              Get it in Models ›
            </button>
          ) : notice.action ? (
            <Button small onClick={askOrRegenerate} disabled={regenerating}>
              {notice.action}
            </Button>
          ) : null}
        </div>
      )}
      {asking && <KeepQuestion onAnswer={(keep) => void regenerate(keep)} onBack={() => setAsking(false)} />}
      {message && (
        <p class="detail-status" role="status" title={message.tip}>
          {message.text}
          {message.undo && (
            <button
              type="button"
              class="btn btn-pane-link"
              onClick={async () => {
                const undo = message.undo!;
                setMessage(null);
                await undo();
              }}
            >
              Undo
            </button>
          )}
        </p>
      )}
      {deleting && (
        <div class="confirm-box" role="group" aria-label="Delete meeting">
          <label class="field">
            <span>
              Type <strong>delete</strong> to confirm
            </span>
            <input
              class="text-input"
              type="text"
              value={deleting.text}
              ref={(el) => {
                if (el && !deleting.text) el.focus();
              }}
              onInput={(e) => setDeleting({ ...deleting, text: (e.currentTarget as HTMLInputElement).value })}
            />
          </label>
          <div class="inline-actions">
            <Button
              kind="danger"
              disabled={deleting.text !== 'delete' || deleting.busy}
              onClick={async () => {
                setDeleting({ ...deleting, busy: true });
                try {
                  onDeleted(await invoke<MeetingRow[]>('delete_meeting', { meetingId }));
                } catch (e) {
                  setDeleting({ ...deleting, busy: false, error: `Couldn't delete: ${errorText(e)}` });
                }
              }}
            >
              {deleting.busy ? 'Deleting…' : 'Delete meeting'}
            </Button>
            <Button kind="ghost" onClick={() => setDeleting(null)}>
              Cancel
            </Button>
          </div>
          <StatusLine text={deleting.error} />
        </div>
      )}
      <div class="detail-body">
        {!notes && whoPanel}
        {!notes && (view === 'pending' || view === 'writing') && (
          <>
            <section class="panel">
              <h3 class="block-title">Summary</h3>
              <p class="muted">Notes arrive when this meeting has been summarised.</p>
            </section>
            {m.actionItems.length === 0 && (
              <section class="panel">
                <h3 class="block-title">Action items</h3>
                <p class="muted">Action items arrive with the notes.</p>
              </section>
            )}
          </>
        )}
        {notes && !notes.outdated && (
          <section class="panel notes">
            {notes.tldr.trim() && (
              <>
                <h3 class="block-title">TL;DR</h3>
                <p class="tldr">{notes.tldr}</p>
              </>
            )}
            {notes.details.trim() && (
              <>
                <h3 class="block-title">Summary</h3>
                {notes.details
                  .split(/\n\s*\n/)
                  .filter((x) => x.trim())
                  .map((para, i) => (
                    <p key={i}>{para}</p>
                  ))}
              </>
            )}
          </section>
        )}
        {(notes || m.actionItems.length > 0) && (
          <ActionItems
            detail={{ ...m, notes }}
            onChanged={edited}
            onMessage={setMessage}
            onShowLine={(id) => {
              setShowTranscript(true);
              setHit(id);
              requestAnimationFrame(() => document.querySelector(`[data-part="${CSS.escape(id)}"]`)?.scrollIntoView?.({ block: 'center' }));
            }}
          />
        )}
        <Tags detail={m} onChanged={edited} />
        {notes && whoPanel}
        <section class="panel transcript-panel">
          <div class="card-head">
            <h3 class="block-title">Transcript</h3>
            <span class="muted">{`${countedNoun(shownLines(sections), 'line')} · ${rowSpeakers(m.row)}`}</span>
            {notes && (
              <button type="button" class="btn btn-pane-link" aria-expanded={showTranscript} onClick={() => setShowTranscript((x) => !x)}>
                {showTranscript ? 'Hide ▴' : 'Show ▾'}
              </button>
            )}
          </div>
          {transcriptShown && (
            <Transcript
              ctx={ctx}
              sections={sections}
              labelColour={(label) => who.people.find((w) => w.unlisted && w.labels.includes(label))?.colour}
              selectable
              canGive={canGive}
              hitId={hit}
              given={given}
              onGiven={(ids, name) => {
                setGiven(new Set(ids));
                setMessage({ text: `Given to ${name}.` });
              }}
            />
          )}
        </section>
      </div>
    </div>
  );
}

function Tags({ detail, onChanged }: { detail: MeetingDetail; onChanged: () => void }) {
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [removed, setRemoved] = useState<string[] | null>(null);
  const tags = detail.row.tags;
  const send = async (next: string[]) => {
    setError(null);
    try {
      await invoke('set_meeting_tags', { meetingId: detail.row.id, tags: next });
      onChanged();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    }
  };
  return (
    <section class="panel tags">
      <div class="card-head">
        <h3 class="block-title">Tags</h3>
        <span class="flex" />
        {tags.length >= detail.tagLimit ? (
          <span class="muted">{`Up to ${detail.tagLimit} tags.`}</span>
        ) : (
          !adding && <AddButton noun="tag" onClick={() => setAdding(true)} />
        )}
      </div>
      <div class="tag-list">
        {tags.map((t) => (
          <span class="tag" key={t}>
            {t}
            <button
              type="button"
              class="tag-remove"
              aria-label={`Remove tag ${t}`}
              onClick={async () => {
                if (await send(tags.filter((x) => x !== t))) setRemoved(tags);
              }}
            >
              ×
            </button>
          </span>
        ))}
      </div>
      {adding && (
        <EntryForm
          fields={[{ label: 'Add a tag', placeholder: 'Add a tag…' }]}
          submitLabel="Add"
          onCancel={() => setAdding(false)}
          onSubmit={async ([t]) => {
            if (await send([...tags, t.trim()])) setAdding(false);
          }}
        />
      )}
      {removed && (
        <p class="detail-status" role="status">
          Removed.
          <button
            type="button"
            class="btn btn-pane-link"
            onClick={async () => {
              const before = removed;
              setRemoved(null);
              await send(before);
            }}
          >
            Undo
          </button>
        </p>
      )}
      <StatusLine text={error} />
    </section>
  );
}

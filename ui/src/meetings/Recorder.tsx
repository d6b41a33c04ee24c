// The meetings recorder: transport, device chips with the track meters, the description,
// the speakers of the meeting and its transcript, live and then saved; and the calendar's
// parts: the strip of a meeting that is starting, today's meetings and the picker.
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke, subscribe } from '../bridge';
import { useNavigation } from '../app/context';
import { clockDuration, countdown, countedNoun } from '../format';
import { liveClock } from '../app/LiveCard';
import { KIND_TEXTS, rowName, trackVerdict, useDeviceListing, type DeviceKind } from '../devices_model';
import { settingsStore, useStore } from '../stores';
import type { MeetingLevels } from '../types';
import { Banner, Button, Chip, Icon, LevelBar, OrderList, type Tone } from '../widgets';
import { descriptionSaves } from './description';
import { DescriptionButton, DescriptionField, readWithRetries, useProject } from './MeetingControls';
import { recorderState, viewOf, MAX_ENTRIES, type RecorderSnapshot, type RecorderView } from './recorder_state';
import { speakersInMeeting } from './facts';
import { SpeakersList } from './WhoSpokeWhen';
import { Transcript } from './Transcript';
import {
  groupTranscript,
  mergeSpeakers,
  orderEntries,
  shownLines,
  personTurns,
  refreshNames,
  trackTurns,
  turnCounts,
  type Person,
  type Section,
} from './transcript';
import { NO_INVITE, type InviteView } from './types';
import { calendarState } from '../calendar/calendar_state';
import { CalendarPicker } from '../calendar/CalendarPicker';
import { PromptStrip, type StripActions } from '../calendar/PromptStrip';
import { TodayList } from '../calendar/TodayList';
import { useCalendar } from '../calendar/use_calendar';
import type { Scheduled } from '../calendar/types';
import './meetings.css';
import '../calendar/calendar.css';

export function useRecorder(): RecorderSnapshot {
  const [, setTick] = useState(0);
  useEffect(() => recorderState.subscribe(() => setTick((t) => t + 1)), []);
  return recorderState.get();
}

const CHIPS: Record<RecorderView, { text: string; tone: Tone; dot?: 'static' | 'pulsing' }> = {
  idle: { text: 'Idle', tone: 'neutral' },
  recording: { text: 'Recording', tone: 'recording', dot: 'pulsing' },
  paused: { text: 'Paused', tone: 'warn', dot: 'static' },
  writing: { text: 'Writing notes', tone: 'accent', dot: 'static' },
  saved: { text: 'Saved', tone: 'ok' },
};

function statusLine(s: RecorderSnapshot, view: RecorderView, clock: string, scheduled: Scheduled): string | null {
  switch (view) {
    case 'recording':
      return s.banner ?? 'Both tracks are recording, and dictation is off.';
    case 'paused':
      return s.banner ?? `Both tracks stopped together at ${clock}, and the pause is marked in the transcript.`;
    case 'writing':
      if (s.banner) return s.banner;
      if (s.notesPercent === null) return s.ended?.banner ?? 'The transcript is saved. A summary and the action items arrive in a moment.';
      return `Writing notes ${s.notesPercent}%…`;
    case 'saved':
      return s.ended?.banner ?? 'Saved.';
    default: {
      const note = scheduled.note;
      return note && note.outcome !== 'refused' ? note.sentence : null;
    }
  }
}

/** The clock: live while recording (redrawn every second), else the reported or ended time. */
function useClock(s: RecorderSnapshot): number {
  const [now, setNow] = useState(Date.now());
  const recording = s.phase === 'recording';
  useEffect(() => {
    if (!recording) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [recording]);
  if (recording) return s.elapsed.ms + Math.max(0, now - s.elapsed.anchoredAt);
  // After the end the notes pass reports 0: the meeting's length stands.
  return s.ended && s.ended.meetingId === s.meetingId ? s.ended.durationMs : s.elapsed.ms;
}

type Presentation = 'live' | 'paused' | 'stopped' | 'unavailable' | 'idle';
const VERDICT: Partial<Record<Presentation, string>> = { paused: 'Paused', stopped: 'Stopped', unavailable: 'Unavailable', idle: 'Not listening' };

/** The latest reading per track and the seconds of sound each has had, while enabled. */
function useMeetingLevels(enabled: boolean, meetingId: string | null) {
  const [levels, setLevels] = useState<Partial<Record<'microphone' | 'loopback', MeetingLevels>>>({});
  const sound = useRef<{ id: string | null; ms: Record<string, number> }>({ id: null, ms: {} });
  if (sound.current.id !== meetingId) sound.current = { id: meetingId, ms: {} };
  useEffect(() => {
    if (!enabled) {
      setLevels({});
      return;
    }
    return subscribe('meeting-levels', (p) => {
      const r = p as MeetingLevels;
      if (r.active && r.state !== 'silent') sound.current.ms[r.track] = (sound.current.ms[r.track] ?? 0) + 40;
      setLevels((l) => ({ ...l, [r.track]: r }));
    });
  }, [enabled]);
  return { levels, soundMs: sound.current.ms };
}

function DeviceChip({
  kind,
  presentation,
  reading,
  good,
  showMeter,
}: {
  kind: DeviceKind;
  presentation: Presentation;
  reading: MeetingLevels | undefined;
  good: boolean;
  showMeter: boolean;
}) {
  const { value, replace } = useDeviceListing(kind);
  const nav = useNavigation();
  const texts = KIND_TEXTS[kind];
  const kept = value?.rows.find((r) => r.key === value.keptByMeeting);
  const inUse = value?.rows.find((r) => r.inUse);
  const row = kept ?? inUse;
  const name = row ? rowName(row, value!.systemDefaultNow) : texts.none;
  const label = name.length > 50 ? `${name.slice(0, 49).trimEnd()}…` : name;
  const track = kind === 'input' ? 'microphone' : 'loopback';
  const v = presentation === 'live' ? trackVerdict(track, reading) : { state: presentation, text: VERDICT[presentation]!, fill: 0, warn: false };
  const live = presentation === 'live' || presentation === 'paused';
  return (
    <div class="device-chip">
      {value && value.rows.some((r) => r.connected) ? (
        <span class="device-chip-order">
          <OrderList kind={kind} listing={value} onListing={replace} toDevices={() => nav.navigate('settings_devices', { returnTo: 'meetings_recorder' })} />
        </span>
      ) : (
        <span class="device-chip-name" title={`${texts.control}: ${label}`}>
          <Icon name={kind === 'input' ? 'microphone' : 'speaker'} size={14} />
          <span>{label}</span>
        </span>
      )}
      {live &&
        (good && !showMeter ? (
          <Chip small tone="ok">
            Good
          </Chip>
        ) : showMeter ? (
          <span class="device-meter">
            {/* A silent reading draws an empty bar, without the held peak of earlier sound, as its verdict says. */}
            <LevelBar
              label={`${texts.control} level`}
              reading={reading}
              fill={v.fill}
              zoneLowDbfs={reading?.zoneLowDbfs}
              warn={v.warn}
              monitoring={presentation === 'live' && !!reading?.active && v.state !== 'silent'}
              periodMs={40}
            />
            <span class="meter-verdict">{v.text}</span>
          </span>
        ) : null)}
      {!live && <span class="sr-only">{`${texts.control}: ${label}`}</span>}
    </div>
  );
}

export function RecorderPage() {
  const s = useRecorder();
  const nav = useNavigation();
  const settings = useStore(settingsStore).value;
  const view = viewOf(s);
  const ms = useClock(s);
  const clock = liveClock(ms);
  const [levelsOverride, setLevelsOverride] = useState<boolean | null>(null);
  const [visible, setVisible] = useState(document.visibilityState !== 'hidden');
  useEffect(() => {
    const on = () => setVisible(document.visibilityState !== 'hidden');
    document.addEventListener('visibilitychange', on);
    return () => {
      document.removeEventListener('visibilitychange', on);
      recorderState.dismissEnded();
    };
  }, []);
  const liveOrPaused = view === 'recording' || view === 'paused';
  const cal = useCalendar(visible);
  const prompt = liveOrPaused ? null : cal.prompt;
  // Focus asked for by a calendar action, given once the page shows its result.
  const root = useRef<HTMLDivElement>(null);
  const [focusTo, setFocusTo] = useState<{ selector: string } | null>(null);
  useEffect(() => {
    if (!focusTo) return;
    root.current?.querySelector<HTMLElement>(focusTo.selector)?.focus();
    setFocusTo(null);
  }, [focusTo]);
  const focusRow = (choiceId: string) => setFocusTo({ selector: `[data-choice-id="${CSS.escape(choiceId)}"]` });
  const { levels, soundMs } = useMeetingLevels(s.live && view === 'recording' && visible && levelsOverride !== false, s.meetingId);
  // A track with five seconds of sound shows a "Good" mark instead of its meter, unless overridden.
  const micGood = (soundMs.microphone ?? 0) >= 5000;
  const sysGood = (soundMs.loopback ?? 0) >= 5000;
  const metersShown = levelsOverride ?? !(micGood && sysGood);
  const presentation: Presentation =
    view === 'recording' ? 'live' : view === 'paused' ? 'paused' : view === 'writing' || view === 'saved' ? 'stopped' : s.startError ? 'unavailable' : 'idle';

  // The description and project follow the running meeting, then the ended one, else the one
  // to come (also while a calendar strip offers the next one).
  const target = view === 'idle' || prompt ? null : s.meetingId;
  const project = useProject(target, s.phase);

  const [inviteRead, setInviteRead] = useState(0);
  const [invite, setInvite] = useInvite(view === 'idle' ? null : s.meetingId, s.phase);
  // The idle view is about the meeting to come: an earlier meeting's lines and speakers
  // stay with it in Past.
  const heldEntries = view === 'idle' ? [] : s.entries;
  const speakers = view === 'idle' ? [] : (s.storedSpeakers ?? s.liveSpeakers);
  const persons = mergeSpeakers(speakers);
  // Live lines arrive as they settle, not in the order they were said.
  const ordered = orderEntries(heldEntries);
  const utterances = ordered.flatMap((e) => (e.kind === 'utterance' ? [e.u] : []));
  const named = refreshNames(utterances, speakers);
  const byId = new Map(named.map((u) => [u.id, u]));
  const entries = ordered.map((e) => (e.kind === 'utterance' ? { kind: 'utterance' as const, u: byId.get(e.u.id)! } : e));
  const sections: Section[] = groupTranscript(entries, speakers, { live: s.live });
  const meName = settings?.userName?.trim() || 'Me';
  // Until the stored speakers arrive, turns are counted per track from the lines as they come;
  // a row's own count stands when it is higher (lines from before this window opened).
  const turns = turnCounts(named);
  const meTurns = trackTurns(turns, 'microphone');
  const liveTurns = s.storedSpeakers ? undefined : (p: Person) => Math.max(p.turns, personTurns(p, turns));
  const farKnown = persons.some((p) => p.band !== 'me');
  const ctx = { meetingId: s.meetingId, persons, inviteNames: (invite ?? NO_INVITE).names, onChanged: () => recorderState.refreshAfterEdit() };
  const canGive = view === 'saved' && !!s.storedRow?.wordsGivable;
  const last = sections[sections.length - 1];
  const prev = sections[sections.length - 2];
  const someoneElse =
    s.live &&
    last &&
    prev &&
    !last.awaiting &&
    last.track === 'loopback' &&
    last.label !== '' &&
    prev.paragraphs.some((p) => p.kind === 'run') &&
    !!last.speaker;

  const status = statusLine(s, view, clock, cal.scheduled);
  const start = () => void recorderState.control('start_meeting');
  const refusal = s.startError;
  const note = cal.scheduled.note;
  const refusedNote = note && note.outcome === 'refused' && cal.dismissedNoteAt !== note.atMs ? note : null;
  const stripActions: StripActions = {
    answer: (answer) => {
      const answered = calendarState.answer(answer);
      if (answered && answer !== 'start') focusRow(answered.choiceId);
    },
    record: async () => {
      await descriptionSaves.drain(null);
      calendarState.answer('start');
    },
    schedule: async () => {
      const choiceId = prompt?.choiceId;
      await descriptionSaves.drain(null);
      if (!(await calendarState.schedule()) && choiceId) focusRow(choiceId);
    },
    cancel: async () => {
      const choiceId = prompt?.choiceId;
      if (!(await calendarState.cancelScheduled()) && choiceId) focusRow(choiceId);
    },
  };
  const chip = (
    <Chip tone={CHIPS[view].tone} dot={CHIPS[view].dot}>
      {CHIPS[view].text}
    </Chip>
  );
  return (
    <div class="page-content recorder" ref={root}>
      {refusedNote && <Banner text={refusedNote.sentence} action={{ label: 'Got it', kind: 'button', run: () => calendarState.dismissNote() }} />}
      {refusal && (
        <Banner
          text={refusal.sentence}
          action={
            refusal.exit === 'models'
              ? { label: 'Models', kind: 'link', run: () => nav.navigate('settings_models', { target: 'meetings', returnTo: 'meetings_recorder' }) }
              : { label: 'Got it', kind: 'button', run: () => recorderState.dismissStartError() }
          }
        />
      )}
      <div class="transport card">
        {prompt ? (
          <PromptStrip
            prompt={prompt}
            scheduled={cal.scheduled}
            chip={chip}
            error={cal.stripError?.promptId === prompt.promptId ? cal.stripError.text : null}
            refusalShown={!!refusal}
            actions={stripActions}
          />
        ) : (
          <div class="transport-top">
            {chip}
            {view === 'idle' ? (
              !refusal && <span class="transport-ready">Ready to record</span>
            ) : (
              <span class="transport-clock" aria-label={`Elapsed ${clock}`}>
                {clock}
              </span>
            )}
            {view !== 'idle' && s.remainingMs !== null && <span class="muted">{`Ends in ${countdown(s.remainingMs)}`}</span>}
            <span class="flex" />
            {liveOrPaused && (
              <>
                <DescriptionButton
                  meetingId={s.meetingId}
                  project={project}
                  readKey={`${s.phase}:${inviteRead}`}
                  extra={
                    s.meetingId && (
                      <CalendarPicker
                        meetingId={s.meetingId}
                        invite={invite}
                        onLinked={(v) => {
                          setInvite(v);
                          setInviteRead((n) => n + 1);
                        }}
                      />
                    )
                  }
                />
                <span class="separator" aria-hidden="true" />
                {view === 'recording' ? (
                  <Button onClick={() => void recorderState.control('pause_meeting')}>Pause</Button>
                ) : (
                  <Button kind="primary" onClick={() => void recorderState.control('resume_meeting')}>
                    Resume
                  </Button>
                )}
                <Button kind="stop" onClick={() => void recorderState.control('stop_meeting')}>
                  Stop recording
                </Button>
              </>
            )}
            {view === 'saved' && s.meetingId && (
              <Button kind="ghost" onClick={() => nav.navigate('meetings_past', { target: s.meetingId! })}>
                Open in Past ›
              </Button>
            )}
            {(view === 'idle' || view === 'writing' || view === 'saved') && (
              <Button
                kind="primary"
                disabled={!!refusal}
                onClick={async () => {
                  await descriptionSaves.drain(target);
                  start();
                }}
              >
                <Icon name="record" size={14} />
                Record meeting
              </Button>
            )}
          </div>
        )}
        <div class="transport-devices">
          {/* The chips wrap among themselves; the toggle or the link keeps the row's right edge. */}
          <div class="device-chips">
            <DeviceChip kind="input" presentation={presentation} reading={levels.microphone} good={micGood} showMeter={levelsOverride ?? !micGood} />
            <DeviceChip kind="output" presentation={presentation} reading={levels.loopback} good={sysGood} showMeter={levelsOverride ?? !sysGood} />
          </div>
          {liveOrPaused ? (
            <button type="button" class="btn btn-pane-link" onClick={() => setLevelsOverride(!metersShown)}>
              {metersShown ? 'Hide levels' : 'Show levels'}
            </button>
          ) : (
            <button
              type="button"
              class="btn btn-pane-link"
              aria-label="Open Devices"
              onClick={() => nav.navigate('settings_devices', { returnTo: 'meetings_recorder' })}
            >
              Devices ›
            </button>
          )}
        </div>
        {!liveOrPaused && <DescriptionField meetingId={target} project={project} readKey={s.phase} />}
        {status && (
          <p class="transport-status" role="status">
            {status}
          </p>
        )}
        {view === 'writing' && s.notesPercent !== null && (
          <div class="progress" role="progressbar" aria-label="Writing notes" aria-valuemin={0} aria-valuemax={100} aria-valuenow={s.notesPercent}>
            <span style={{ width: `${s.notesPercent}%` }} />
          </div>
        )}
      </div>
      <div class="recorder-columns">
        {view === 'idle' && cal.today ? (
          <TodayList
            list={cal.today}
            selected={cal.prompt?.choiceId ?? null}
            armed={cal.scheduled.armed?.choiceId ?? null}
            onShown={() => calendarState.refreshNow()}
            onChoose={async (choiceId) => {
              if (await calendarState.choose(choiceId)) setFocusTo({ selector: '[data-strip-primary]' });
            }}
          />
        ) : (
          <section class="card speakers-card">
            <div class="card-head">
              <h2 class="block-title">In this meeting</h2>
              {/* Before a meeting there is nobody to count: only the me-row's placeholder shows. */}
              {view !== 'idle' && <span class="muted">{countedNoun(speakersInMeeting(persons.length), 'speaker')}</span>}
            </div>
            <SpeakersList ctx={ctx} persons={persons} meName={meName} meTurns={meTurns} turnsOf={liveTurns} />
            {liveOrPaused && !farKnown && <p class="muted hint">Speakers appear here as they're identified.</p>}
            {view === 'idle' && <p class="muted hint">Speakers appear here once the meeting starts.</p>}
          </section>
        )}
        <section class="card transcript-card">
          <div class="card-head">
            <h2 class="block-title">Transcript</h2>
            {s.phase === 'recording' && (
              <Chip small tone="recording" dot="pulsing">
                Following
              </Chip>
            )}
          </div>
          {heldEntries.length >= MAX_ENTRIES && <p class="muted earlier">earlier in this meeting</p>}
          {heldEntries.length === 0 ? (
            <p class="muted empty-transcript">What people say appears here a moment after they say it.</p>
          ) : (
            <Transcript
              ctx={ctx}
              sections={sections}
              selectable={view === 'saved'}
              canGive={canGive}
              analysing={view === 'recording' || view === 'paused' || view === 'writing'}
              fadePartials
              foot={someoneElse ? <p class="muted hint">Someone else starts here; the name follows once it settles.</p> : undefined}
            />
          )}
          {view === 'saved' && s.storedRow && (
            <p class="muted foot-line">{`${clockDuration(s.storedRow.durationMs)} · ${countedNoun(shownLines(sections), 'line')}`}</p>
          )}
        </section>
      </div>
    </div>
  );
}

/** The running or ended meeting's linked invite (null while unknown); the empty invite without one. */
function useInvite(meetingId: string | null, readKey: unknown): [InviteView | null, (v: InviteView) => void] {
  const [held, setHeld] = useState<{ meetingId: string | null; invite: InviteView } | null>({ meetingId: null, invite: NO_INVITE });
  useEffect(() => {
    if (!meetingId) {
      setHeld({ meetingId: null, invite: NO_INVITE });
      return;
    }
    let current = true;
    void readWithRetries(
      () => invoke<InviteView>('meeting_invite', { meetingId }),
      () => current,
    ).then((v) => v && setHeld({ meetingId, invite: v }));
    return () => {
      current = false;
    };
  }, [meetingId, readKey]);
  // Another meeting's invite is not this one's: unknown until read.
  const invite = held && held.meetingId === meetingId ? held.invite : null;
  return [invite, (v) => setHeld({ meetingId, invite: v })];
}

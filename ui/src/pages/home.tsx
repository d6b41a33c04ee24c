// Home: the day's line, what needs the user, the keys, the dictation story so far and
// where to pick up.
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { useNavigation, useShell } from '../app/context';
import { count, countedNoun, duration, holdKeyChoices, minutes, seconds, shortcutCaps, shortDate, timeOfDay, weekday, when } from '../format';
import { homeKeysLine } from './desktop_keys';
import { isPageId } from '../nav';
import { attentionStore, meetingPhaseStore, settingsStore, useStore } from '../stores';
import type { AttentionItem, SettingsSnapshot } from '../types';
import { Button, COPY_BLOCKED, copyText, Icon, ShortcutDisplay, StatusLine, useRunner } from '../widgets';
import { copyable, outcomeInfo, pickUpLine, type DiagnosticsSnapshot, type EntryTexts, type HistoryTrace } from './history_model';
import { HeatMap } from './home_heatmap';
import { dayNumber, milestoneLabel, nextMilestone, railNotches, visibility, weekWord, type UsageSummary } from './home_model';
import './pages.css';

interface MeetingRow {
  id: string;
  title: string | null;
  startedAtUnixMs: number;
  durationMs: number;
  state?: string;
  openActionItems?: number;
}

function useHomeData(live: boolean) {
  const [summary, setSummary] = useState<UsageSummary>();
  const [latest, setLatest] = useState<HistoryTrace>();
  const [meeting, setMeeting] = useState<MeetingRow>();
  const liveId = useStore(meetingPhaseStore).value?.meetingId;
  useEffect(() => {
    const read = () => {
      invoke<UsageSummary>('usage_summary', { days: 7, utcOffsetMinutes: -new Date().getTimezoneOffset() }).then(setSummary, () => {});
      invoke<DiagnosticsSnapshot>('get_diagnostics_snapshot').then(
        (d) => setLatest([...d.historyTraces].sort((a, b) => b.insertedAtUnixMs - a.insertedAtUnixMs)[0]),
        () => {},
      );
      invoke<MeetingRow[] | { meetings: MeetingRow[] }>('list_meetings').then(
        (r) => {
          const rows = (Array.isArray(r) ? r : (r.meetings ?? [])).filter((m) => !(live && m.id === liveId));
          setMeeting(rows.sort((a, b) => b.startedAtUnixMs - a.startedAtUnixMs)[0]);
        },
        () => {},
      );
    };
    read();
    const onVisible = () => document.visibilityState === 'visible' && read();
    window.addEventListener('focus', read);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', read);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [live]);
  return { summary, latest, meeting };
}

export default function HomePage() {
  const nav = useNavigation();
  const s = useStore(settingsStore).value;
  const live = !!useStore(meetingPhaseStore).value?.live;
  const attention = useStore(attentionStore).value ?? [];
  const { summary, latest, meeting } = useHomeData(live);
  const vis = visibility(s?.homeStatsVisible ?? false, summary);
  const today = summary?.week[summary.week.length - 1];
  const start = useRunner('Could not start the meeting');
  let lead = 'What needs you, and what happened lately.';
  if ((vis === 'since' || vis === 'full') && today) {
    const parts = [
      today.dictations > 0 ? countedNoun(today.dictations, 'dictation') : '',
      today.meetings > 0 ? countedNoun(today.meetings, 'meeting') : '',
    ].filter(Boolean);
    lead = `${timeOfDay(new Date())}${parts.length ? `, with ${parts.join(' and ')} today.` : ', a quiet day so far.'}`;
  }
  return (
    <div class="page-content home">
      <div class="home-lead">
        <p class="lead">{lead}</p>
        <div class="row-stack">
          <Button
            kind="primary"
            onClick={async () => {
              if (!live && !(await start.run(() => invoke('start_meeting')))) return;
              nav.navigate('meetings_recorder');
            }}
          >
            <Icon name="record" size={14} />
            {live ? 'Open Recorder' : 'Record meeting'}
          </Button>
          <StatusLine text={start.status} />
        </div>
      </div>
      {attention.length > 0 && <NeedsYou items={attention} />}
      {s && !s.homeIntroDismissed && <Intro />}
      {s && <KeysLine s={s} />}
      {vis === 'waiting' && <p class="muted">Your story starts with your first dictation.</p>}
      {vis !== 'hidden' && vis !== 'waiting' && summary && <SoFar summary={summary} vis={vis} />}
      <PickUp latest={latest} meeting={meeting} s={s} />
    </div>
  );
}

function NeedsYou({ items }: { items: AttentionItem[] }) {
  const nav = useNavigation();
  const shell = useShell();
  const act = (i: AttentionItem) => {
    switch (i.actionKind) {
      case 'retry_downloads':
        return void invoke('start_included_downloads').catch(() => {});
      case 'dismiss_config_warning':
        return void invoke('dismiss_config_warning').catch(() => {});
      case 'open_paste_check':
        return shell.openSheet('check_pasting');
      case 'open_setup_at_try':
        return void invoke('open_setup_at_try')
          .finally(() => shell.reopenTry())
          .catch(() => {});
      default:
        if (isPageId(i.page)) nav.navigate(i.page, { target: i.target ?? undefined, returnTo: 'home' });
    }
  };
  return (
    <section class="row-group-block">
      <div class="section-head">
        <h2 class="section-title">Needs you</h2>
      </div>
      <div class="row-group">
        {items.map((i) => (
          <div class="row needs-row" key={i.kind}>
            <Icon name="warning" size={16} class="needs-icon" />
            <div class="row-text">{i.sentence}</div>
            <Button small onClick={() => act(i)}>
              {i.action}
            </Button>
          </div>
        ))}
      </div>
    </section>
  );
}

function Intro() {
  const runner = useRunner('Could not save');
  return (
    <div class="card intro-card">
      <Icon name="bell" size={18} />
      <div class="row-text">
        <strong>Dravo lives in your panel.</strong>
        <p class="muted">Close this window and keep dictating.</p>
        <StatusLine text={runner.status} />
      </div>
      <Button disabled={runner.pending} onClick={() => void runner.runSetting('dismiss_home_intro')}>
        Got it
      </Button>
    </div>
  );
}

function KeysLine({ s }: { s: SettingsSnapshot }) {
  const nav = useNavigation();
  const hold = s.holdToTalkKey ? holdKeyChoices(s.holdToTalkKey).find((c) => c.value === s.holdToTalkKey)?.label : undefined;
  const { line, note } = homeKeysLine(s.desktopKeys, hold, shortcutCaps(s.dictateShortcut));
  return (
    <p class="keys-line">
      {/* One flex item: the line's gap must not part the full stop from the last key. */}
      <span class="keys-sentence">
        {line.kind === 'text' ? (
          line.text
        ) : line.hold && line.press ? (
          <>
            Hold <ShortcutDisplay keys={line.hold} /> to dictate, or press <ShortcutDisplay keys={line.press} />.
          </>
        ) : line.hold ? (
          <>
            Hold <ShortcutDisplay keys={line.hold} /> to dictate{line.where ? ` ${line.where}` : ''}.
          </>
        ) : (
          <>
            Press <ShortcutDisplay keys={line.press ?? []} /> to dictate.
          </>
        )}
        {note && (
          <>
            {' '}
            <span class="row-hint2">{note}</span>
          </>
        )}
      </span>
      <button
        type="button"
        class="btn btn-readout-link"
        aria-label="Change in Dictation settings"
        onClick={() => nav.navigate('dictation_settings', { target: 'hold', returnTo: 'home' })}
      >
        Change
      </button>
    </p>
  );
}

const nbsp = (t: string) => t.replace(/ /g, '\u00a0');

function SoFar({ summary: u, vis }: { summary: UsageSummary; vis: string }) {
  const hide = useRunner('Could not hide the stats');
  const note =
    vis === 'not_counting'
      ? 'Not counting this session.'
      : vis === 'since' && u.countedSinceUnixMs
        ? `Counted on this device since ${shortDate(new Date(u.countedSinceUnixMs), new Date())}.`
        : undefined;
  const words = u.lifetime.words;
  const next = nextMilestone(words);
  const since = vis === 'full' && u.countedSinceUnixMs ? ` since ${nbsp(shortDate(new Date(u.countedSinceUnixMs), new Date()))}` : '';
  return (
    <section class="row-group-block so-far">
      <div class="section-head">
        <div class="section-title-line">
          <h2 class="section-title">So far</h2>
          {note && <span class="section-note">{note}</span>}
        </div>
        <div class="row-stack">
          <button type="button" class="btn btn-readout-link" onClick={() => void hide.runSetting('set_home_stats_visible', { value: false })}>
            Hide
          </button>
          <StatusLine text={hide.status} />
        </div>
      </div>
      {(vis === 'since' || vis === 'full') && (
        <>
          <div class="card hero">
            <div class="hero-figure">
              <span class="big-figure">{count(words)}</span>
              <span class="muted">{`${words === 1 ? 'word' : 'words'} said to Dravo${since}.`}</span>
              {u.speechToTextMs != null && (
                <p class="muted">
                  {`Speech to text in ${seconds(u.speechToTextMs)}`}
                  {u.cleanupMs != null && ` · Cleanup in ${seconds(u.cleanupMs)}`}
                  {u.everythingLocal && <span class="everything-local">Everything local</span>}
                </p>
              )}
            </div>
            <div class="rail" role="img" aria-label={`${count(words)} of ${count(next)} words`}>
              <p class="muted">{`${count(next - words)} to go.`}</p>
              <div class="rail-track">
                <span class="rail-fill" style={{ width: `${(words / next) * 100}%` }} />
                {railNotches(words).map((n) => (
                  <span class="rail-notch" key={n.label} style={{ left: `${n.at * 100}%` }}>
                    <span class="rail-label">{n.label}</span>
                  </span>
                ))}
                <span class="rail-end">{milestoneLabel(next)}</span>
              </div>
            </div>
            <HeatMap summary={u} />
          </div>
          <div class="week-bests">
            <ThisWeek u={u} />
            <Bests u={u} />
          </div>
        </>
      )}
    </section>
  );
}

function ThisWeek({ u }: { u: UsageSummary }) {
  const d = u.week.reduce((s, x) => s + x.dictations, 0);
  const m = u.week.reduce((s, x) => s + x.meetings, 0);
  const max = Math.max(0, ...u.week.map((x) => x.dictations));
  const parts = [d > 0 ? countedNoun(d, 'dictation') : '', m > 0 ? countedNoun(m, 'meeting') : ''].filter(Boolean);
  const bold = parts.map((p, i) => (
    <>
      {i > 0 && ' and '}
      <strong>{p}</strong>
    </>
  ));
  const sentence =
    d === 0 && m === 0 ? (
      'A quiet week so far.'
    ) : u.previousDictations == null ? (
      <>{bold} this week.</>
    ) : (
      <>
        {`A ${weekWord(d, u.previousDictations)} week with `}
        {bold}.
      </>
    );
  const name = (i: number) => (i === u.week.length - 1 ? 'Today' : weekday(new Date(u.week[i].dayUnixMs), true));
  return (
    <div class="card this-week">
      <h3 class="block-title">This week</h3>
      <p class="week-sentence">{sentence}</p>
      <div class="bars" role="group" aria-label={`Dictations each day: ${u.week.map((x, i) => `${name(i)} ${x.dictations}`).join(', ')}`}>
        {u.week.map((x, i) => {
          const label = `${weekday(new Date(x.dayUnixMs))} ${shortDate(new Date(x.dayUnixMs), new Date())}, ${countedNoun(x.dictations, 'dictation')}, ${countedNoun(x.words, 'word')}${x.meetings > 0 ? `, ${countedNoun(x.meetings, 'meeting')}` : ''}`;
          return (
            <div class="bar-col" key={x.dayUnixMs} tabIndex={0} aria-label={label} title={label}>
              <span class="bar-value">{max > 0 && x.dictations === max ? x.dictations : ''}</span>
              <span class="bar" style={{ height: `${max > 0 ? (x.dictations / max) * 100 : 0}%` }} />
              <span class="bar-name">{name(i)}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

/** A meeting under a minute long in seconds, as the meetings list writes it; longer ones in minutes. */
const longest = (ms: number) => (ms < 60_000 ? duration(ms) : `${minutes(ms)} min`);

function Bests({ u }: { u: UsageSummary }) {
  const now = new Date();
  const todayNo = u.week.length ? dayNumber(u.week[u.week.length - 1].dayUnixMs) : dayNumber(Date.now());
  const rows: [string, string, string][] = [];
  if (u.biggestDay && u.biggestDay.words > 0)
    rows.push(['Biggest day', `${count(u.biggestDay.words)} ${u.biggestDay.words === 1 ? 'word' : 'words'}`, shortDate(new Date(u.biggestDay.dayUnixMs), now)]);
  if (u.longestRun && u.longestRun.days >= 2)
    rows.push([
      'Longest run',
      `${u.longestRun.days} days`,
      dayNumber(u.longestRun.lastDayUnixMs) === todayNo ? 'to today' : `to ${shortDate(new Date(u.longestRun.lastDayUnixMs), now)}`,
    ]);
  if (u.busiestHour && u.lifetime.dictations >= 10)
    rows.push(['Busiest hour', `${String(u.busiestHour.hour).padStart(2, '0')}:00`, countedNoun(u.busiestHour.dictations, 'dictation')]);
  if (u.longestMeeting) rows.push(['Longest meeting', longest(u.longestMeeting.durationMs), shortDate(new Date(u.longestMeeting.startedAtUnixMs), now)]);
  return (
    <div class="card bests">
      <h3 class="block-title">Personal bests</h3>
      <dl class="tech-list">
        {rows.map(([t, v, d]) => (
          <>
            <dt key={t}>{t}</dt>
            <dd class="best-value">
              <strong>{v}</strong> <span class="muted">{d}</span>
            </dd>
          </>
        ))}
      </dl>
    </div>
  );
}

function PickUp({ latest, meeting, s }: { latest?: HistoryTrace; meeting?: MeetingRow; s?: SettingsSnapshot }) {
  const nav = useNavigation();
  const [line, setLine] = useState<string>();
  const now = new Date();
  const copy = async (t: HistoryTrace) => {
    setLine(undefined);
    try {
      const texts = await invoke<EntryTexts>('get_diagnostics_history_entry', { traceId: t.traceId });
      const text = copyable(texts);
      if (!text) return setLine('No text kept for this dictation.');
      setLine((await copyText(text)) === 'copied' ? 'Copied' : `${COPY_BLOCKED} Open History to select the text.`);
    } catch (e) {
      setLine(errorText(e));
    }
  };
  return (
    <section class="row-group-block">
      <div class="section-head">
        <h2 class="section-title">Pick up where you left off</h2>
      </div>
      <div class="pick-up">
        <div class="card">
          {!latest ? (
            <>
              <h3 class="block-title">Dictation</h3>
              <p class="muted">Your latest dictation shows here.</p>
            </>
          ) : (
            <>
              <h3 class="block-title">{`Dictation · ${when(new Date(latest.insertedAtUnixMs), now)}`}</h3>
              <p class="muted">{pickUpLine(latest)}</p>
              <div class="inline-actions">
                {latest.hasText && outcomeInfo(latest.outcome).action === 'copy' && (
                  <Button small onClick={() => void copy(latest)}>
                    Copy
                  </Button>
                )}
                <button type="button" class="btn btn-readout-link" onClick={() => nav.navigate('dictation_history', { returnTo: 'home' })}>
                  History ›
                </button>
              </div>
              {line && (
                <p class="muted" role="status">
                  {line}
                </p>
              )}
            </>
          )}
        </div>
        <div class="card">
          {!meeting ? (
            <>
              <h3 class="block-title">Meeting</h3>
              <p class="muted">No meetings yet.</p>
              {s && (
                <p class="muted">
                  Press <ShortcutDisplay shortcut={s.meetingShortcut} /> in any app to start one.
                </p>
              )}
            </>
          ) : (
            <>
              <h3 class="block-title">{`Meeting · ${when(new Date(meeting.startedAtUnixMs), now)} · ${duration(meeting.durationMs)}`}</h3>
              <p>{meeting.title || when(new Date(meeting.startedAtUnixMs), now)}</p>
              <div class="inline-actions">
                {!!meeting.openActionItems && <span class="muted">{`${meeting.openActionItems} open`}</span>}
                <Button small onClick={() => nav.navigate('meetings_past', { target: meeting.id, returnTo: 'home' })}>
                  Open
                </Button>
              </div>
            </>
          )}
        </div>
      </div>
    </section>
  );
}

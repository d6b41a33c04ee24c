// The dictation history page: the latest dictations with outcome, text, timings and cost.
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { useNavigation } from '../app/context';
import { clockTime, cost as costText, holdKeyChoices, relativeDay, shortcutCaps } from '../format';
import { settingsStore, useStore } from '../stores';
import { Button, Chevron, Chip, COPY_BLOCKED, copyText, Disclosure, LoadingLine, ShortcutDisplay } from '../widgets';
import {
  copyable,
  offersCopy,
  outcomeInfo,
  preview,
  textBlocks,
  timingSegments,
  warningChips,
  type DiagnosticsSnapshot,
  type EntryTexts,
  type HistoryTrace,
} from './history_model';
import './pages.css';

const POLL_MS = 3000;

/** Reads the diagnostics snapshot now and every 3 s while mounted. */
export function usePolledSnapshot(onlyVisible = false) {
  const [state, setState] = useState<{ value?: DiagnosticsSnapshot; error?: string }>({});
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setInterval> | undefined;
    const read = () =>
      invoke<DiagnosticsSnapshot>('get_diagnostics_snapshot').then(
        (value) => live && setState({ value }),
        (e) => live && setState((s) => ({ value: s.value, error: errorText(e) })),
      );
    const start = () => {
      clearInterval(timer);
      void read();
      timer = setInterval(() => {
        if (!onlyVisible || document.visibilityState === 'visible') void read();
      }, POLL_MS);
    };
    start();
    const onFocus = () => onlyVisible && start();
    window.addEventListener('focus', onFocus);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, []);
  return state;
}

export default function DictationHistoryPage() {
  const snap = usePolledSnapshot();
  const settings = useStore(settingsStore).value;
  if (snap.error) return <p class="error-line" role="alert">{`Could not load history: ${snap.error}`}</p>;
  if (!snap.value) return <LoadingLine />;
  const traces = snap.value.historyTraces.slice(0, 20);
  if (traces.length === 0) {
    const hold = settings?.holdToTalkKey ? holdKeyChoices(settings.holdToTalkKey).find((c) => c.value === settings.holdToTalkKey) : undefined;
    return (
      <div class="page-content">
        <p class="empty-line">
          No dictations yet.{' '}
          {!settings ? (
            'Hold your dictation key and say something.'
          ) : hold ? (
            <>
              Hold <ShortcutDisplay keys={[hold.label]} /> and say something.
            </>
          ) : (
            <>
              Press <ShortcutDisplay keys={shortcutCaps(settings.dictateShortcut)} /> and say something.
            </>
          )}
        </p>
      </div>
    );
  }
  const now = new Date();
  const sum = traces.reduce((s, t) => s + (t.costUsd ?? 0), 0);
  const session = snap.value.sessionCostUsdSinceLaunch ?? 0;
  let lastLabel = '';
  return (
    <div class="page-content history">
      {(sum > 0 || session > 0) && (
        <Disclosure title="Cloud cost">
          <p class="muted">{`Last ${traces.length}: ${costText(sum)} · Since launch: ${costText(session)}`}</p>
        </Disclosure>
      )}
      <div class="history-list">
        {traces.map((t) => {
          const label = relativeDay(new Date(t.insertedAtUnixMs), now);
          const head = label !== lastLabel;
          lastLabel = label;
          return (
            <div key={t.traceId}>
              {head && <h2 class="day-head">{label}</h2>}
              <HistoryEntry trace={t} />
            </div>
          );
        })}
      </div>
      <p class="foot-line">Older dictations aren't kept.</p>
    </div>
  );
}

const LINE_CLASS = { ok: 'ok-line', note: 'muted', error: 'error-line' } as const;

function HistoryEntry({ trace: t }: { trace: HistoryTrace }) {
  const nav = useNavigation();
  const info = outcomeInfo(t.outcome);
  const [texts, setTexts] = useState<EntryTexts>();
  const [loading, setLoading] = useState(false);
  const [open, setOpen] = useState(false);
  const [line, setLine] = useState<{ text: string; tone: 'ok' | 'note' | 'error' }>();
  const [report, setReport] = useState<{ busy?: boolean; text?: string }>({});
  const time = clockTime(new Date(t.insertedAtUnixMs));

  const load = async (): Promise<EntryTexts | undefined> => {
    if (texts) return texts;
    setLoading(true);
    try {
      const got = await invoke<EntryTexts>('get_diagnostics_history_entry', { traceId: t.traceId });
      setTexts(got);
      return got;
    } catch (e) {
      setLine({ text: errorText(e), tone: 'error' });
      return undefined;
    } finally {
      setLoading(false);
    }
  };
  // Each row reads its texts once when it is first shown, so its preview tells one
  // dictation from another without opening it; the poll keeps the row, and its texts.
  useEffect(() => {
    if (t.hasText) void load();
  }, []);
  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (next && t.hasText) void load();
  };
  const copy = async () => {
    setLine(undefined);
    const got = await load();
    if (!got) return;
    const text = copyable(got);
    if (!text) return setLine({ text: 'No text kept for this dictation.', tone: 'note' });
    if ((await copyText(text)) === 'copied') setLine({ text: 'Copied', tone: 'ok' });
    else {
      setLine({ text: `${COPY_BLOCKED} Select the text below instead.`, tone: 'error' });
      setOpen(true);
    }
  };
  const saveReport = async () => {
    setReport({ busy: true });
    try {
      const path = await invoke<string>('export_repro_bundle', { includeContent: false, traceId: t.traceId });
      setReport({ text: `Saved to: ${path}` });
    } catch (e) {
      setReport({ text: `Save failed: ${errorText(e)}` });
    }
  };
  const segments = timingSegments(t.timingsMs ?? {});
  const chips = warningChips(t);
  const audio = [
    t.peakDbfs != null ? `audio peak ${t.peakDbfs.toFixed(1)} dBFS` : null,
    t.rmsDbfs != null ? `rms ${t.rmsDbfs.toFixed(1)} dBFS` : null,
    t.inputDevice ? `device: ${t.inputDevice}` : null,
    t.costUsd && t.costUsd > 0 ? costText(t.costUsd) : null,
  ].filter(Boolean);
  return (
    <div class={`history-entry${open ? ' open' : ''}`}>
      <div class="history-row">
        <span class="history-time">{time}</span>
        <Chip tone={info.tone} small>
          {info.label}
        </Chip>
        <span class="history-preview">{preview(t, texts)}</span>
        {info.action === 'check_mic' ? (
          <button type="button" class="btn btn-readout-link" onClick={() => nav.navigate('settings_devices', { returnTo: nav.page })}>
            Check mic
          </button>
        ) : (
          offersCopy(t, texts) && (
            <Button small onClick={() => void copy()}>
              Copy
            </Button>
          )
        )}
        <button type="button" class="btn btn-square expand" aria-expanded={open} aria-label={`${time}, ${info.label}`} onClick={toggle}>
          <Chevron open={open} down />
        </button>
      </div>
      {line && (
        <p class={LINE_CLASS[line.tone]} role="status">
          {line.text}
        </p>
      )}
      {open && (
        <div class="history-detail">
          {loading && <LoadingLine />}
          {texts &&
            textBlocks(texts).map((b) => (
              <div class="text-block" key={b.title}>
                <h3 class="block-title">{b.title}</h3>
                <p class="block-text">{b.text}</p>
              </div>
            ))}
          <Disclosure title="Details">
            {segments.length === 0 ? (
              <p class="muted">no stage timings recorded</p>
            ) : (
              <div class="timing-bar" title={segments.map((s) => `${s.stage}: ${s.ms}ms`).join(', ')}>
                {segments.map((s) => (
                  <span key={s.stage} class={`timing-seg seg-${s.stage}`} style={{ flexGrow: s.share }} />
                ))}
              </div>
            )}
            {audio.length > 0 && <p class="muted history-audio">{audio.join(' · ')}</p>}
            {chips.length > 0 && (
              <p class="chip-line">
                {chips.map((c) => (
                  <Chip key={c} tone="warn" small>
                    {c}
                  </Chip>
                ))}
              </p>
            )}
          </Disclosure>
          {t.outcome === 'failed' && (
            <div class="report-line">
              <Button small disabled={report.busy} onClick={() => void saveReport()}>
                {report.busy ? 'Saving…' : 'Save bug report'}
              </Button>
              {report.text && <span class="muted">{report.text}</span>}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

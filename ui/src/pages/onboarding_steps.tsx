// The screens of the onboarding steps.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, subscribe, userSentence } from '../bridge';
import { asSentence, holdKeyChoices, HOLD_KEY_INFO, PASTE_KEYS, withStop } from '../format';
import { includedDownloadsStore, settingsStore, useStore } from '../stores';
import type { DictationState, LevelMeterTick, SettingsSnapshot } from '../types';
import {
  Banner,
  Button,
  Chip,
  COPY_BLOCKED,
  copyText,
  Dropdown,
  Icon,
  InfoTip,
  LevelBar,
  OrderList,
  Row,
  RowGroup,
  SettingSwitch,
  ShortcutDisplay,
  ShortcutRow,
  StatusLine,
  type Tone,
  useRunner,
} from '../widgets';
import { meterPosition, useDeviceListing } from '../devices_model';
import { playChime } from './chime';
import { askPermissions } from '../permissions';
import { downloadCause, entryState, stateLine, type DownloadState } from './models_model';
import { useModelOnDisk } from './onboarding_models';
import { copyable, type DiagnosticsSnapshot, type EntryTexts } from './history_model';
import { granted, item, type PermissionSnapshot } from './onboarding_model';
import { notOfferedSentence, STILL_TRANSCRIBED } from '../status_words';

function Chipped({ tone, text }: { tone: Tone; text: string }) {
  return (
    <Chip tone={tone} small>
      {text}
    </Chip>
  );
}

export function DictationAndMeetings({
  snapshot,
  onSnapshot,
  askedAx,
  onAskedAx,
  settings,
}: {
  snapshot?: PermissionSnapshot;
  onSnapshot: (s: PermissionSnapshot) => void;
  askedAx: boolean;
  onAskedAx: () => void;
  settings?: SettingsSnapshot;
}) {
  const [error, setError] = useState<string>();
  const [testing, setTesting] = useState<{ repeated: boolean }>();
  const [silent, setSilent] = useState(0);
  const [testError, setTestError] = useState<string>();
  const downloads = useStore(includedDownloadsStore).value ?? [];
  const mic = item(snapshot, 'microphone');
  const ax = item(snapshot, 'accessibility');
  const ma = item(snapshot, 'meetingAudio');
  const micOk = granted(mic);
  const dictOn = micOk && granted(ax);
  const meetOn = micOk && granted(ma) && !testing;
  // While Accessibility was asked for and is not granted, or the microphone is denied, read every second.
  useEffect(() => {
    if (!((askedAx && !granted(ax)) || mic?.state === 'denied')) return;
    let inFlight = false;
    const t = setInterval(() => {
      if (inFlight) return;
      inFlight = true;
      askPermissions('get_permission_guidance_snapshot')
        .then(onSnapshot, () => {})
        .finally(() => (inFlight = false));
    }, 1000);
    return () => clearInterval(t);
  }, [askedAx, ax?.state, mic?.state]);
  const act = async (f: () => Promise<void>) => {
    setError(undefined);
    try {
      await f();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const askMic = async () => {
    if (mic && ['granted', 'granted_no_device', 'denied', 'restricted'].includes(mic.state)) return mic;
    const s = await askPermissions('request_microphone');
    onSnapshot(s);
    return item(s, 'microphone');
  };
  const test = async (repeated: boolean) => {
    setTesting({ repeated });
    setTestError(undefined);
    playChime();
    try {
      const s = await askPermissions('test_meeting_audio');
      onSnapshot(s);
      if (item(s, 'meetingAudio')?.state === 'denied') setSilent((n) => n + 1);
    } catch (e) {
      setTestError(errorText(e));
    } finally {
      setTesting(undefined);
    }
  };
  const pane = (p: string) => act(() => invoke('open_system_pane', { pane: p }).then(() => {}));
  const micRow = (
    <Row
      title="Microphone"
      hint={
        mic?.state === 'denied'
          ? 'Off for Dravo. Switch it on in Settings.'
          : mic?.state === 'restricted'
            ? 'A system policy blocks it. An administrator may need to change it.'
            : undefined
      }
    >
      {micOk ? (
        <Chipped tone="ok" text="Allowed" />
      ) : mic?.state === 'denied' ? (
        <Chipped tone="warn" text="Off" />
      ) : mic?.state === 'restricted' ? (
        <Chipped tone="warn" text="Blocked" />
      ) : null}
    </Row>
  );
  const notesSentence = (() => {
    const f = downloads.find((d) => d.role === 'meeting_notes')?.fetch;
    if (f?.state === 'unavailable') return `${notOfferedSentence('meeting_notes', f.reason)} ${STILL_TRANSCRIBED}`;
    if (f?.state === 'ready') return 'Notes are written on this computer too.';
    return 'Notes start once their model lands.';
  })();
  let maHint: preact.ComponentChildren;
  let maChip: preact.ComponentChildren = null;
  if (testing) maHint = testing.repeated ? 'Testing again… Listening' : 'Listening';
  else if (testError)
    maHint = (
      <>
        {testError}{' '}
        <Button small onClick={() => void test(true)}>
          Test again
        </Button>
      </>
    );
  else if (granted(ma)) {
    maHint = 'Dravo heard this computer.';
    maChip = <Chipped tone="ok" text="Working" />;
  } else if (ma?.state === 'denied') {
    maChip = <Chipped tone="warn" text="Silent" />;
    maHint =
      silent >= 2 ? (
        'Dravo tested again and still hears nothing.'
      ) : (
        <>
          Dravo heard nothing. Check the sound settings, then test again.{' '}
          <Button small onClick={() => void test(true)}>
            Test again
          </Button>
        </>
      );
  }
  return (
    <div class="onb-cards">
      <section class={`onb-card${dictOn ? ' on' : ''}`}>
        <div class="onb-card-head">
          <Icon name="microphone" size={18} class={dictOn ? 'ok-icon' : undefined} />
          <h2>Dictate into any app</h2>
          <InfoTip
            label="Dictate into any app"
            tip={{
              title: 'Dictate into any app',
              text: 'Dravo asks for the **microphone** here, then opens the settings for **Accessibility**.\nWithout Accessibility, your words go to the clipboard.',
            }}
          />
        </div>
        <p class="muted">Hold a key, speak, and your words land where you're typing.</p>
        <RowGroup>
          {micRow}
          <Row title="Accessibility" hint={granted(ax) ? undefined : askedAx ? 'Switch on Dravo in Settings. Waiting…' : 'You switch it on in Settings'}>
            {granted(ax) && <Chipped tone="ok" text="Allowed" />}
          </Row>
        </RowGroup>
        <div class="inline-actions">
          {mic?.state === 'denied' ? (
            <Button onClick={() => void pane('microphone')}>Open Settings</Button>
          ) : mic?.state === 'restricted' || dictOn ? null : !micOk || !askedAx ? (
            <Button
              kind="primary"
              data-autofocus
              onClick={() =>
                void act(async () => {
                  const m = await askMic();
                  if (!granted(ax)) {
                    await invoke('open_system_pane', { pane: 'accessibility' });
                    onAskedAx();
                  }
                  void m;
                })
              }
            >
              Turn on dictation
            </Button>
          ) : (
            <Button onClick={() => void pane('accessibility')}>Open Settings</Button>
          )}
        </div>
      </section>
      <section class={`onb-card${meetOn ? ' on' : ''}${ma?.state === 'denied' && !testing && !testError ? ' warn' : ''}`}>
        <div class="onb-card-head">
          <Icon name="calendar" size={18} class={meetOn ? 'ok-icon' : undefined} />
          <h2>Record meetings</h2>
          <InfoTip
            label="Record meetings"
            tip={{
              title: 'Record meetings',
              text: `Dravo records your microphone and what this computer plays.\nIt plays a short chime to check it can hear it.\n${notesSentence}`,
            }}
          />
        </div>
        <p class="muted">Both sides of a call, transcribed on this computer.</p>
        <RowGroup>
          {micRow}
          <Row title="Meeting audio" hint={maHint}>
            {maChip}
          </Row>
        </RowGroup>
        <NameField settings={settings} />
        <div class="inline-actions">
          {mic?.state === 'denied' ? (
            <Button onClick={() => void pane('microphone')}>Open Settings</Button>
          ) : mic?.state === 'restricted' || meetOn || testing || testError ? null : ma?.state === 'denied' ? (
            silent >= 2 && <Button onClick={() => void act(() => invoke('restart_dravo').then(() => {}))}>Restart Dravo</Button>
          ) : (
            <Button
              onClick={() =>
                void act(async () => {
                  if (granted(await askMic())) await test(false);
                })
              }
            >
              Turn on meetings
            </Button>
          )}
        </div>
      </section>
      {dictOn && meetOn && (
        <p class="ok-line onb-all">
          <Icon name="tick" size={14} /> Everything both need is allowed.
        </p>
      )}
      {error && (
        <p class="error-line" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function NameField({ settings }: { settings?: SettingsSnapshot }) {
  const [value, setValue] = useState<string>();
  const sent = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (value !== undefined) return;
    if (settings?.userName) setValue(settings.userName);
    else
      invoke<{ firstName: string | null }>('setup_facts').then(
        (f) => setValue((v) => v ?? f.firstName ?? ''),
        () => setValue((v) => v ?? ''),
      );
  }, [settings?.userName]);
  const send = () => {
    const name = (value ?? '').trim();
    if (name === (sent.current ?? settings?.userName ?? '')) return;
    sent.current = name;
    invoke<SettingsSnapshot>('set_setup_name', { name }).then(
      (s) => settingsStore.push(s),
      () => (sent.current = undefined),
    );
  };
  const sendRef = useRef(send);
  sendRef.current = send;
  useEffect(() => () => sendRef.current(), []);
  return (
    <label class="field onb-name">
      <span class="field-label">
        Your name <span class="muted">Meetings › Settings</span>
      </span>
      <input
        class="text-input"
        type="text"
        maxLength={40}
        value={value ?? ''}
        onInput={(e) => setValue((e.currentTarget as HTMLInputElement).value)}
        onBlur={send}
      />
    </label>
  );
}

type Feel = 'waiting' | 'recording' | 'felt';

function useFeel(trigger: 'hold' | 'chord'): Feel {
  const [feel, setFeel] = useState<Feel>('waiting');
  useEffect(
    () =>
      subscribe('dictation-state', (p) => {
        const d = p as DictationState;
        if (d.stage === 'recording' && d.trigger === trigger) setFeel('recording');
        else setFeel((f) => (f === 'recording' ? 'felt' : f));
      }),
    [],
  );
  return feel;
}

function MicTest({ autoStart, onRunning }: { autoStart: boolean; onRunning?: (on: boolean) => void }) {
  const [reading, setReading] = useState<LevelMeterTick>();
  const [on, setOn] = useState(false);
  useEffect(() => onRunning?.(on), [on]);
  // An error ends the test with an error note; a recording that takes the microphone
  // over ends it with a neutral one.
  const [note, setNote] = useState<{ text: string; neutral?: boolean }>();
  const stops = useRef<(() => void)[]>([]);
  const end = () => {
    for (const s of stops.current.splice(0)) s();
    setOn(false);
  };
  const start = async () => {
    setNote(undefined);
    setReading(undefined);
    stops.current.push(
      subscribe('diagnostics-level-meter-tick', (p) => setReading(p as LevelMeterTick)),
      subscribe('diagnostics-level-meter-error', (p) => (setNote({ text: meterMessage(p) }), end())),
      subscribe('diagnostics-level-meter-preempted', (p) => (setNote({ text: meterMessage(p), neutral: true }), end())),
      subscribe('diagnostics-level-meter-ended', () => end()),
    );
    try {
      await invoke('start_level_monitor');
      setOn(true);
    } catch (e) {
      end();
      setNote({ text: errorText(e) });
    }
  };
  const stop = () => {
    void invoke('stop_level_monitor').catch(() => {});
    end();
  };
  useEffect(() => {
    if (autoStart) void start();
    return () => {
      if (stops.current.length) void invoke('stop_level_monitor').catch(() => {});
      for (const s of stops.current.splice(0)) s();
    };
  }, []);
  const state = !on ? 'idle' : !reading ? 'starting' : reading.heard && reading.state !== 'loud' ? 'good' : reading.state;
  const [headline, detail] =
    state === 'idle'
      ? ['Start a test to check your level.', '']
      : state === 'starting'
        ? ['Listening…', '']
        : state === 'silent'
          ? ['No sound is reaching Dravo', 'Check the mic is connected and not muted.']
          : state === 'quiet'
            ? ['Too quiet', 'Move closer or turn the gain up.']
            : ['Sounds good', ''];
  const fill = reading && (state === 'quiet' || state === 'good' || state === 'loud') ? meterPosition(reading.peakDbfs) : 0;
  return (
    <div class="mic-test">
      <Button onClick={() => (on ? stop() : void start())}>{on ? 'Stop test' : 'Start test'}</Button>
      <LevelBar
        label="Microphone level"
        reading={reading}
        fill={fill}
        zoneLowDbfs={reading?.zoneLowDbfs}
        warn={state === 'quiet'}
        monitoring={on}
        periodMs={100}
        wide
        scale
      />
      <p class="mic-caption">
        <strong>{headline}</strong> {detail && <span class="muted">{detail}</span>}
      </p>
      {note?.neutral ? (
        <p class="muted" role="status">
          {note.text}
        </p>
      ) : (
        <StatusLine text={note?.text} />
      )}
    </div>
  );
}

const meterMessage = (p: unknown) => asSentence(userSentence(String((p as { message?: string } | null)?.message ?? p)));

let micSelfStart = true;

export function KeysStep({ snapshot, settings: s, onBack }: { snapshot?: PermissionSnapshot; settings?: SettingsSnapshot; onBack: () => void }) {
  const hold = useRunner('Could not update the hold-to-talk key');
  const holdFeel = useFeel('hold');
  const chordFeel = useFeel('chord');
  const mics = useDeviceListing('input');
  const [testing, setTesting] = useState(false);
  const axOk = granted(item(snapshot, 'accessibility'));
  const micOk = granted(item(snapshot, 'microphone'));
  useEffect(() => () => void (micSelfStart = false), []);
  const holdStatus = !s?.holdToTalkKey ? (
    <span class="muted">Off. Pick a key to hold.</span>
  ) : !s.holdToTalkBindingActive ? (
    axOk ? (
      <span class="warn-line">This key couldn’t be registered.</span>
    ) : (
      <span class="warn-line">
        Needs Accessibility, or it turns off when setup ends.{' '}
        <button type="button" class="btn btn-readout-link" onClick={onBack}>
          Dictation & meetings ›
        </button>
      </span>
    )
  ) : holdFeel === 'recording' ? (
    <span class="accent-line">Listening… release to finish.</span>
  ) : holdFeel === 'felt' ? (
    <span class="ok-line">Key detected</span>
  ) : (
    <span class="muted">Hold it now to test.</span>
  );
  const connected = (mics.value?.rows ?? []).filter((r) => r.connected);
  const others = connected.filter((r) => r.key !== 'system_default');
  const inUse = mics.value?.rows.find((r) => r.inUse);
  return (
    <div class="onb-keys">
      {s?.pushToTalkWarning && <Banner text={s.pushToTalkWarning} />}
      <div class="onb-columns">
        <section class="card">
          <h2 class="onb-col-title">
            Hold to talk <InfoTip label="Hold to talk" tip={{ title: 'Hold to talk', text: HOLD_KEY_INFO.text, examples: [HOLD_KEY_INFO.example] }} />
          </h2>
          <p class="muted">Hold to speak. Release to paste.</p>
          <Dropdown
            label="Hold-to-talk key"
            disabled={!s}
            value={s?.holdToTalkKey ?? null}
            options={holdKeyChoices(s?.holdToTalkKey ?? null).map((c) => ({ value: c.value, label: c.label, detail: c.detail }))}
            onChange={(key) => void hold.runSetting('set_hold_to_talk_key', { key })}
          />
          <p class="onb-status">{holdStatus}</p>
          <StatusLine text={hold.status} />
        </section>
        <section class="card">
          <h2 class="onb-col-title">
            Press to start / stop <InfoTip label="Press to start / stop" tip={{ title: 'Press to start / stop', text: 'Escape cancels while you speak.' }} />
          </h2>
          <p class="muted">Press once to speak. Press again to paste.</p>
          {s && <ShortcutRow shortcut={s.dictateShortcut} save={(shortcut) => ({ cmd: 'set_dictate_shortcut', args: { shortcut } })} />}
          <p class="onb-status">
            {s?.pushToTalkWarning ? (
              <span class="warn-line">This shortcut isn’t working right now. See the notice above.</span>
            ) : chordFeel === 'recording' ? (
              <span class="accent-line">Recording… press it again to stop. Escape cancels.</span>
            ) : chordFeel === 'felt' ? (
              <span class="ok-line">Shortcut works</span>
            ) : (
              <span class="muted">Press your shortcut to test it.</span>
            )}
          </p>
        </section>
      </div>
      <section class="card mic-check">
        <div class="onb-card-head">
          <h2 class="onb-col-title">Check your microphone</h2>
          <InfoTip
            label="Check your microphone"
            tip={{ title: 'Check your microphone', text: 'Speak normally and aim past the line. Change the order in Settings › Devices.' }}
          />
          {/* "In use" only while the test has the microphone open; a stopped test's microphone is just there. */}
          <Chipped tone={connected.length ? 'ok' : 'warn'} text={!connected.length ? 'Not connected' : testing ? 'In use' : 'Connected'} />
          <span class="onb-spacer" />
          {mics.value && others.length > 1 ? (
            <OrderList kind="input" listing={mics.value} onListing={mics.replace} />
          ) : (
            <span class="readout">
              {inUse ? (inUse.key === 'system_default' ? (mics.value?.systemDefaultNow ?? 'System default') : inUse.name) : 'Not detected'}
            </span>
          )}
        </div>
        {mics.error && <p class="error-line">{`Could not load microphones: ${mics.error}`}</p>}
        {snapshot && <MicTest autoStart={micSelfStart && micOk} onRunning={setTesting} />}
      </section>
    </div>
  );
}

export type TryResult = 'arrived' | 'not_arrived' | 'clipboard' | 'recovered_manually' | 'no_speech' | 'failed' | 'skipped';

type Evidence = { kind: 'none' } | { kind: 'arrived'; latencyMs?: number } | { kind: 'missing' } | { kind: 'retrieved' };

export function TryStep({ settings: s, snapshot, onResult }: { settings?: SettingsSnapshot; snapshot?: PermissionSnapshot; onResult: (r: TryResult) => void }) {
  const downloads = useStore(includedDownloadsStore).value ?? [];
  const model = downloads.find((e) => e.role === 'dictation');
  const ready = model?.fetch.state === 'ready';
  const [stage, setStage] = useState<string>();
  const [evidence, setEvidence] = useState<Evidence>({ kind: 'none' });
  const transcribingAt = useRef<number | undefined>(undefined);
  const reported = useRef(false);
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(
    () =>
      subscribe('dictation-state', (p) => {
        const d = p as DictationState;
        if (d.stage === 'hold_declined') return; // about a second hold, not the practice dictation
        if (d.stage === 'recording') setEvidence({ kind: 'none' });
        if (d.stage === 'transcribing') transcribingAt.current = d.startedAtMs;
        if (d.stage === 'idle') setStage((st) => (st === 'recording' || st === 'transcribing' || st === 'cleaning' ? undefined : st));
        else setStage(d.stage);
      }),
    [],
  );
  useEffect(() => {
    if (stage !== 'delivered' || evidence.kind !== 'none') return;
    const t = setTimeout(() => setEvidence((e) => (e.kind === 'none' ? { kind: 'missing' } : e)), 2000);
    return () => clearTimeout(t);
  }, [stage, evidence.kind]);
  useEffect(() => {
    if ((evidence.kind === 'arrived' || evidence.kind === 'retrieved') && !reported.current) {
      reported.current = true;
      void invoke('note_practice_arrival').catch(() => {});
    }
    const r: TryResult =
      evidence.kind === 'arrived'
        ? 'arrived'
        : evidence.kind === 'missing'
          ? 'not_arrived'
          : evidence.kind === 'retrieved'
            ? 'recovered_manually'
            : stage === 'on_clipboard'
              ? 'clipboard'
              : stage === 'no_speech'
                ? 'no_speech'
                : stage === 'failed'
                  ? 'failed'
                  : 'skipped';
    onResult(reported.current ? 'arrived' : r);
  }, [evidence, stage]);
  const onInput = (e: InputEvent) => {
    if (!e.inputType?.startsWith('insertFromPaste')) return;
    if ((stage === 'transcribing' || stage === 'cleaning' || stage === 'delivered') && evidence.kind === 'none') {
      const at = transcribingAt.current;
      setEvidence({ kind: 'arrived', latencyMs: at === undefined ? undefined : Math.max(0, Date.now() - at) });
    } else if (stage === 'on_clipboard' || evidence.kind === 'missing') setEvidence({ kind: 'retrieved' });
  };
  const hold = s?.holdToTalkKey && s.holdToTalkBindingActive ? holdKeyChoices(s.holdToTalkKey).find((c) => c.value === s.holdToTalkKey)?.label : undefined;
  const dl: DownloadState | undefined = model?.fetch.state === 'unavailable' ? { kind: 'failed', error: 'not available on this computer' } : entryState(model);
  const micBlocked = ['denied', 'restricted'].includes(item(snapshot, 'microphone')?.state ?? '');
  const axBlocked = !!snapshot && !granted(item(snapshot, 'accessibility'));
  const [actionLine, setActionLine] = useState<string>();
  const act = (f: () => Promise<unknown>) => {
    setActionLine(undefined);
    f().catch((e) => setActionLine(errorText(e)));
  };
  const pane = (p: string) => act(() => invoke('open_system_pane', { pane: p }));
  const copy = () =>
    act(async () => {
      const snap = await invoke<DiagnosticsSnapshot>('get_diagnostics_snapshot');
      const latest = [...snap.historyTraces].sort((x, y) => y.insertedAtUnixMs - x.insertedAtUnixMs)[0];
      const text = latest ? copyable(await invoke<EntryTexts>('get_diagnostics_history_entry', { traceId: latest.traceId })) : null;
      setActionLine(!text ? 'No text kept.' : (await copyText(text)) === 'copied' ? 'Copied' : COPY_BLOCKED);
    });
  const allowAx = (
    <span class="try-extra">
      Allow Accessibility so it can paste where you're typing.{' '}
      <Button small onClick={() => pane('accessibility')}>
        Allow Accessibility
      </Button>
    </span>
  );
  const clipboardLine = (
    <span class="try-extra">
      Your words are on the clipboard for now, so press <ShortcutDisplay keys={PASTE_KEYS} /> to paste them.
    </span>
  );
  const useOnDisk = useModelOnDisk(model, setActionLine);
  let line: { tone: 'info' | 'ok' | 'warn' | 'done'; text: preact.ComponentChildren; extra?: preact.ComponentChildren };
  let open = false;
  if (!model || dl?.kind === 'waiting' || dl?.kind === 'fetching')
    line = { tone: 'info', text: `Getting the dictation model${dl?.kind === 'fetching' && dl.percent != null ? ` · ${Math.round(dl.percent)}%` : ''}` };
  else if (dl?.kind === 'failed')
    line = {
      tone: 'warn',
      text: (
        <>
          The dictation model couldn't download.{' '}
          <InfoTip
            label="About the dictation model download"
            tip={{ title: 'Dictation model', text: `Couldn't download: ${withStop(model?.fetch.state === 'failed' ? downloadCause(dl.error) : dl.error)}` }}
          />{' '}
          <Button small onClick={() => act(() => invoke('start_included_downloads'))}>
            Try again
          </Button>
          {useOnDisk}
        </>
      ),
    };
  else if (dl?.kind === 'needsSpace')
    line = {
      tone: 'warn',
      text: (
        <>
          {stateLine(dl)}
          {useOnDisk}
        </>
      ),
    };
  else if (s?.pushToTalkWarning) line = { tone: 'warn', text: s.pushToTalkWarning };
  else if (micBlocked)
    line = {
      tone: 'warn',
      text: (
        <>
          Microphone access is off for Dravo.{' '}
          <Button small onClick={() => pane('microphone')}>
            Open Settings
          </Button>
        </>
      ),
    };
  else {
    open = true;
    if (evidence.kind === 'arrived')
      line = {
        tone: 'ok',
        text: (
          <>
            Your words arrived, so you're ready to dictate.{' '}
            {evidence.latencyMs !== undefined && (
              <span class="muted">{`${(evidence.latencyMs / 1000).toFixed(1)} s${s && (s.cleanupMode === 'off' || s.cleanupMode === 'local') ? ', all on this computer' : ''}`}</span>
            )}
          </>
        ),
      };
    else if (evidence.kind === 'retrieved') line = { tone: 'done', text: 'Your words are here.', extra: axBlocked && allowAx };
    else if (evidence.kind === 'missing')
      line = {
        tone: 'warn',
        text: "Your words didn't arrive in the box.",
        extra: (
          <ol class="fix-list">
            <li>Click inside the box, then dictate again.</li>
            <li>
              Your words are kept, so copy them and press <ShortcutDisplay keys={PASTE_KEYS} />.{' '}
              <Button small onClick={copy}>
                Copy
              </Button>
            </li>
          </ol>
        ),
      };
    else if (stage === 'recording') line = { tone: 'info', text: 'Listening…' };
    else if (stage === 'transcribing' || stage === 'cleaning' || stage === 'delivered') line = { tone: 'info', text: 'Working on it…' };
    else if (stage === 'on_clipboard')
      line = {
        tone: 'warn',
        text: "Dravo couldn't paste.",
        extra: (
          <>
            {axBlocked && allowAx}
            {clipboardLine}
          </>
        ),
      };
    else if (stage === 'failed') line = { tone: 'warn', text: "That didn't work. Try again." };
    else if (stage === 'no_speech') line = { tone: 'warn', text: "Dravo didn't hear any speech. Try again a little closer to the microphone." };
    else
      line = {
        tone: 'info',
        text: (
          <>
            <span class="pulse-dot" aria-hidden="true" /> Waiting for your first dictation.
          </>
        ),
      };
  }
  // When the box opens while focus is on the page or the heading, it takes the focus.
  useEffect(() => {
    const at = document.activeElement;
    if (open && (!at || at === document.body || at.classList.contains('onb-heading'))) box.current?.focus();
  }, [open]);
  return (
    <div class="onb-try">
      <ol class="try-steps">
        <li>Click the box</li>
        {hold ? (
          <>
            <li>
              Hold <ShortcutDisplay keys={[hold]} /> and speak
            </li>
            <li>Release to paste</li>
          </>
        ) : (
          <>
            <li>Press {s ? <ShortcutDisplay shortcut={s.dictateShortcut} /> : 'your shortcut'} and speak</li>
            <li>Press it again to paste</li>
          </>
        )}
      </ol>
      <p>Try saying: “Dravo turns my thoughts into words.”</p>
      <textarea
        ref={box}
        class="text-area practice-box"
        rows={4}
        aria-label="Practice dictation box"
        data-autofocus
        disabled={!open}
        placeholder={ready ? 'Click here, then dictate.' : 'The box opens when the dictation model lands.'}
        onInput={(e) => onInput(e as unknown as InputEvent)}
      />
      <div class={`try-line tone-line-${line.tone}`} role="status">
        <p>{line.text}</p>
        {line.extra}
      </div>
      <StatusLine text={actionLine} />
      {s && (
        <RowGroup>
          <Row title="Start Dravo when I sign in" tip={{ title: 'Start Dravo when I sign in', text: 'Dravo starts hidden and waits in the panel.' }}>
            <SettingSwitch
              label="Start Dravo when I sign in"
              checked={s.launchAtLogin}
              cmd="set_launch_at_login"
              argName="enabled"
              prefix="Could not update launch at login"
            />
          </Row>
          <Row
            title="Share usage statistics"
            hint="Speed, reliability and feature counts, never your audio or words."
            tip={{
              title: 'Share usage statistics',
              text: 'Anonymous figures like speed, machine type, memory use and which features are used. After a crash, it also says where in Dravo it happened.\nTurn it off any time in **Settings › Privacy**.',
            }}
          >
            <SettingSwitch
              label="Share usage statistics"
              checked={s.telemetryEnabled}
              cmd="set_telemetry_enabled"
              argName="enabled"
              prefix="Could not update usage statistics"
            />
          </Row>
        </RowGroup>
      )}
    </div>
  );
}

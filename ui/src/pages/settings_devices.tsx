// The devices page: microphone and system-audio order, the two-track test, and permissions.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, subscribe } from '../bridge';
import { meetingPhaseStore, useStore } from '../stores';
import type { MeetingLevels } from '../types';
import { Button, Chip, LevelBar, OrderList, Row, RowGroup, type Tone } from '../widgets';
import { KIND_TEXTS, rowName, TrackVerdicts, trackVerdict, useDeviceListing, type DeviceKind, type TrackVerdict } from '../devices_model';
import { playChime } from './chime';
import { askPermissions, settingsFailure, type PermissionItem } from '../permissions';
import './pages.css';

function DeviceRowView({ kind }: { kind: DeviceKind }) {
  const { value, error, replace } = useDeviceListing(kind);
  const texts = KIND_TEXTS[kind];
  const kept = value?.rows.find((r) => r.key === value.keptByMeeting);
  const keptLine = kept ? `This meeting keeps the ${rowName(kept, value!.systemDefaultNow)}.` : undefined;
  const connected = value?.rows.some((r) => r.connected);
  const hint = keptLine ?? (kind === 'input' ? 'Dravo uses the first connected one in your order.' : 'Meetings record what the first connected one plays.');
  const hint2 =
    value && !connected
      ? kind === 'input'
        ? 'No microphone found. Plug one in and it appears here.'
        : 'No audio device found. Connect one and it appears here.'
      : keptLine
        ? undefined
        : 'Reordering applies from the next start.';
  return (
    <Row title={texts.control} hint={hint} hint2={hint2}>
      <div class="row-stack">
        {value && connected ? (
          <OrderList kind={kind} listing={value} onListing={replace} />
        ) : error ? (
          <span class="readout">Unavailable</span>
        ) : (
          !value && <span class="readout">Loading…</span>
        )}
        {error && <p class="error-line">{`${texts.loadFailure}: ${error}`}</p>}
      </div>
    </Row>
  );
}

type Phase = 'idle' | 'chime' | 'levels';

function Meter({ reading, verdict, track }: { reading?: MeetingLevels; verdict?: TrackVerdict; track: 'microphone' | 'loopback' }) {
  // Before the track is active the test is still starting. A silent verdict (held through
  // short gaps) draws an empty bar without the peak held from earlier sound, as on the Recorder.
  const v = verdict ?? trackVerdict(track, reading);
  const caption = v.state === 'idle' ? 'Listening…' : v.text;
  return (
    <div class="meter-line">
      <span class="readout">{track === 'microphone' ? 'Microphone' : 'System audio'}</span>
      <LevelBar
        label={track === 'microphone' ? 'Microphone level' : 'System audio level'}
        reading={reading}
        fill={v.fill}
        zoneLowDbfs={reading?.zoneLowDbfs}
        warn={v.state === 'loud' || v.state === 'quiet'}
        monitoring={!!reading?.active && v.state !== 'silent'}
        periodMs={40}
        scale
      />
      <span class="muted">{caption}</span>
    </div>
  );
}

function TestRow({ onSnapshot }: { onSnapshot: (items: PermissionItem[]) => void }) {
  const live = !!useStore(meetingPhaseStore).value?.live;
  const [phase, setPhase] = useState<Phase>('idle');
  const [error, setError] = useState<string>();
  const [levels, setLevels] = useState<Partial<Record<'microphone' | 'loopback', MeetingLevels>>>({});
  const [verdicts, setVerdicts] = useState<Partial<Record<'microphone' | 'loopback', TrackVerdict>>>({});
  const held = useRef(new TrackVerdicts());
  const seen = useRef({ microphone: false, loopback: false });
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  // Subscribed as the meters are drawn, not a frame later: a reading that arrives as they
  // appear is not lost.
  useLayoutEffect(() => {
    if (phase !== 'levels') return;
    seen.current = { microphone: false, loopback: false };
    return subscribe('meeting-levels', (p) => {
      const r = p as MeetingLevels;
      const verdict = held.current.take(r.track, r, performance.now());
      setVerdicts((v) => ({ ...v, [r.track]: verdict }));
      setLevels((l) => {
        const next = { ...l, [r.track]: r };
        if (r.active) seen.current[r.track] = true;
        // Ends by itself once both tracks were active and are inactive again.
        if (seen.current.microphone && seen.current.loopback && !next.microphone?.active && !next.loopback?.active) setPhase('idle');
        return next;
      });
    });
  }, [phase]);
  useEffect(() => () => void (phaseRef.current === 'levels' && invoke('test_meeting_levels').catch(() => {})), []);
  const start = async () => {
    setError(undefined);
    setLevels({});
    setVerdicts({});
    held.current.clear();
    setPhase('chime');
    playChime();
    try {
      onSnapshot((await askPermissions('test_meeting_audio')).items);
    } catch (e) {
      setError(errorText(e));
    }
    try {
      await invoke('test_meeting_levels');
      setPhase('levels');
    } catch (e) {
      setError(`Could not run the test: ${errorText(e)}`);
      setPhase('idle');
    }
  };
  const stop = async () => {
    try {
      await invoke('test_meeting_levels');
    } catch (e) {
      setError(`Could not stop the test: ${errorText(e)}`);
    }
    setPhase('idle');
  };
  return (
    <Row title="Test" hint={live ? 'Waits until nothing is recording.' : 'Plays a chime, then shows both levels.'}>
      <div class="row-stack">
        <Button disabled={(live && phase !== 'levels') || phase === 'chime'} onClick={() => void (phase === 'levels' ? stop() : start())}>
          {phase === 'chime' ? 'Testing…' : phase === 'levels' ? 'Stop test' : 'Test'}
        </Button>
        {phase === 'levels' && (
          <div class="meter-lines">
            <Meter track="microphone" reading={levels.microphone} verdict={verdicts.microphone} />
            <Meter track="loopback" reading={levels.loopback} verdict={verdicts.loopback} />
          </div>
        )}
        {error && <p class="error-line">{error}</p>}
      </div>
    </Row>
  );
}

const TONES: Record<string, Tone> = { granted: 'ok', granted_no_device: 'warn', denied: 'warn', restricted: 'warn' };

function Permissions({ items, setItems }: { items?: PermissionItem[]; setItems: (items: PermissionItem[]) => void }) {
  const [error, setError] = useState<string>();
  const [line, setLine] = useState<string>();
  const read = () =>
    askPermissions('get_permission_guidance_snapshot').then(
      (s) => (setItems(s.items), setError(undefined)),
      (e) => setError(`Could not re-check permission status: ${errorText(e)}. The rows above show the last successful check.`),
    );
  useEffect(() => {
    void read();
    const onVisible = () => document.visibilityState === 'visible' && void read();
    window.addEventListener('focus', read);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', read);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, []);
  if (!items?.length && !error) return null;
  const fix = async (item: PermissionItem, f: string) => {
    setLine(undefined);
    try {
      if (f === 'openSettings') await invoke('open_system_pane', { pane: item.kind });
      else if (f === 'request') setItems((await askPermissions('request_notification_permission')).items);
    } catch (e) {
      setLine(f === 'openSettings' ? settingsFailure(errorText(e)) : `Could not ask for notifications: ${errorText(e)}`);
    }
  };
  return (
    <RowGroup title="Permissions">
      {(items ?? []).map((i) => (
        <Row key={i.kind} title={<Chip tone={TONES[i.state] ?? 'info'}>{i.headline}</Chip>} hint={i.detail}>
          {(i.fixes ?? [])
            .filter((f) => f === 'openSettings' || f === 'request')
            .map((f) => (
              <Button small key={f} onClick={() => void fix(i, f)}>
                {f === 'openSettings' ? 'Open Settings' : 'Allow notifications'}
              </Button>
            ))}
        </Row>
      ))}
      {(error || line) && (
        <div class="row">
          <div class="row-text">
            {line && <p class="error-line">{line}</p>}
            {error && <p class="error-line">{error}</p>}
          </div>
          <Button small onClick={() => void read()}>
            Re-check
          </Button>
        </div>
      )}
    </RowGroup>
  );
}

export default function SettingsDevicesPage() {
  // The meeting-audio test answers the permission snapshot too: one list for the page.
  const [permissions, setPermissions] = useState<PermissionItem[]>();
  return (
    <div class="page-content">
      <RowGroup>
        <DeviceRowView kind="input" />
        <DeviceRowView kind="output" />
        <TestRow onSnapshot={setPermissions} />
      </RowGroup>
      <Permissions items={permissions} setItems={setPermissions} />
    </div>
  );
}

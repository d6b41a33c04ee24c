// The general settings page: start-up, the keys at a glance, Home stats and removal of all data.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { useNavigation } from '../app/context';
import { freedSize, holdKeyChoices } from '../format';
import { meetingPhaseStore, settingsStore, useStore } from '../stores';
import { Button, LoadingLine, Row, RowGroup, SettingSwitch, ShortcutDisplay } from '../widgets';
import './pages.css';

function KeyReadout({
  title,
  value,
  target,
  page = 'dictation_settings',
}: {
  title: string;
  value: preact.ComponentChildren;
  target?: string;
  page?: 'dictation_settings' | 'meetings_settings';
}) {
  const nav = useNavigation();
  const where = page === 'dictation_settings' ? 'Dictation settings' : 'Meetings settings';
  return (
    <Row title={title}>
      <span class="readout">{value}</span>
      <button type="button" class="btn btn-readout-link" aria-label={`Change in ${where}`} onClick={() => nav.navigate(page, { target, returnTo: nav.page })}>
        Change
      </button>
    </Row>
  );
}

export default function SettingsGeneralPage() {
  const { value: s, error } = useStore(settingsStore);
  if (!s) return error ? null : <LoadingLine />;
  const hold = s.holdToTalkKey ? holdKeyChoices(s.holdToTalkKey).find((c) => c.value === s.holdToTalkKey)?.label : undefined;
  return (
    <div class="page-content">
      <RowGroup title="Startup">
        <Row title="Start Dravo when I sign in" hint="Dravo starts hidden and waits in the panel.">
          <SettingSwitch
            label="Start Dravo when I sign in"
            checked={s.launchAtLogin}
            cmd="set_launch_at_login"
            argName="enabled"
            prefix="Could not update launch at login"
          />
        </Row>
      </RowGroup>
      <RowGroup title="Keys" note="Each key is changed on the page that uses it.">
        <KeyReadout title="Hold to talk" value={hold ? <ShortcutDisplay keys={[hold]} /> : 'Off'} target="hold" />
        <KeyReadout title="Press to start / stop" value={<ShortcutDisplay shortcut={s.dictateShortcut} />} target="chord" />
        <KeyReadout title="Re-paste last dictation" value={s.repasteShortcut ? <ShortcutDisplay shortcut={s.repasteShortcut} /> : 'Not set'} target="repaste" />
        <KeyReadout title="Clean to Markdown" value={s.markdownEnabled ? <ShortcutDisplay shortcut={s.markdownShortcut} /> : 'Off'} target="markdown" />
        <KeyReadout title="Record or stop a meeting" value={<ShortcutDisplay shortcut={s.meetingShortcut} />} target="meeting_key" page="meetings_settings" />
        <Row title="Cancel dictation">
          <ShortcutDisplay keys={['Esc']} />
          <span class="readout">Fixed</span>
        </Row>
      </RowGroup>
      <RowGroup>
        <Row title="Show stats on Home" hint="Your last 7 days, counted on this device.">
          <SettingSwitch
            label="Show stats on Home"
            checked={s.homeStatsVisible}
            cmd="set_home_stats_visible"
            argName="value"
            prefix="Could not update the Home stats"
          />
        </Row>
        <RemovalRow />
      </RowGroup>
    </div>
  );
}

interface RemovalReply {
  freedBytes: number;
  notRemoved?: string[] | null;
}

/** The text the confirmation field must hold exactly. */
export const CONFIRM_WORD = 'delete';

function RemovalRow() {
  const live = !!useStore(meetingPhaseStore).value?.live;
  const [confirming, setConfirming] = useState(false);
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string>();
  const [done, setDone] = useState<RemovalReply>();
  // The typed confirmation replaces the button under the pointer: it comes into view with
  // the focus in its field, and Cancel gives the focus back to the button.
  const box = useRef<HTMLDivElement>(null);
  const opened = useRef(false);
  useEffect(() => {
    if (confirming) {
      box.current?.scrollIntoView?.({ block: 'nearest' });
      box.current?.querySelector<HTMLInputElement>('input')?.focus();
    } else if (opened.current) {
      box.current?.querySelector<HTMLButtonElement>('button')?.focus();
    }
    opened.current = confirming;
  }, [confirming]);
  const remove = async () => {
    setBusy(true);
    setError(undefined);
    try {
      setDone(await invoke<RemovalReply>('remove_all_data'));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  if (done) {
    return (
      <Row
        title="Remove all data"
        hint={`Freed ${freedSize(done.freedBytes)}. Dravo is quitting now.`}
        hint2={done.notRemoved?.length ? `Not removed: ${done.notRemoved.join(', ')}` : undefined}
      >
        <span class="readout">Done</span>
      </Row>
    );
  }
  return (
    <Row title="Remove all data" hint={live ? 'Stop the meeting first.' : 'Deletes history, meetings, settings, models and keys, then quits Dravo.'}>
      <div class="confirm-box" ref={box}>
        {!confirming ? (
          <Button kind="danger" disabled={live} onClick={() => setConfirming(true)}>
            Remove all data…
          </Button>
        ) : (
          <>
            <label class="inline-actions">
              <span>
                Type <strong>delete</strong> to confirm
              </span>
              <input
                class="text-input"
                type="text"
                aria-label="Type delete to confirm"
                value={typed}
                readOnly={busy}
                onInput={(e) => setTyped((e.currentTarget as HTMLInputElement).value)}
              />
            </label>
            <div class="inline-actions">
              <Button kind="ghost" disabled={busy} onClick={() => (setConfirming(false), setTyped(''), setError(undefined))}>
                Cancel
              </Button>
              <Button kind="danger" disabled={busy || typed !== CONFIRM_WORD} onClick={() => void remove()}>
                {busy ? 'Removing…' : 'Remove all data'}
              </Button>
            </div>
          </>
        )}
        {error && (
          <p class="error-line" role="alert">
            {error}
          </p>
        )}
      </div>
    </Row>
  );
}

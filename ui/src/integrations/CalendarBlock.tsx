// The calendar block of the Integrations page: one row per calendar source with its
// account, calendars and verbs, the consent panel before a sign-in, and what decides
// whether Dravo can ask when a meeting starts.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, subscribe } from '../bridge';
import { useScrollToTarget } from '../app/context';
import { settingsFailure } from '../permissions';
import { useStore } from '../stores';
import type { SettingsSnapshot } from '../types';
import { Button, ChangeRow, Chip, InfoTip, LoadingLine, MultiSelect, Row, RowGroup, SettingSwitch, StatusLine, useRunner } from '../widgets';
import { calendarFactsStore } from '../calendar/facts_store';
import { calendarsSummary } from '../calendar/format';
import { calendarNote, notificationsOff, providerName, VERB_LABELS, verbAccessible, type CalendarFacts, type CalendarRow, type CalendarVerb } from './facts';
import { RowPanel } from './RowPanel';
import { focusRow, targetRow, useActionTarget } from './target';
import './integrations.css';

const CONSENT =
  'Dravo reads event titles, times, attendees and descriptions on this device, to ask before a meeting and to give the meeting its title, names and description. It never changes your calendar.';

type Consent = { provider: string; verb: 'connect' | 'reconnect' };

function ProviderRow({
  row,
  busy,
  signingIn,
  consent,
  error,
  onVerb,
  onToggle,
  onContinue,
  onCancelConsent,
}: {
  row: CalendarRow;
  busy: boolean;
  signingIn: boolean;
  consent: Consent['verb'] | null;
  error: string | undefined;
  onVerb: (verb: CalendarVerb) => void;
  onToggle: (calendarId: string, on: boolean) => void;
  onContinue: () => void;
  onCancelConsent: () => void;
}) {
  const name = providerName(row.provider);
  const connected = row.state === 'connected';
  const title = (
    <>
      <span>{name}</span>
      {connected && (
        <Chip small tone="ok">
          Connected
        </Chip>
      )}
      {row.note && <InfoTip label={name} tip={{ title: name, text: row.note }} />}
    </>
  );
  const hint = row.hint ? connected ? <span class="mono">{row.hint}</span> : row.hint : undefined;
  const controls = (
    <>
      {connected && row.calendars.length > 0 && (
        <MultiSelect
          label={`${name} calendars`}
          options={row.calendars.map((c) => ({ value: c.id, label: c.name }))}
          selected={row.calendars.filter((c) => c.selected).map((c) => c.id)}
          summary={calendarsSummary(row.calendars)}
          onToggle={onToggle}
        />
      )}
      {row.verbs.map((v) => (
        <Button
          key={v}
          kind={v === 'disconnect' ? 'ghost' : 'secondary'}
          aria-label={verbAccessible(v, name)}
          aria-expanded={v === 'connect' || v === 'reconnect' ? consent === v : undefined}
          disabled={busy || ((v === 'connect' || v === 'reconnect') && signingIn)}
          onClick={() => onVerb(v)}
        >
          {VERB_LABELS[v]}
        </Button>
      ))}
    </>
  );
  return (
    <div class="panel-row" data-target={`calendar-${row.provider}`} tabIndex={-1}>
      <Row title={title} hint={hint} disabled={!row.available}>
        {row.verbs.length > 0 || connected ? controls : undefined}
      </Row>
      {consent && (
        <RowPanel label={verbAccessible(consent, name)} confirm="Continue" disabled={busy} onConfirm={onContinue} onCancel={onCancelConsent}>
          <p class="row-panel-text">{CONSENT}</p>
        </RowPanel>
      )}
      {error && (
        <p class="error-line panel-row-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function CalendarRows({ facts }: { facts: CalendarFacts }) {
  const [busy, setBusy] = useState(false);
  const [consent, setConsent] = useState<Consent | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});
  const signingIn = facts.rows.some((r) => r.state === 'signing_in');
  const rowOf = (provider: string) => targetRow(`calendar-${provider}`);
  // A row's failure line speaks of the state it failed in: a row that moved on drops it.
  const states = useRef<Record<string, string>>({});
  useEffect(() => {
    const moved = facts.rows.filter((r) => states.current[r.provider] !== undefined && states.current[r.provider] !== r.state).map((r) => r.provider);
    states.current = Object.fromEntries(facts.rows.map((r) => [r.provider, r.state]));
    if (moved.length) setErrors((all) => ({ ...all, ...Object.fromEntries(moved.map((p) => [p, ''])) }));
  }, [facts]);

  const command = async (provider: string, cmd: string, args: Record<string, unknown>, answersFacts: boolean) => {
    setBusy(true);
    setErrors((e) => ({ ...e, [provider]: '' }));
    // A sign-in that fails at once tells its facts while this command is still answering:
    // the reply is then older than what the page was told, so the facts are read again
    // and the row ends on what is so.
    let told = false;
    const stop = subscribe('calendar-facts-changed', () => {
      told = true;
    });
    try {
      const reply = await invoke<CalendarFacts>(cmd, args);
      if (answersFacts) {
        calendarFactsStore.push(reply);
        if (told) calendarFactsStore.refresh();
      }
      return true;
    } catch (e) {
      const text = errorText(e);
      setErrors((all) => ({ ...all, [provider]: cmd === 'open_system_pane' ? settingsFailure(text) : text }));
      return false;
    } finally {
      stop();
      setBusy(false);
    }
  };

  const onVerb = (provider: string, verb: CalendarVerb) => {
    switch (verb) {
      case 'connect':
      case 'reconnect':
        setConsent((c) => (c?.provider === provider && c.verb === verb ? null : { provider, verb }));
        return;
      case 'cancel':
        return void command(provider, 'cancel_calendar_connect', {}, true);
      case 'disconnect':
        return void command(provider, 'disconnect_calendar', { provider }, true);
      case 'open_system_settings':
        return void command(provider, 'open_system_pane', { pane: 'calendars' }, false);
    }
  };

  const closeConsent = (provider: string) => {
    setConsent(null);
    requestAnimationFrame(() => focusRow(rowOf(provider)));
  };

  const proceed = async (provider: string) => {
    const ok = await command(provider, 'connect_calendar', { provider }, true);
    setConsent(null);
    requestAnimationFrame(() => {
      const row = rowOf(provider);
      if (ok) row?.scrollIntoView?.({ block: 'nearest' });
      focusRow(row);
    });
  };

  useActionTarget('calendar', true, (provider, action) => {
    const row = facts.rows.find((r) => r.provider === provider);
    if (action !== 'reconnect' || !row?.verbs.includes('reconnect')) return false;
    setConsent({ provider, verb: 'reconnect' });
    return true;
  });

  return (
    <>
      {/* A source this installation cannot sign in to is left out, not shown as unavailable. */}
      {facts.rows
        .filter((r) => r.state !== 'unavailable')
        .map((r) => (
          <ProviderRow
            key={r.provider}
            row={r}
            busy={busy}
            signingIn={signingIn}
            consent={consent?.provider === r.provider ? consent.verb : null}
            error={errors[r.provider] || undefined}
            onVerb={(v) => onVerb(r.provider, v)}
            onToggle={(calendarId, on) => void command(r.provider, 'set_calendar_selected', { provider: r.provider, calendarId, on }, true)}
            onContinue={() => void proceed(r.provider)}
            onCancelConsent={() => closeConsent(r.provider)}
          />
        ))}
    </>
  );
}

function NotificationsRow() {
  const [error, setError] = useState<string>();
  const open = () =>
    invoke('open_system_pane', { pane: 'notifications' }).then(
      () => setError(undefined),
      (e) => setError(settingsFailure(errorText(e))),
    );
  return (
    <Row title="Notifications" hint="Turn on notifications for Dravo to be asked before meetings.">
      <div class="row-stack">
        <div class="inline-row">
          <span class="readout">Off</span>
          <Button onClick={() => void open()}>Open Settings</Button>
        </div>
        <StatusLine text={error} />
      </div>
    </Row>
  );
}

function MutedRow({ count }: { count: number }) {
  const runner = useRunner('Could not clear');
  return (
    <Row title="Series you muted" hint="Dravo doesn't ask for these.">
      <div class="row-stack">
        <div class="inline-row">
          <span class="readout">{count}</span>
          <Button aria-label="Clear muted series" disabled={runner.pending} onClick={() => void runner.runSetting('clear_calendar_muted_series')}>
            Clear
          </Button>
        </div>
        <StatusLine text={runner.status} />
      </div>
    </Row>
  );
}

function MeetingStarts({ s, facts }: { s: SettingsSnapshot; facts: CalendarFacts }) {
  return (
    <RowGroup title="When a meeting starts">
      <Row title="Ask to record when a meeting starts" hint="A notification asks a minute before each meeting.">
        <SettingSwitch
          label="Ask to record when a meeting starts"
          checked={s.calendarPrompts}
          cmd="set_calendar_prompts"
          argName="value"
          prefix="Could not update"
        />
      </Row>
      {notificationsOff(facts) && <NotificationsRow />}
      {!s.launchAtLogin && (
        <ChangeRow
          title="Start Dravo when I sign in"
          hint="Dravo can only ask while it's running."
          value="Off"
          page="settings_general"
          label="Change in General"
        />
      )}
      {s.calendarMutedSeriesCount > 0 && <MutedRow count={s.calendarMutedSeriesCount} />}
    </RowGroup>
  );
}

export function CalendarBlock({ s }: { s: SettingsSnapshot }) {
  const { value: facts, error } = useStore(calendarFactsStore);
  useScrollToTarget(!!facts, 'center');
  return (
    <>
      <RowGroup
        title="Calendar"
        note={calendarNote(s)}
        tip={{
          title: 'Calendar',
          text: 'Dravo reads your invites on this device to ask before a meeting. It records only when you press Record meeting or schedule it.',
        }}
      >
        {facts ? (
          <CalendarRows facts={facts} />
        ) : error ? (
          <p class="error-line panel-row-error" role="alert">
            {error}
          </p>
        ) : (
          <div class="row">
            <LoadingLine />
          </div>
        )}
      </RowGroup>
      {facts && error && (
        <p class="error-line" role="alert">
          {error}
        </p>
      )}
      {facts?.rows.some((r) => r.account !== null) && <MeetingStarts s={s} facts={facts} />}
    </>
  );
}

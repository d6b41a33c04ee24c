// The privacy page: where each kind of data goes, and the usage statistics switch.
import { useState } from 'preact/hooks';
import { calendarFactsStore } from '../calendar/facts_store';
import { calendarNote, connectedProviders, providerName } from '../integrations/facts';
import { PROVIDER_LABELS } from '../format';
import { settingsStore, useStore } from '../stores';
import type { SettingsSnapshot } from '../types';
import { ChangeRow, LoadingLine, Row, RowGroup, SettingSwitch } from '../widgets';
import './pages.css';

const RETENTION: Record<SettingsSnapshot['meetingAudioRetention'], string> = {
  until_deleted: 'Kept until you delete it.',
  after_processing: 'Deleted once the notes are written.',
  thirty_days: 'Deleted after 30 days.',
  ninety_days: 'Deleted after 90 days.',
};

export function dictatedTextLine(s: SettingsSnapshot): string {
  if (s.cleanupMode === 'own_server') return 'Your dictated text is sent to your server for cleanup.';
  if (s.cleanupMode === 'cloud') {
    const p = PROVIDER_LABELS[s.cleanupPrimaryProvider];
    return p ? `Your dictated text is sent to ${p} for cleanup.` : 'Your dictated text is sent to your chosen provider for cleanup.';
  }
  return 'Your dictated text stays on this device.';
}

export function notesLine(s: SettingsSnapshot): string {
  switch (s.meetingNotesRoute) {
    case 'local':
      return 'Written on this device.';
    case 'cloud':
      return `Sent to ${PROVIDER_LABELS[s.cleanupPrimaryProvider] ?? 'your chosen provider'}.`;
    case 'own_server':
      return 'Sent to your server.';
    default:
      return 'Not sent anywhere until it is set up.';
  }
}

export function assistantsLine(s: SettingsSnapshot): string {
  if (s.meetingAssistantAccess === 'off') return 'No assistant can read your meetings.';
  return `Your meeting notes${s.meetingAssistantTranscripts ? ' and transcripts' : ''} go to the AI service behind each assistant you connect.`;
}

export default function SettingsPrivacyPage() {
  const { value: s, error } = useStore(settingsStore);
  // The calendar facts Integrations writes, as they change; the settings' list until they arrive.
  const facts = useStore(calendarFactsStore).value;
  const [shown, setShown] = useState(false);
  if (!s) return error ? null : <LoadingLine />;
  const calendars = (facts ? connectedProviders(facts) : s.calendarConnected).map(providerName).join(', ');
  return (
    <div class="page-content">
      <p class="lead">Audio never leaves this device.</p>
      <RowGroup title="Where your words go">
        <ChangeRow title="Dictated text" hint={dictatedTextLine(s)} page="dictation_settings" target="cleanup" />
        <ChangeRow title="Meeting notes" hint={notesLine(s)} page="meetings_settings" />
        <ChangeRow
          title="Assistants"
          value={s.meetingAssistantAccess === 'off' ? 'Off' : 'Read only'}
          hint={assistantsLine(s)}
          page="meetings_settings"
          target="assistants"
        />
        <ChangeRow title="Calendar" value={calendars || 'Off'} hint={calendarNote(s)} page="settings_integrations" label="Change in Integrations" />
        <ChangeRow title="Meeting audio" hint={RETENTION[s.meetingAudioRetention]} page="meetings_settings" />
        <ChangeRow
          title="Dictations"
          hint={`Your last ${s.dictationsKept} stay on this device.`}
          page="dictation_history"
          link="View"
          label="View dictation history"
        />
      </RowGroup>
      <RowGroup>
        <Row
          title="Share usage statistics"
          hint={
            <>
              Speed, reliability and feature counts, never your audio or words.{' '}
              <button type="button" class="btn btn-readout-link" aria-expanded={shown} onClick={() => setShown(!shown)}>
                See what's shared ›
              </button>
            </>
          }
        >
          <SettingSwitch label="Share usage statistics" checked={s.telemetryEnabled} cmd="set_telemetry_enabled" argName="enabled" prefix="Could not update" />
        </Row>
        {shown && (
          <div class="row">
            <div class="row-text">
              <p class="muted">
                We never receive your audio or dictated words. We only receive anonymous performance data in real time to help make dictation faster, reduce
                background noise and improve transcription. It tells us how Dravo is working and which features are used, without identifying you or revealing
                anything you say. After a crash, it also says where in Dravo it happened.
              </p>
              <p class="muted">If you enable cloud cleanup, your text is sent to your chosen AI provider. Your audio always stays on your device.</p>
              <p class="muted">{assistantsLine(s)}</p>
            </div>
          </div>
        )}
      </RowGroup>
    </div>
  );
}

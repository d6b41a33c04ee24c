// The Assistants group of the meetings settings: access, transcripts, and (while access
// is on) the assistants to connect.
import type { SettingsSnapshot } from '../types';
import { Row, RowGroup, Segmented, StatusLine, Switch, useRunner } from '../widgets';
import { ConnectList } from './ConnectList';
import { useConnections } from './facts';

const ACCESS: { value: SettingsSnapshot['meetingAssistantAccess']; label: string }[] = [
  { value: 'off', label: 'Off' },
  { value: 'read_only', label: 'Read only' },
];

function AccessRow({ s, listenerError }: { s: SettingsSnapshot; listenerError?: string }) {
  const runner = useRunner('Could not save');
  const on = s.meetingAssistantAccess !== 'off';
  return (
    <Row
      title="Access"
      target="assistants"
      hint={
        <>
          {on ? 'Assistants you connect can read your meetings.' : 'Nothing is shared.'}
          {on && listenerError && (
            <span class="error-line access-error" role="alert">
              {listenerError}
            </span>
          )}
        </>
      }
    >
      <div class="row-stack">
        <Segmented
          label="Access"
          options={ACCESS}
          value={s.meetingAssistantAccess}
          disabled={runner.pending}
          onChange={(access) => void runner.runSetting('set_meeting_assistant_access', { access })}
        />
        <StatusLine text={runner.status} />
      </div>
    </Row>
  );
}

function TranscriptsRow({ s }: { s: SettingsSnapshot }) {
  const runner = useRunner('Could not save');
  const on = s.meetingAssistantAccess !== 'off';
  const hint = !on ? 'Turn on Access first.' : s.meetingAssistantTranscripts ? 'Notes and transcripts are shared.' : 'Off shares notes only.';
  return (
    <Row title="Let assistants read transcripts" hint={hint} disabled={!on}>
      <div class="row-stack">
        <Switch
          label="Let assistants read transcripts"
          hideLabel
          checked={s.meetingAssistantTranscripts}
          disabled={!on || runner.pending}
          onChange={(enabled) => void runner.runSetting('set_meeting_assistant_transcripts', { enabled })}
        />
        <StatusLine text={runner.status} />
      </div>
    </Row>
  );
}

export function AssistantsGroup({ s }: { s: SettingsSnapshot }) {
  const { facts, error } = useConnections();
  const on = s.meetingAssistantAccess !== 'off';
  const listener = facts?.listener;
  return (
    <>
      <RowGroup
        title="Assistants"
        note={
          s.meetingAssistantTranscripts
            ? 'Meeting notes and transcripts are sent to the AI service behind each assistant you connect.'
            : 'Meeting notes are sent to the AI service behind each assistant you connect.'
        }
        tip={{ title: 'Assistants', text: 'Assistants you connect **read your meetings** through Dravo.', examples: ['Claude Desktop · Claude Code · Codex'] }}
      >
        <AccessRow s={s} listenerError={listener?.state === 'failed' ? listener.error : undefined} />
        <TranscriptsRow s={s} />
      </RowGroup>
      {on && <ConnectList connections={facts} connectionsError={error} />}
    </>
  );
}

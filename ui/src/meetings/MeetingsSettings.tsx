// Meetings settings: who writes the notes, the context size, the user's name, the meeting
// shortcut, the devices readout, audio retention, voice remembering and the assistants.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { useNavigation, useScrollToTarget } from '../app/context';
import { AssistantsGroup } from '../assistants/AssistantsGroup';
import { FAILURE_TEXTS, type VerifyResult } from '../own_server';
import { settingsStore, useStore } from '../stores';
import type { SettingsSnapshot } from '../types';
import {
  Chip,
  type ChoiceOption,
  Dropdown,
  LoadingLine,
  RadioChoice,
  ReadoutRow,
  Row,
  RowGroup,
  SectionHead,
  SettingSwitch,
  ShortcutRow,
  StatusLine,
  useRunner,
} from '../widgets';
import { useNotesStatus } from './notes_status';
import { notOfferedSentence } from '../status_words';
import './meetings.css';
import { PROVIDER_LABELS } from '../format';

type Choice = { kind: 'off' } | { kind: 'cloud'; provider: string } | { kind: 'ownServer'; baseUrl: string; model: string };

export interface ProviderTarget {
  destination: string;
  choice: Choice | null;
  blocked: string | null;
}

const KEY_OF: Record<string, keyof SettingsSnapshot['apiKeys']> = { openrouter: 'openRouter', openai: 'openAi', anthropic: 'anthropic' };

/** The clean-up provider the notes could use, from the settings. */
export function providerTarget(s: SettingsSnapshot): ProviderTarget | null {
  if (s.cleanupMode === 'cloud') {
    const name = PROVIDER_LABELS[s.cleanupPrimaryProvider] ?? s.cleanupPrimaryProvider;
    const keySet = s.apiKeys[KEY_OF[s.cleanupPrimaryProvider]] === true;
    return { destination: name, choice: { kind: 'cloud', provider: s.cleanupPrimaryProvider }, blocked: keySet ? null : `Add your ${name} key first.` };
  }
  if (s.cleanupMode === 'own_server') {
    const srv = s.ownServer;
    return {
      destination: 'your server',
      choice: srv ? { kind: 'ownServer', baseUrl: srv.baseUrl, model: srv.model } : null,
      blocked: !srv ? 'Save a server first.' : srv.contextTokens === null ? 'Add the server’s context size to use it for meetings.' : null,
    };
  }
  return null;
}

/** Why a verified server cannot write notes, or null when it can. */
export function verifyFailure(r: VerifyResult): string | null {
  if (r.chat.state === 'failed') return FAILURE_TEXTS[r.chat.kind] ?? r.chat.kind;
  if (r.structuredOutput.state !== 'ok')
    return r.structuredOutput.state === 'failed' && r.structuredOutput.kind
      ? (FAILURE_TEXTS[r.structuredOutput.kind] ?? FAILURE_TEXTS.structuredOutputUnsupported)
      : FAILURE_TEXTS.structuredOutputUnsupported;
  return null;
}

function NotesChoice({ s }: { s: SettingsSnapshot }) {
  const nav = useNavigation();
  const status = useNotesStatus().value;
  const [busy, setBusy] = useState<'checking' | 'saving' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const check = useRef(0);
  const target = providerTarget(s);
  const cap = status?.capability;
  const localBlocked =
    cap?.kind === 'memoryTooLow'
      ? notOfferedSentence('meeting_notes', 'not_enough_memory')
      : cap?.kind === 'modelMissing' && cap.bytes === 0
        ? notOfferedSentence('meeting_notes', 'missing')
        : undefined;
  const local = s.meetingNotesRoute === 'local' || !s.meetingNotesUseCleanupProvider;
  const change = (
    <button
      type="button"
      class="btn btn-pane-link"
      aria-label="Change in Dictation settings"
      onClick={() => nav.navigate('dictation_settings', { target: 'cleanup', returnTo: 'meetings_settings' })}
    >
      Change ›
    </button>
  );
  const options: ChoiceOption<'local' | 'provider'>[] = [
    {
      value: 'local',
      label: 'On this device',
      row: 'who',
      tip: { title: 'On this device', text: "The transcript and the meeting's description stay on this device." },
      detail: localBlocked ? undefined : 'Nothing leaves this device.',
      blocked: localBlocked,
      disabled: busy !== null,
      aside:
        cap?.kind === 'ready' ? (
          <Chip small tone="ok">
            Ready
          </Chip>
        ) : cap?.kind === 'modelMissing' && cap.bytes > 0 ? (
          <button
            type="button"
            class="btn btn-pane-link"
            aria-label="Get it in Models"
            onClick={() => nav.navigate('settings_models', { target: 'meetings', returnTo: 'meetings_settings' })}
          >
            Get it ›
          </button>
        ) : undefined,
    },
    {
      value: 'provider',
      label: 'Your cleanup provider',
      row: 'who',
      tip: target ? { title: 'Your cleanup provider', text: `The transcript and the meeting's description go to ${target.destination}.` } : undefined,
      detail: !target
        ? 'Needs cloud or own-server cleanup.'
        : busy === 'checking'
          ? 'Checking your server…'
          : target.blocked
            ? undefined
            : `Sent to ${target.destination}.`,
      blocked: target?.blocked ?? undefined,
      disabled: !target || busy !== null,
      aside: !target || target.blocked ? change : undefined,
    },
  ];
  const choose = async (v: 'local' | 'provider') => {
    setError(null);
    if (v === 'local') {
      setBusy('saving');
      try {
        settingsStore.push(await invoke<SettingsSnapshot>('set_meeting_notes_use_cleanup_provider', { choice: { kind: 'off' } }));
      } catch (e) {
        setError(`Could not turn this off: ${errorText(e)}`);
      }
      setBusy(null);
      return;
    }
    const choice = target?.choice;
    if (!choice) return;
    if (choice.kind === 'ownServer') {
      const mine = ++check.current;
      setBusy('checking');
      let failure: string | null = null;
      try {
        const r = await invoke<VerifyResult>('verify_own_server', {
          draft: { baseUrl: choice.baseUrl, model: choice.model, credential: { kind: 'useSaved' }, checkStructured: true },
        });
        if (mine !== check.current) return;
        failure = verifyFailure(r);
      } catch (e) {
        if (mine !== check.current) return;
        failure = `Could not check your server: ${errorText(e)}`;
      }
      if (failure) {
        setError(failure);
        setBusy(null);
        return;
      }
    }
    setBusy('saving');
    try {
      settingsStore.push(await invoke<SettingsSnapshot>('set_meeting_notes_use_cleanup_provider', { choice }));
    } catch (e) {
      setError(`Could not turn this on: ${errorText(e)}`);
    }
    setBusy(null);
  };
  // A change of the saved server makes a running check stale.
  useEffect(() => {
    check.current++;
  }, [s.ownServer?.baseUrl, s.ownServer?.model, s.cleanupMode]);
  return (
    <div class="notes-choice">
      <RadioChoice
        name="notes-writer"
        label="Who writes the notes"
        options={options}
        value={local ? 'local' : 'provider'}
        onChange={(v) => void choose(v as 'local' | 'provider')}
      />
      <StatusLine text={error} />
      <p class="muted">Notes use the same provider as dictation cleanup.</p>
    </div>
  );
}

function ContextSize({ s }: { s: SettingsSnapshot }) {
  const runner = useRunner('Could not save');
  const stored = s.cleanupPrimaryContextTokens;
  const [text, setText] = useState(stored === null ? '' : String(stored));
  useEffect(() => setText(stored === null ? '' : String(stored)), [stored]);
  const commit = () => {
    const n = Math.floor(Number(text));
    const tokens = text.trim() !== '' && Number.isFinite(n) && n > 0 ? n : null;
    if (tokens === stored) {
      setText(stored === null ? '' : String(stored));
      return;
    }
    void runner.runSetting('set_cleanup_primary_context_tokens', { tokens }, 'Could not save');
  };
  return (
    <Row title="Context size" hint="Leave empty to assume 16,384 tokens.">
      <div class="row-stack">
        <span class="number-field">
          <input
            class="text-input"
            type="number"
            min={1024}
            step={1024}
            placeholder="16384"
            aria-label="Context size"
            value={text}
            disabled={runner.pending}
            onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
            onBlur={commit}
            onKeyDown={(e) => e.key === 'Enter' && commit()}
          />
          <span class="muted">tokens</span>
        </span>
        <StatusLine text={runner.status} />
      </div>
    </Row>
  );
}

function NameRow({ s }: { s: SettingsSnapshot }) {
  const runner = useRunner('Could not save your name');
  const stored = s.userName ?? '';
  const [text, setText] = useState(stored);
  useEffect(() => setText(stored), [stored]);
  const commit = () => {
    if (text.trim() === stored.trim()) return;
    void runner.runSetting('set_user_name', { name: text }, 'Could not save your name');
  };
  return (
    <Row title="Your name" hint="Transcripts and notes show it instead of “Me”." target="user_name">
      <div class="row-stack">
        <input
          class="text-input"
          type="text"
          maxLength={40}
          placeholder="Me"
          aria-label="Your name"
          value={text}
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') commit();
            else if (e.key === 'Escape') setText(stored);
          }}
        />
        <StatusLine text={runner.status} />
      </div>
    </Row>
  );
}

const RETENTION: { value: SettingsSnapshot['meetingAudioRetention']; label: string }[] = [
  { value: 'until_deleted', label: 'Until I delete it' },
  { value: 'after_processing', label: 'After processing' },
  { value: 'thirty_days', label: '30 days' },
  { value: 'ninety_days', label: '90 days' },
];

function RetentionRow({ s }: { s: SettingsSnapshot }) {
  const runner = useRunner('Could not save meeting audio retention');
  return (
    <Row
      title="Keep meeting audio"
      hint="Transcripts stay until you remove them."
      tip={{ title: 'Keep meeting audio', text: 'Keeping the audio lets Dravo **rewrite the notes** later.', examples: ['30 days: 1 Oct → deleted 31 Oct'] }}
    >
      <div class="row-stack">
        <Dropdown
          label="Keep meeting audio"
          options={RETENTION}
          value={s.meetingAudioRetention}
          disabled={runner.pending}
          onChange={(retention) => void runner.runSetting('set_meeting_audio_retention', { retention }, 'Could not save meeting audio retention')}
        />
        <StatusLine text={runner.status} />
      </div>
    </Row>
  );
}

export function MeetingsSettingsPage() {
  const { value: s, error } = useStore(settingsStore);
  useScrollToTarget(!!s);
  if (!s) return error ? null : <LoadingLine />;
  const cloudNotes = s.cleanupMode === 'cloud' && s.meetingNotesUseCleanupProvider;
  return (
    <div class="page-content meetings-settings">
      <section class="row-group-block" data-target="notes">
        <SectionHead
          title="Who writes the notes"
          tip={{
            title: 'Who writes the notes',
            text: 'When a meeting ends, a model writes its summary and action items.',
            examples: ['TL;DR · Summary · Action items'],
          }}
        />
        <NotesChoice s={s} />
        {cloudNotes && (
          <div class="row-group">
            <ContextSize s={s} />
          </div>
        )}
      </section>
      <RowGroup title="Recording">
        <NameRow s={s} />
        <Row title="Record or stop a meeting" hint="Works in any app, even with the window closed." target="meeting_key">
          <ShortcutRow
            shortcut={s.meetingShortcut}
            save={(shortcut) => ({ cmd: 'set_meeting_shortcut', args: { shortcut } })}
            prefix="Could not set meeting shortcut"
          />
        </Row>
        <ReadoutRow title="Microphone and system audio" hint="Set in Devices." value="" page="settings_devices" label="Open Devices" />
      </RowGroup>
      <RowGroup title="What Dravo keeps">
        <RetentionRow s={s} />
        <Row
          title="Remember voices"
          hint="Names you confirm are kept for the next meeting."
          tip={{ title: 'Remember voices', text: 'Confirm a name once and Dravo **knows that voice** next time.', examples: ['Speaker 2 → Greta Holm'] }}
        >
          <SettingSwitch
            label="Remember voices"
            checked={s.meetingRememberVoices}
            cmd="set_meeting_remember_voices"
            argName="enabled"
            prefix="Could not save"
          />
        </Row>
      </RowGroup>
      <AssistantsGroup s={s} />
    </div>
  );
}

// The dictation settings page: keys, the cleanup mode with its providers and the user's
// own server, extra instructions, the no-sound stop, the paste keys, and readouts.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useNavigation, useScrollToTarget } from '../app/context';
import { HOLD_KEY_INFO, holdKeyChoices, PROVIDER_LABELS, shortcutCaps, withStop } from '../format';
import { includedDownloadsStore, settingsStore, useStore } from '../stores';
import type { CleanupMode, CleanupProvider, SettingsSnapshot } from '../types';
import {
  Button,
  Chevron,
  Chip,
  Dropdown,
  LoadingLine,
  RadioChoice,
  Row,
  RowGroup,
  SettingSwitch,
  ShortcutRow,
  StatusLine,
  Switch,
  useRunner,
} from '../widgets';
import { desktopKeysLines } from './desktop_keys';
import { cut } from './history_model';
import { languages, roleState, type AsrModel, type CleanupInfo } from './models_model';
import { OwnServerBlock } from './own_server_block';
import './pages.css';

const PROVIDERS: { id: CleanupProvider; key: keyof SettingsSnapshot['apiKeys']; secondary?: boolean }[] = [
  { id: 'openai', key: 'openAi' },
  { id: 'openrouter', key: 'openRouter' },
  { id: 'anthropic', key: 'anthropic', secondary: true },
];

const inactive = (label: string) => `${label} is not registered, so the key is off this session.`;

export default function DictationSettingsPage() {
  const { value: s, error } = useStore(settingsStore);
  const downloads = useStore(includedDownloadsStore).value ?? [];
  useScrollToTarget(!!s, 'center');
  if (!s) return error ? null : <LoadingLine />;
  const cleanupState = roleState(downloads, 'cleanup');
  const downloadLine =
    cleanupState?.kind === 'fetching'
      ? `Getting the cleanup model · ${cleanupState.percent == null ? '…' : `${Math.round(cleanupState.percent)}%`}`
      : cleanupState?.kind === 'waiting'
        ? 'Getting the cleanup model · …'
        : undefined;
  return (
    <div class="page-content">
      <Keys s={s} downloadLine={downloadLine} />
      <CleanupSection s={s} downloadLine={downloadLine} />
      <WhileDictating s={s} />
      <SetInSettings s={s} />
    </div>
  );
}

function Keys({ s, downloadLine }: { s: SettingsSnapshot; downloadLine?: string }) {
  const hold = useRunner('Could not update the hold-to-talk key');
  const choices = holdKeyChoices(s.holdToTalkKey);
  const holdLabel = choices.find((c) => c.value === s.holdToTalkKey)?.label;
  const md = useRunner('Could not update Markdown');
  const desktopLines = desktopKeysLines(s.desktopKeys);
  return (
    <RowGroup title="Keys">
      <Row
        title="Hold to talk"
        target="hold"
        tip={{ title: 'Hold to talk', text: HOLD_KEY_INFO.text, examples: [HOLD_KEY_INFO.example] }}
        hint="Hold to speak. Release to paste."
        hint2={s.holdToTalkKey && !s.holdToTalkBindingActive && holdLabel ? <span class="warn-line">{inactive(holdLabel)}</span> : undefined}
      >
        <div class="row-stack">
          <Dropdown
            label="Hold to talk"
            value={s.holdToTalkKey}
            options={choices.map((c) => ({ value: c.value, label: c.label, detail: c.detail }))}
            onChange={(key) => void hold.runSetting('set_hold_to_talk_key', { key })}
          />
          <StatusLine text={hold.status} />
        </div>
      </Row>
      <Row title="Press to start / stop" target="chord" hint="Press again to paste.">
        <ShortcutRow shortcut={s.dictateShortcut} save={(shortcut) => ({ cmd: 'set_dictate_shortcut', args: { shortcut } })} />
      </Row>
      {desktopLines.length > 0 && (
        <Row
          title="On this desktop"
          target="desktop"
          hint={desktopLines[0]}
          hint2={desktopLines.slice(1).map((l, i) => (
            <div key={i}>{l}</div>
          ))}
        />
      )}
      <Row
        title="Re-paste last dictation"
        target="repaste"
        hint="Paste your latest words again."
        hint2={
          s.repasteShortcut && !s.repasteBindingActive ? <span class="warn-line">{inactive(shortcutCaps(s.repasteShortcut).join(' + '))}</span> : undefined
        }
      >
        <ShortcutRow
          shortcut={s.repasteShortcut}
          save={(shortcut) => ({ cmd: 'set_repaste_shortcut', args: { shortcut } })}
          clear={{ cmd: 'set_repaste_shortcut', args: { shortcut: null } }}
        />
      </Row>
      <Row
        title="Clean to Markdown"
        target="markdown"
        tip={{ title: 'Clean to Markdown', text: 'Use this key for lists and headings.\nYour text comes out as clean **Markdown**.' }}
        hint={
          <>
            A second key that formats as you dictate.
            {downloadLine && <span class="row-hint2">{downloadLine}</span>}
          </>
        }
        hint2={
          s.markdownEnabled && !s.markdownBindingActive ? <span class="warn-line">{inactive(shortcutCaps(s.markdownShortcut).join(' + '))}</span> : undefined
        }
      >
        <ShortcutRow shortcut={s.markdownShortcut} disabled={!s.markdownEnabled} save={(shortcut) => ({ cmd: 'set_markdown_shortcut', args: { shortcut } })} />
        <div class="row-stack">
          <Switch
            label="Clean to Markdown"
            hideLabel
            checked={s.markdownEnabled}
            disabled={md.pending}
            onChange={(enabled) => void md.runSetting('set_markdown_enabled', { enabled })}
          />
          <StatusLine text={md.status} />
        </div>
      </Row>
    </RowGroup>
  );
}

const ENGINE_BLOCKED =
  "The on-device engine that runs local cleanup isn't installed, so local cleanup cannot be switched on here. About › Technical details shows its state.";

function CleanupSection({ s, downloadLine }: { s: SettingsSnapshot; downloadLine?: string }) {
  const nav = useNavigation();
  const runner = useRunner('Could not change this');
  const [info, setInfo] = useState<CleanupInfo | null>(null);
  const [pendingServer, setPendingServer] = useState(false);
  useEffect(() => {
    invoke<CleanupInfo>('get_local_cleanup_info').then(setInfo, () => setInfo(null));
  }, []);
  const shown: CleanupMode = pendingServer ? 'own_server' : s.cleanupMode;
  const choose = (mode: CleanupMode) => {
    if (mode === 'own_server' && !s.ownServer) {
      setPendingServer(true);
      return;
    }
    setPendingServer(false);
    void runner.runSetting('set_cleanup_mode', { mode });
  };
  return (
    <section class="row-group-block cleanup-section" data-target="cleanup">
      <div class="section-head">
        <div class="section-title-line">
          <h2 class="section-title">Cleanup</h2>
          <span class="section-note">Where your dictated text goes.</span>
        </div>
      </div>
      <RadioChoice<CleanupMode>
        name="cleanup-mode"
        label="Cleanup mode"
        value={shown}
        onChange={choose}
        options={[
          {
            value: 'off',
            row: 'device',
            label: 'Off',
            detail: 'No cleanup, fastest.',
            tip: { title: 'Off', text: 'Dravo still fixes numbers, dates and your vocabulary.', examples: ['twenty five percent → 25%', 'Talya → Talia'] },
          },
          {
            value: 'local',
            row: 'device',
            label: 'On this device',
            recommended: true,
            detail: 'Nothing leaves this device.',
            note: downloadLine,
            blocked: info && !info.runtimeInstalled ? ENGINE_BLOCKED : undefined,
            tip: {
              title: 'On this device',
              text: 'A model on this computer removes filler words and fixes **misheard words**.',
              examples: ['so um the build is up → The build is up.'],
            },
          },
          {
            value: 'cloud',
            row: 'remote',
            label: 'In the cloud',
            detail: 'Sent to a provider with your key.',
            tip: {
              title: 'In the cloud',
              text: 'Your dictated text goes to the provider you pick, with your own key.',
              examples: ['OpenAI · OpenRouter · Anthropic'],
            },
          },
          {
            value: 'own_server',
            row: 'remote',
            label: 'Your own server',
            detail: 'Sent to a server you run.',
            tip: { title: 'Your own server', text: 'Your dictated text goes to an OpenAI-compatible server you run.', examples: ['https://llm.home.arpa/v1'] },
          },
        ]}
      />
      <StatusLine text={runner.status} />
      {(s.meetingNotesRoute === 'cloud' || s.meetingNotesRoute === 'own_server') && (
        <p class="muted">
          Meeting notes use this provider too.{' '}
          <button type="button" class="btn btn-readout-link" onClick={() => nav.navigate('meetings_settings', { returnTo: nav.page })}>
            Meetings › Settings ›
          </button>
        </p>
      )}
      {shown === 'cloud' && <CloudBlock s={s} />}
      {shown === 'own_server' && <OwnServerBlock s={s} onSaved={() => setPendingServer(false)} />}
      {shown !== 'off' && (
        <div class="row-group">
          <ExtraInstructions prompt={s.cleanupCustomPrompt ?? ''} />
        </div>
      )}
    </section>
  );
}

function CloudBlock({ s }: { s: SettingsSnapshot }) {
  const [more, setMore] = useState(false);
  const [editing, setEditing] = useState(false);
  const primaryLabel = PROVIDER_LABELS[s.cleanupPrimaryProvider] ?? 'your cloud provider';
  const primarySecondary = PROVIDERS.find((p) => p.id === s.cleanupPrimaryProvider)?.secondary;
  const shown = PROVIDERS.filter((p) => !p.secondary || more || primarySecondary);
  return (
    <RowGroup title="Cloud provider" note="Keys stay in your system keychain.">
      <Row
        title="Primary"
        hint={
          <>
            {primaryLabel} · <span class="mono">{s.cleanupPrimaryModel}</span>
          </>
        }
      >
        {!editing && <Button onClick={() => setEditing(true)}>Change</Button>}
      </Row>
      {editing && <PrimaryEditor s={s} onClose={() => setEditing(false)} />}
      {shown.map((p) => (
        <ProviderKeyRow key={p.id} id={p.id} set={s.apiKeys[p.key]} primary={p.id === s.cleanupPrimaryProvider} />
      ))}
      {!primarySecondary && (
        <div class="row">
          <button type="button" class="btn btn-readout-link" aria-expanded={more} onClick={() => setMore(!more)}>
            {more ? 'Hide other providers' : 'More providers'}
            <Chevron open={more} down />
          </button>
        </div>
      )}
    </RowGroup>
  );
}

function PrimaryEditor({ s, onClose }: { s: SettingsSnapshot; onClose: () => void }) {
  const runner = useRunner('Could not save');
  const [provider, setProvider] = useState<CleanupProvider>(s.cleanupPrimaryProvider);
  const [model, setModel] = useState(s.cleanupPrimaryModel);
  const changed = provider !== s.cleanupPrimaryProvider || model !== s.cleanupPrimaryModel;
  const save = async () => {
    if (model.trim() === '') return runner.setStatus('Model must not be empty');
    if (await runner.runSetting('set_cleanup_primary', { provider, model: model.trim() })) onClose();
  };
  return (
    <div class="row" onKeyDown={(e) => e.key === 'Escape' && (e.preventDefault(), onClose())}>
      <div class="inline-actions">
        <Dropdown label="Provider" value={provider} options={PROVIDERS.map((p) => ({ value: p.id, label: PROVIDER_LABELS[p.id] }))} onChange={setProvider} />
        <label class="field">
          <span class="field-label">Model</span>
          <input
            class="text-input wide"
            type="text"
            value={model}
            onInput={(e) => setModel((e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === 'Enter' && changed && void save()}
          />
        </label>
        <Button kind="primary" disabled={!changed || runner.pending} onClick={() => void save()}>
          Save
        </Button>
        <Button kind="ghost" onClick={onClose}>
          Cancel
        </Button>
      </div>
      <StatusLine text={runner.status} />
    </div>
  );
}

/** A provider's key: typed only into this field, cleared on success and when the row goes. */
function ProviderKeyRow({ id, set, primary }: { id: CleanupProvider; set: boolean | null; primary: boolean }) {
  const name = PROVIDER_LABELS[id];
  const runner = useRunner();
  const [changing, setChanging] = useState(false);
  const [key, setKey] = useState('');
  const showField = !set || changing;
  const save = async () => {
    if (key.trim() === '') return;
    if (await runner.runSetting('set_api_key', { provider: id, key: key.trim() }, 'Could not save key')) {
      setKey('');
      setChanging(false);
    }
  };
  const cancel = () => {
    setKey('');
    setChanging(false);
  };
  return (
    <Row
      title={
        <>
          {name}
          <Chip tone={set ? 'ok' : 'warn'} small>
            {set === null ? 'Keychain unavailable' : set ? 'Key set' : 'Key not set'}
          </Chip>
          {primary && (
            <Chip tone="neutral" small>
              Primary
            </Chip>
          )}
        </>
      }
    >
      <div class="row-stack">
        <div class="inline-actions">
          {showField ? (
            <>
              <input
                class="text-input"
                type="password"
                autocomplete="off"
                aria-label={`${name} API key`}
                placeholder="API key"
                value={key}
                onInput={(e) => setKey((e.currentTarget as HTMLInputElement).value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void save();
                  else if (e.key === 'Escape' && changing) cancel();
                }}
              />
              <Button disabled={key.trim() === '' || runner.pending} onClick={() => void save()}>
                Set
              </Button>
              {changing && (
                <Button kind="ghost" onClick={cancel}>
                  Cancel
                </Button>
              )}
            </>
          ) : (
            <>
              <Button aria-label={`Change ${name} key`} onClick={() => setChanging(true)}>
                Change
              </Button>
              <Button
                kind="ghost"
                aria-label={`Clear ${name} key`}
                disabled={runner.pending}
                onClick={() => void runner.runSetting('clear_api_key', { provider: id }, 'Could not clear key')}
              >
                Clear
              </Button>
            </>
          )}
        </div>
        <StatusLine text={runner.status} />
      </div>
    </Row>
  );
}

function ExtraInstructions({ prompt }: { prompt: string }) {
  const runner = useRunner('Could not save');
  const [editing, setEditing] = useState<string>();
  const lines = prompt.split('\n');
  const hint = prompt === '' ? 'Added to the cleanup prompt.' : lines.length > 1 ? `${lines[0].slice(0, 80)}…` : cut(lines[0], 80);
  return (
    <Row
      title="Extra instructions"
      tip={{ title: 'Extra instructions', text: 'Added to the cleanup prompt for every dictation.', examples: ['Use British spelling.'] }}
      hint={editing === undefined ? hint : undefined}
    >
      {editing === undefined ? (
        <Button onClick={() => setEditing(prompt)}>Edit</Button>
      ) : (
        <div class="row-stack">
          <textarea
            class="text-area"
            rows={3}
            aria-label="Extra instructions"
            value={editing}
            onInput={(e) => setEditing((e.currentTarget as HTMLTextAreaElement).value)}
          />
          <div class="inline-actions">
            <Button kind="ghost" onClick={() => setEditing(undefined)}>
              Cancel
            </Button>
            <Button
              kind="primary"
              disabled={editing === prompt || runner.pending}
              onClick={async () => {
                if (await runner.runSetting('set_cleanup_custom_prompt', { prompt: editing })) setEditing(undefined);
              }}
            >
              Save
            </Button>
          </div>
          <StatusLine text={runner.status} />
        </div>
      )}
    </Row>
  );
}

function WhileDictating({ s }: { s: SettingsSnapshot }) {
  const paste = useRunner('Could not update paste behaviour');
  return (
    <RowGroup title="While dictating">
      <Row title="Stop when there's no sound" hint="Dravo warns you, then stops and delivers your text.">
        <SettingSwitch
          label="Stop when there's no sound"
          checked={s.vadAutoStopEnabled}
          cmd="set_vad_auto_stop_enabled"
          argName="enabled"
          prefix="Could not update"
        />
      </Row>
      <Row title="Paste behaviour" hint="The keys Dravo uses to deliver text.">
        <div class="row-stack">
          <Dropdown
            label="Paste behaviour"
            value={s.pasteCombo}
            options={[
              { value: 'standard' as const, label: 'Standard (Ctrl+V)' },
              { value: 'terminal_ctrl_shift_v' as const, label: 'Terminal (Ctrl+Shift+V)' },
            ]}
            onChange={(combo) => void paste.runSetting('set_paste_combo', { combo })}
          />
          <StatusLine text={paste.status} />
        </div>
      </Row>
    </RowGroup>
  );
}

/** The part of a device listing the readout needs. */
interface InputListing {
  rows: { key: string; name: string; inUse: boolean }[];
  systemDefaultNow: string | null;
}

function SetInSettings({ s }: { s: SettingsSnapshot }) {
  const nav = useNavigation();
  const [models, setModels] = useState<AsrModel[]>();
  const [mic, setMic] = useState<string>();
  useEffect(() => {
    invoke<AsrModel[]>('list_asr_models').then(setModels, () => {});
    invoke<InputListing>('list_input_devices').then(
      (l) => {
        const row = l.rows.find((r) => r.inUse);
        setMic(row?.key === 'system_default' ? (l.systemDefaultNow ?? row.name) : row?.name);
      },
      () => {},
    );
  }, []);
  const model = models?.find((m) => m.id === s.asrModel);
  return (
    <RowGroup title="Set in Settings">
      <Row title="Microphone">
        <span class="readout">{mic ?? '—'}</span>
        <button
          type="button"
          class="btn btn-readout-link"
          aria-label="Change the microphone in Devices"
          onClick={() => nav.navigate('settings_devices', { returnTo: nav.page })}
        >
          Devices ›
        </button>
      </Row>
      <Row title="Speech model">
        <span class="readout">{model ? withStop(`${model.displayName}, ${languages(model)[0] ?? ''}`) : '—'}</span>
        <button
          type="button"
          class="btn btn-readout-link"
          aria-label="Change the speech model in Models"
          onClick={() => nav.navigate('settings_models', { target: 'speech', returnTo: nav.page })}
        >
          Models ›
        </button>
      </Row>
    </RowGroup>
  );
}

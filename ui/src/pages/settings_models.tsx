// The Models page: the dictation model, the on-device cleanup sizes, the meeting notes
// model and how soon the dictation model is unloaded when idle.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke, subscribe } from '../bridge';
import { useNavigation } from '../app/context';
import { modelSize, PROVIDER_LABELS } from '../format';
import { useNotesStatus } from '../meetings/notes_status';
import type { PageId } from '../nav';
import { includedDownloadsStore, settingsStore, useStore } from '../stores';
import type { IncludedDownload, LocalModelDownloadProgress, SettingsSnapshot } from '../types';
import { Button, Chip, Dropdown, LoadingLine, Row, useRunner, type TipContent } from '../widgets';
import {
  changeKey,
  downloadCause,
  engineLine,
  entryState,
  IDLE_OPTIONS,
  idleOption,
  languages,
  replacingLine,
  roleState,
  shownModelBytes,
  SIZE_LABELS,
  stateLine,
  type AsrModel,
  type CleanupInfo,
  type CleanupSize,
  type DownloadState,
} from './models_model';
import { notOfferedSentence, STILL_TRANSCRIBED } from '../status_words';
import './pages.css';

export default function SettingsModelsPage() {
  const { value: settings, error } = useStore(settingsStore);
  const downloads = useStore(includedDownloadsStore).value ?? [];
  const nav = useNavigation();
  const key = changeKey(downloads);
  useEffect(() => {
    if (!settings || !nav.target) return;
    const el = document.querySelector<HTMLElement>(`[data-block="${nav.target}"]`);
    el?.scrollIntoView?.({ block: 'start' });
  }, [!!settings, nav.target]);
  if (!settings) return error ? null : <LoadingLine />;
  return (
    <div class="page-content">
      <p class="lead">Dravo downloads these by itself and keeps them on this device.</p>
      <Block id="speech" title="Dictation" user="Dictation" page="dictation_settings">
        <DictationModelRow settings={settings} downloads={downloads} changeKey={key} />
      </Block>
      <Block id="cleanup" title="Cleanup on this device" user="Cleanup" page="dictation_settings" target="cleanup">
        <CleanupRows downloads={downloads} changeKey={key} />
      </Block>
      <Block id="meetings" title="Meeting notes" user="Meetings" page="meetings_settings">
        <NotesRow settings={settings} downloads={downloads} />
      </Block>
      <section class="row-group-block">
        <div class="section-head">
          <h2 class="section-title">Memory</h2>
        </div>
        <div class="row-group">
          <IdleRow minutes={settings.asrIdleUnloadMinutes} />
        </div>
      </section>
    </div>
  );
}

function Block({
  id,
  title,
  user,
  page,
  target,
  children,
}: {
  id: string;
  title: string;
  user: string;
  page: PageId;
  target?: string;
  children: ComponentChildren;
}) {
  const nav = useNavigation();
  return (
    <section class="row-group-block" data-block={id}>
      <div class="section-head">
        <h2 class="section-title">{title}</h2>
        <button type="button" class="btn btn-readout-link" onClick={() => nav.navigate(page, { target, returnTo: nav.page })}>
          Used by <strong>{user}</strong> ›
        </button>
      </div>
      <div class="row-group">{children}</div>
    </section>
  );
}

function StateHint({ state, text }: { state: DownloadState; text?: string }) {
  const warn = state.kind === 'failed' || state.kind === 'needsSpace';
  return (
    <>
      <span class={warn ? 'warn-line' : undefined}>{text ?? stateLine(state)}</span>
      {state.kind === 'fetching' && (
        <div class="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={state.percent ?? undefined}>
          <span style={{ width: `${state.percent ?? 0}%` }} />
        </div>
      )}
    </>
  );
}

function StateAction({ state }: { state: DownloadState | undefined }) {
  if (state?.kind === 'failed')
    return (
      <Button small onClick={() => void invoke('start_included_downloads').catch(() => {})}>
        Try again
      </Button>
    );
  if (state?.kind === 'needsSpace')
    return (
      <Button small onClick={() => void invoke('open_system_pane', { pane: 'storage' }).catch(() => {})}>
        Open Storage Settings
      </Button>
    );
  return null;
}

function withFailure(tip: TipContent, state: DownloadState | undefined): TipContent {
  return state?.kind === 'failed' ? { ...tip, text: `Couldn't download: ${downloadCause(state.error)}\n${tip.text}` } : tip;
}

function ErrorRow({ text }: { text: string }) {
  return (
    <div class="row">
      <p class="error-line" role="alert">
        {text}
      </p>
    </div>
  );
}

function DictationModelRow({ settings, downloads, changeKey: key }: { settings: SettingsSnapshot; downloads: IncludedDownload[]; changeKey: string }) {
  const [list, setList] = useState<AsrModel[]>();
  const [listError, setListError] = useState<string>();
  const [chosen, setChosen] = useState<{ id: string; list: AsrModel[] }>();
  const runner = useRunner('Could not switch model');
  // The list carries whether each model's engine is loading or loaded: read again when it changes.
  const [engineChanges, setEngineChanges] = useState(0);
  useEffect(() => subscribe('dictation-engine-changed', () => setEngineChanges((n) => n + 1)), []);
  const reads = useRef(0);
  useEffect(() => {
    const read = ++reads.current; // only the latest read counts
    invoke<AsrModel[]>('list_asr_models').then(
      (l) => read === reads.current && (setList(l), setListError(undefined)),
      (e) => read === reads.current && setListError(`Could not load model list: ${errorText(e)}`),
    );
  }, [key, engineChanges]);
  const title = 'Dictation model';
  if (!list) return listError ? <ErrorRow text={listError} /> : <Row title={title} hint="Loading models…" />;
  const shownId = (chosen && chosen.list === list ? chosen.id : undefined) ?? list.find((m) => m.wanted)?.id ?? settings.asrModel ?? '';
  const shown = list.find((m) => m.id === shownId);
  const dictation = downloads.find((e) => e.role === 'dictation');
  const speech = downloads.find((e) => e.role === 'meeting_speech');
  const p = roleState(downloads, 'dictation', shownId);
  const v = speech && speech.mirrors === null ? entryState(speech) : undefined;
  const inForce = list.find((m) => m.id === settings.asrModel)?.displayName;
  let hint: ComponentChildren = shown ? [engineLine(shown), ...languages(shown)].filter(Boolean).join(' · ') : undefined;
  if (p) {
    const replacing = dictation?.replacing && (p.kind === 'waiting' || p.kind === 'fetching');
    hint = <StateHint state={p} text={replacing ? replacingLine(p, shown?.displayName, inForce) : undefined} />;
  }
  const hint2 =
    v && speech?.label ? (
      <>
        {`${speech.label}, for meetings: `}
        <StateHint state={v} /> <StateAction state={v} />
      </>
    ) : undefined;
  const tipText = `Takes effect on your next dictation.${speech?.label ? `\nMeetings always use **${speech.label}**.` : ''}`;
  // The meeting model's action stays on its own line; the size is the shown model's.
  const failing = p?.kind === 'failed' || p?.kind === 'needsSpace' ? p : undefined;
  const size = shownModelBytes(dictation, shown);
  return (
    <>
      <Row
        title={title}
        tip={withFailure(
          { title, text: tipText },
          [p, v].find((s) => s?.kind === 'failed'),
        )}
        hint={hint}
        hint2={hint2}
      >
        <StateAction state={failing} />
        {size ? <span class="readout">{modelSize(size)}</span> : null}
        <Dropdown
          label="Dictation model"
          value={shownId}
          options={list.map((m) => ({
            value: m.id,
            label: `${m.displayName}${m.recommended ? ' · recommended' : ''}`,
            hint: m.sizeBytes != null ? modelSize(m.sizeBytes) : undefined,
            detail: languages(m).join(' · '),
          }))}
          onChange={(id) => {
            runner.setStatus(null);
            void runner.runSetting('set_asr_model', { modelId: id }).then((r) => r && setChosen({ id, list }));
          }}
        />
      </Row>
      {runner.status && <ErrorRow text={runner.status} />}
    </>
  );
}

const ENGINE_MISSING =
  "The on-device engine that runs local cleanup isn't installed, so nothing is tidying your dictations right now. You still get every word, with formatting and your vocabulary applied as always.";

function CleanupRows({ downloads, changeKey: key }: { downloads: IncludedDownload[]; changeKey: string }) {
  const [list, setList] = useState<CleanupSize[]>();
  const [loadError, setLoadError] = useState<string>();
  const [info, setInfo] = useState<CleanupInfo | null>(null);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<{ modelId: string; downloaded: number; total: number }>();
  const [failure, setFailure] = useState<{ modelId: string; error: string }>();
  const [status, setStatus] = useState<{ size: string | null; text: string }>();
  const [confirm, setConfirm] = useState<string>();
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  const reread = () => {
    invoke<CleanupSize[]>('list_local_cleanup_models').then(
      (l) => live.current && (setList(l), setLoadError(undefined)),
      (e) => live.current && setLoadError(errorText(e)),
    );
    invoke<CleanupInfo>('get_local_cleanup_info').then(
      (i) => live.current && setInfo(i),
      () => live.current && setInfo(null),
    );
  };
  useEffect(reread, [key]);
  useEffect(() => subscribe('settings-changed', reread), []);

  const switchTo = async (s: CleanupSize) => {
    setBusy(true);
    setStatus(undefined);
    try {
      settingsStore.push(await invoke<SettingsSnapshot>('set_local_cleanup_size', { size: s.size }));
      reread();
    } catch (e) {
      setStatus({ size: s.size, text: `Could not switch to this size: ${errorText(e)}` });
    } finally {
      setBusy(false);
    }
  };
  const download = async (s: CleanupSize) => {
    setFailure(undefined);
    setStatus(undefined);
    setBusy(true);
    setProgress({ modelId: s.modelId, downloaded: 0, total: s.downloadBytes });
    const stop = subscribe('local-model-download-progress', (p) => {
      const e = p as LocalModelDownloadProgress;
      if (e.modelId === s.modelId) setProgress({ modelId: e.modelId, downloaded: e.downloadedBytes, total: e.totalBytes });
    });
    let ok = false;
    try {
      await invoke('download_local_model', { modelId: s.modelId });
      ok = true;
    } catch (e) {
      setFailure({ modelId: s.modelId, error: errorText(e) });
    } finally {
      stop();
      setProgress(undefined);
      setBusy(false);
    }
    reread();
    if (ok) await switchTo(s);
  };
  const remove = async (s: CleanupSize) => {
    setConfirm(undefined);
    setStatus(undefined);
    try {
      await invoke('uninstall_local_model', { modelId: s.modelId });
    } catch (e) {
      setStatus({ size: s.size, text: errorText(e) });
    }
    reread();
  };

  const title = 'Cleanup model';
  const tip = (state?: DownloadState): TipContent =>
    withFailure(
      {
        title,
        text: 'A model on this computer removes filler words and fixes **misheard words**.\nThe Markdown key uses it too.',
        examples: ['so um the build is up → The build is up.'],
      },
      state,
    );
  if (loadError) return <ErrorRow text={`Could not read the on-device models: ${loadError}`} />;
  const defaultHint = 'Used by Cleanup and the Markdown key.';
  if (!list) return <Row title={title} hint={defaultHint} tip={tip()} />;
  const engineLine = info && !info.runtimeInstalled ? <ErrorRow text={ENGINE_MISSING} /> : null;
  const choice = list.length > 1;
  const current = progress ? list.find((s) => s.modelId === progress.modelId) : list.find((s) => s.modelId === info?.modelId);
  const stateId = choice ? current?.modelId : info?.modelId;
  const state = stateId ? roleState(downloads, 'cleanup', stateId) : undefined;
  let hint: ComponentChildren = defaultHint;
  if (progress) {
    const pct = progress.total > 0 ? Math.round((progress.downloaded / progress.total) * 100) : null;
    hint = <StateHint state={{ kind: 'fetching', percent: pct }} />;
  } else if (failure) hint = <span class="warn-line">Download stopped. It resumes where it left off.</span>;
  else if (state) hint = <StateHint state={state} />;
  if (!choice) {
    return (
      <>
        <Row title={title} hint={hint} tip={tip(state)}>
          {state?.kind === 'failed' || state?.kind === 'needsSpace' ? (
            <StateAction state={state} />
          ) : (
            // "Included" only once the model is here: a download to come says so in the hint.
            !progress &&
            !state &&
            (info?.installed || downloads.some((d) => d.role === 'cleanup' && d.modelId === stateId && d.fetch.state === 'ready')) && (
              <Chip tone="ok">Included</Chip>
            )
          )}
        </Row>
        {engineLine}
      </>
    );
  }
  const failedSize = failure && list.find((s) => s.modelId === failure.modelId);
  const removable = list.filter((s) => s.installed && !s.included);
  return (
    <>
      <Row title={title} hint={hint} tip={tip(state)}>
        {failedSize ? (
          <Button small disabled={busy} onClick={() => void download(failedSize)}>
            Resume
          </Button>
        ) : (
          <StateAction state={state} />
        )}
        <Dropdown
          label="Cleanup model"
          value={current?.size}
          disabled={!current}
          options={list.map((s) => ({
            value: s.size,
            label: `${SIZE_LABELS[s.size].label}${s.recommended ? ' · recommended' : ''}`,
            hint: modelSize(s.downloadBytes),
            detail: SIZE_LABELS[s.size].line,
            disabled: busy && s !== current,
          }))}
          onChange={(size) => {
            const s = list.find((x) => x.size === size);
            if (!s) return;
            void (!s.installed && !s.included ? download(s) : switchTo(s));
          }}
        />
      </Row>
      {engineLine}
      {status && !removable.some((s) => s.size === status.size) && <ErrorRow text={status.text} />}
      {removable.map((s) => {
        const label = SIZE_LABELS[s.size].label;
        return (
          <div key={s.size}>
            <Row title={label} hint={`${modelSize(s.downloadBytes)} on this device`}>
              {confirm === s.size ? (
                <>
                  <span class="readout">{`Remove ${label}?`}</span>
                  <Button small kind="danger" onClick={() => void remove(s)}>
                    Yes, remove
                  </Button>
                  <Button small kind="ghost" onClick={() => setConfirm(undefined)}>
                    Cancel
                  </Button>
                </>
              ) : (
                <Button small aria-label={`Remove ${label}`} disabled={busy} onClick={() => setConfirm(s.size)}>
                  Remove
                </Button>
              )}
            </Row>
            {status?.size === s.size && <ErrorRow text={status.text} />}
          </div>
        );
      })}
    </>
  );
}

function NotesRow({ settings, downloads }: { settings: SettingsSnapshot; downloads: IncludedDownload[] }) {
  const nav = useNavigation();
  const status = useNotesStatus();
  const title = 'Meeting notes model';
  const base = 'Summarises the meeting and lists the action items.';
  const errorRow = status.error ? <ErrorRow text={status.error} /> : null;
  const c = status.value?.capability;
  if (!c) return errorRow;
  if (c.kind === 'remoteReady' || c.kind === 'remoteUnavailable') {
    const server =
      c.kind === 'remoteReady'
        ? (c as { destination: { kind: string } }).destination.kind === 'ownServer'
        : (c as { reason: string }).reason === 'own_server_context_unknown';
    const provider = c.kind === 'remoteReady' && !server ? (c as { destination: { provider: string } }).destination.provider : settings.cleanupPrimaryProvider;
    const providerLabel = PROVIDER_LABELS[provider] ?? 'your cloud provider';
    const name = server ? 'your server' : providerLabel;
    const model = server ? settings.ownServer?.model : settings.cleanupPrimaryModel;
    const cap = name.charAt(0).toUpperCase() + name.slice(1);
    const hint2 =
      c.kind === 'remoteReady' ? (
        'Chosen in Meetings › Settings'
      ) : (
        <span class="warn-line">{server ? 'Add the server’s context size to use it for meetings.' : `Add your ${providerLabel} key first.`}</span>
      );
    return (
      <>
        <Row title={title} tip={{ title, text: base }} hint={model ? `${cap} · ${model}` : cap} hint2={hint2}>
          <button type="button" class="btn btn-readout-link" onClick={() => nav.navigate('meetings_settings', { returnTo: nav.page })}>
            Change ›
          </button>
        </Row>
        {errorRow}
      </>
    );
  }
  const bytes = (c as { bytes?: number }).bytes;
  const inert = c.kind === 'memoryTooLow' || (c.kind !== 'ready' && bytes === 0);
  const inertLine = notOfferedSentence('meeting_notes', c.kind === 'memoryTooLow' ? 'not_enough_memory' : undefined);
  const arriving = !inert && c.kind !== 'ready';
  const state: DownloadState | undefined = arriving ? (roleState(downloads, 'meeting_notes', status.value!.modelId) ?? { kind: 'waiting' }) : undefined;
  const entryBytes = downloads.find((e) => e.role === 'meeting_notes')?.bytes;
  const size = inert ? undefined : arriving ? bytes : entryBytes || undefined;
  const text = `${base}\n${inert ? STILL_TRANSCRIBED : 'Runs on this device when Dravo is idle.'}`;
  return (
    <>
      <Row
        title={title}
        disabled={inert}
        tip={withFailure({ title, text }, state)}
        hint={state ? <StateHint state={state} /> : inert ? inertLine : 'Notes need about 4.5 GB of free memory when a meeting ends.'}
      >
        <StateAction state={state} />
        {size ? <span class="readout">{modelSize(size)}</span> : null}
        {c.kind === 'ready' && <Chip tone="neutral">Downloaded</Chip>}
        {inert && <Chip tone="neutral">Not offered</Chip>}
      </Row>
      {errorRow}
    </>
  );
}

function IdleRow({ minutes }: { minutes: number }) {
  const runner = useRunner('Could not save');
  return (
    <>
      <Row
        title="Free memory when idle"
        hint="Reloads when you next dictate."
        tip={{ title: 'Free memory when idle', text: 'Dravo unloads the dictation model after this long unused, and your next dictation loads it again.' }}
      >
        <Dropdown
          label="Free memory when idle"
          value={idleOption(minutes)}
          options={IDLE_OPTIONS.map((o) => ({ value: o.minutes, label: o.label }))}
          onChange={(m) => void runner.runSetting('set_asr_idle_unload_minutes', { minutes: m })}
        />
      </Row>
      {runner.status && <ErrorRow text={runner.status} />}
    </>
  );
}

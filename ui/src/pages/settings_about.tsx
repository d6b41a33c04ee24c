// The About page: version and updates, how to use, support reports and technical details.
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { useShell } from '../app/context';
import { includedDownloadsStore, releaseNotesStore, settingsStore, updaterStore, useStore } from '../stores';
import { Button, ExternalLink, Icon, Row, RowGroup, SUPPORT_MAIL, Switch } from '../widgets';
import { install, installLine, useInstallProgress } from '../sheets/install';
import { usePolledSnapshot } from './dictation_history';
import type { AsrModel, CleanupInfo } from './models_model';
import type { IncludedDownload } from '../types';
import { asSentence } from '../format';
import './pages.css';

/** The support address of "Get help". */

interface AppInfo {
  version: string;
  gitSha: string;
  buildTimestamp: string;
}

const BACKENDS: Record<string, string> = { cpu: 'CPU', vulkan: 'Vulkan', metal: 'Metal', cuda: 'CUDA', rocm: 'ROCm' };

/** Where clean-up runs; the model counts as present when the download list has it ready, as Models shows it. */
export function cleanupRunsOn(info: CleanupInfo | null | undefined, downloads: IncludedDownload[] = []): string | undefined {
  if (!info) return undefined;
  if (!info.runtimeInstalled) return 'Runtime not installed';
  const ready = downloads.some((d) => d.role === 'cleanup' && !d.mirrors && d.fetch.state === 'ready');
  if (!info.installed && !ready) return 'Model not downloaded';
  const b = info.backend;
  return b?.isGpu ? `GPU (${BACKENDS[b.id] ?? b.id})` : 'CPU';
}

function useOnce<T>(cmd: string): T | null | undefined {
  const [v, setV] = useState<T | null>();
  useEffect(() => {
    invoke<T>(cmd).then(setV, () => setV(null));
  }, []);
  return v;
}

function Export({ label, run }: { label: string; run: () => Promise<string> }) {
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState<{ text: string; error?: boolean }>();
  return (
    <div class="row-stack">
      <Button
        disabled={busy}
        aria-label={label}
        onClick={async () => {
          setBusy(true);
          setLine(undefined);
          try {
            setLine({ text: `Saved to: ${await run()}` });
          } catch (e) {
            setLine({ text: `Export failed: ${errorText(e)}`, error: true });
          } finally {
            setBusy(false);
          }
        }}
      >
        {busy ? 'Exporting…' : 'Export…'}
      </Button>
      {line && <p class={line.error ? 'error-line' : 'muted'}>{line.text}</p>}
    </div>
  );
}

export default function SettingsAboutPage() {
  const shell = useShell();
  const snap = usePolledSnapshot(true);
  const settings = useStore(settingsStore).value;
  const downloads = useStore(includedDownloadsStore).value ?? [];
  const updater = useStore(updaterStore).value;
  const app = useOnce<AppInfo>('get_app_info');
  const cleanup = useOnce<CleanupInfo>('get_local_cleanup_info');
  const models = useOnce<AsrModel[]>('list_asr_models');
  const [checking, setChecking] = useState(false);
  const [includeText, setIncludeText] = useState(false);
  const [details, setDetails] = useState(false);
  const check = async () => {
    setChecking(true);
    try {
      await invoke('check_for_updates');
    } catch {
      // The updater store carries the check's error.
    } finally {
      setChecking(false);
    }
  };
  const lastCheck = updater?.lastCheckUnixSecs ? new Date(updater.lastCheckUnixSecs * 1000) : undefined;
  const available = updater?.availableLabel;
  const installing = useInstallProgress();
  const notes = updater?.availableNotes as { headline?: unknown } | null | undefined;
  const headline = typeof notes?.headline === 'string' ? notes.headline : undefined;
  const release = useStore(releaseNotesStore).value as { notes?: unknown; label?: string | null; seen?: boolean } | null | undefined;
  // The running version's highlights, offered while no newer version is waiting.
  const runningNotes = !available && release?.notes && release.label ? { label: release.label, seen: !!release.seen } : undefined;
  const speech = models?.find((m) => m.id === settings?.asrModel)?.displayName;
  const d = snap.value;
  return (
    <div class="page-content">
      <div class="card about-card">
        <p class="wordmark">
          dravo<span class="dot">.</span>
        </p>
        <p class="lead">{`Dravo ${app?.version ?? '…'}`}</p>
        {updater?.checksForUpdates === false ? (
          // A build without an update address never asks: nothing to check, nothing failed.
          <p class="muted">This build does not check for updates.</p>
        ) : (
          <>
            <p class="muted">
              {lastCheck ? `Last checked ${lastCheck.toLocaleString('en-GB', { dateStyle: 'medium', timeStyle: 'short' })}.` : 'Not checked yet.'}
            </p>
            <div class="inline-actions">
              <Button disabled={checking} onClick={() => void check()}>
                Check for updates
              </Button>
              {checking ? (
                <span class="muted">Checking…</span>
              ) : updater?.lastCheckError ? (
                // Any failed check says so, a background one too, with what went wrong.
                <span class="error-line">{`Couldn't reach the update service. Try again later. ${asSentence(updater.lastCheckError)}`}</span>
              ) : !available && lastCheck ? (
                <span class="muted">You're up to date.</span>
              ) : null}
            </div>
          </>
        )}
        {available && (
          <div class="about-update">
            <p class="about-update-head">
              <Icon name="update" size={16} />
              <strong>{`Dravo ${available} is ready.`}</strong>
            </p>
            {headline && <p class="muted">{headline}</p>}
            <div class="inline-actions">
              <Button small onClick={() => shell.openSheet('whats_new')}>
                What's new
              </Button>
              {!updater?.platformSupportsInstall ? (
                <ExternalLink href={updater!.releasePageUrl} class="btn btn-secondary btn-small">
                  Open download page
                </ExternalLink>
              ) : updater.installWaits ? (
                <span class="muted">{updater.installWaits}</span>
              ) : (
                <Button small kind="primary" disabled={installing?.kind === 'installing'} onClick={() => void install()}>
                  Install and restart
                </Button>
              )}
            </div>
            {installLine(installing) && <p class={installing?.kind === 'failed' ? 'error-line' : 'muted'}>{installLine(installing)}</p>}
          </div>
        )}
      </div>
      <RowGroup>
        {runningNotes && (
          <Row
            title={
              <>
                {`What's new in ${runningNotes.label}`}
                {!runningNotes.seen && <span class="new-dot" role="img" aria-label="New" />}
              </>
            }
            hint="Highlights from this release."
          >
            <Button aria-label={`Open What's new in ${runningNotes.label}`} onClick={() => shell.openSheet('whats_new')}>
              Open
            </Button>
          </Row>
        )}
        <Row title="How to use Dravo" hint="The keys, your words and meetings, on one page.">
          <Button aria-label="Open How to use Dravo" onClick={() => shell.openSheet('how_to_use')}>
            Open
          </Button>
        </Row>
        <Row title="Open-source licences" hint="The software and models Dravo is built on.">
          <button type="button" class="btn btn-readout-link" aria-label="View open-source licences" onClick={() => shell.openSheet('licences')}>
            View ›
          </button>
        </Row>
      </RowGroup>
      <RowGroup title="Support">
        <Row title="Support report" hint="App diagnostics and settings.">
          <Export label="Export support report" run={() => invoke<string>('export_debug_bundle')} />
        </Row>
        <Row title="Recent dictation report" hint="Last 10 dictations.">
          <span class="readout">Include dictation text</span>
          <Switch label="Include dictation text in the recent dictation report" hideLabel checked={includeText} onChange={setIncludeText} />
          <Export label="Export recent dictation report" run={() => invoke<string>('export_repro_bundle', { includeContent: includeText })} />
        </Row>
        <Row title="Technical details" hint="GPU, CPU, speech model, build and both prompts.">
          <Button aria-expanded={details} onClick={() => setDetails(!details)}>
            {details ? 'Hide' : 'Show'}
          </Button>
        </Row>
        {details && (
          <div class="row">
            <div class="row-text">
              {snap.error && <p class="error-line">{`Could not load diagnostics: ${snap.error}`}</p>}
              <dl class="tech-list">
                <dt>GPU</dt>
                <dd>{d?.machineGpu || 'Not detected'}</dd>
                {d?.machineCpu && (
                  <>
                    <dt>CPU</dt>
                    <dd>{d.machineCpu}</dd>
                  </>
                )}
                <dt>Text cleanup runs on</dt>
                <dd>{cleanupRunsOn(cleanup, downloads) ?? '—'}</dd>
                <dt>Speech model</dt>
                <dd>{speech ?? settings?.asrModel ?? '—'}</dd>
                <dt>Stalled stages</dt>
                <dd>{d?.orphanedStageThreads ?? '—'}</dd>
                <dt>Build</dt>
                <dd>{app ? `${app.gitSha} (${app.buildTimestamp})` : '—'}</dd>
              </dl>
              <PromptPreview
                cmd="get_prompt_preview"
                title="Dictation prompt"
                hint="What cleanup runs, with your instructions from Dictation › Settings and your terms from Words."
                deps={[settings?.cleanupCustomPrompt, settings?.cleanupVocabulary.join('\n')]}
                transcriptRows={2}
              />
              <PromptPreview
                cmd="get_meeting_prompt_preview"
                title="Meeting prompt"
                hint="What runs after a meeting stops, shown over a sample."
                deps={[]}
                transcriptRows={5}
              />
            </div>
          </div>
        )}
      </RowGroup>
      <p class="foot-line">
        Review reports before sharing. <ExternalLink href={SUPPORT_MAIL}>Get help</ExternalLink>
      </p>
    </div>
  );
}

interface Preview {
  promptVersion: string | number;
  system: string;
  user: string;
  transcriptIsSample?: boolean;
}

function PromptPreview({ cmd, title, hint, deps, transcriptRows }: { cmd: string; title: string; hint: string; deps: unknown[]; transcriptRows: number }) {
  const [p, setP] = useState<Preview>();
  const [error, setError] = useState<string>();
  useEffect(() => {
    invoke<Preview>(cmd).then(
      (v) => (setP(v), setError(undefined)),
      (e) => setError(`Could not load preview: ${errorText(e)}`),
    );
  }, deps);
  return (
    <div class="prompt-preview">
      <h3 class="block-title">{title}</h3>
      <p class="muted">{hint}</p>
      {error && <p class="error-line">{error}</p>}
      {p && (
        <>
          <p class="muted">{`Version ${p.promptVersion}`}</p>
          <label class="field">
            <span class="field-label">System prompt</span>
            <textarea class="text-area mono" rows={10} readOnly value={p.system} />
          </label>
          <label class="field">
            <span class="field-label">{p.transcriptIsSample === false ? 'Transcript (your last dictation)' : 'Transcript (a sample)'}</span>
            <textarea class="text-area mono" rows={transcriptRows} readOnly value={p.user} />
          </label>
        </>
      )}
    </div>
  );
}

// The What's new sheet: the release notes of the running or the latest version, with the
// update's install when a newer one is ready.
import { useEffect } from 'preact/hooks';
import { invoke } from '../bridge';
import { isPageId, type PageId } from '../nav';
import { releaseNotesStore, updaterStore, useStore } from '../stores';
import { Button, ExternalLink, Icon } from '../widgets';
import { Sheet } from '../widgets/sheet';
import { install, installLine, useInstallProgress } from './install';
import './sheets.css';

export interface WhatsNewProps {
  /** Opened after an update for the running version, rather than for the latest one. */
  justUpdated: boolean;
  onClose: () => void;
  /** A feature's "Try it ›": close and go to its page. */
  onTry: (page: PageId) => void;
}

interface Feature {
  title: string;
  body: string;
  icon: string;
  pane?: string;
}

interface Notes {
  version?: string;
  headline?: string;
  features?: Feature[];
  also?: string;
}

interface ReleaseNotes {
  notes: Notes | null;
  label: string | null;
  runningLabel: string | null;
  fixes: string[];
  seen: boolean;
}

type View =
  | {
      mode: 'ready';
      label: string;
      notes: Notes | null;
      fixes: string[];
      action: { kind: 'install' } | { kind: 'waits'; sentence: string } | { kind: 'download'; url: string };
    }
  | { mode: 'current'; label: string; notes: Notes | null; fixes: string[]; updatedTo?: string };

const asNotes = (n: unknown): Notes | null => (n && typeof n === 'object' ? (n as Notes) : null);

export default function WhatsNewSheet({ justUpdated, onClose, onTry }: WhatsNewProps) {
  const status = useStore(updaterStore).value;
  const release = useStore(releaseNotesStore).value as ReleaseNotes | null | undefined;
  const installing = useInstallProgress();
  let view: View | undefined;
  if (!justUpdated && status?.availableLabel) {
    const action = !status.platformSupportsInstall
      ? ({ kind: 'download', url: status.releasePageUrl } as const)
      : status.installWaits
        ? ({ kind: 'waits', sentence: status.installWaits } as const)
        : ({ kind: 'install' } as const);
    view = { mode: 'ready', label: status.availableLabel, notes: asNotes(status.availableNotes), fixes: status.availableFixes ?? [], action };
  } else if (release?.notes && release.label) {
    view = {
      mode: 'current',
      label: release.label,
      notes: release.notes,
      fixes: release.fixes ?? [],
      updatedTo: justUpdated ? (release.runningLabel ?? undefined) : undefined,
    };
  }
  // Notes shown are notes seen: recorded by their version, then read again for the marks.
  const shownVersion = view?.notes?.version;
  useEffect(() => {
    if (!shownVersion) return;
    invoke('mark_release_notes_seen', { version: shownVersion }).then(
      () => releaseNotesStore.refresh(),
      () => {},
    );
  }, [shownVersion]);
  // The shell opens the sheet; without notes or an update it still says something true.
  if (!view) {
    return (
      <Sheet
        title="What's new"
        onClose={onClose}
        footer={
          <Button kind="primary" onClick={onClose}>
            Got it
          </Button>
        }
      >
        <p>Fixes and improvements.</p>
      </Sheet>
    );
  }
  const eyebrow =
    view.mode === 'current' ? (view.updatedTo ? 'Updated' : "What's new") : view.action.kind === 'download' ? 'Ready to download' : 'Ready to install';
  const features = view.notes?.features ?? [];
  const footer =
    view.mode === 'ready' ? (
      <>
        <span class="muted">{installLine(installing)}</span>
        <Button kind="ghost" onClick={onClose}>
          Later
        </Button>
        {view.action.kind === 'waits' ? (
          <span class="muted">{view.action.sentence}</span>
        ) : view.action.kind === 'install' ? (
          <Button kind="primary" disabled={installing?.kind === 'installing'} onClick={() => void install()}>
            Install and restart
          </Button>
        ) : (
          <ExternalLink href={view.action.url} class="btn btn-primary">
            Open download page
          </ExternalLink>
        )}
      </>
    ) : (
      <>
        {view.updatedTo && (
          <span class="muted">
            <Icon name="check" size={14} /> {`You're on ${view.updatedTo}`}
          </span>
        )}
        <Button kind="primary" onClick={onClose}>
          Got it
        </Button>
      </>
    );
  return (
    <Sheet title={`What's new in Dravo ${view.label}`} onClose={onClose} footer={footer}>
      <div class="sheet-content">
        <div class="whats-new-hero">
          <span class="eyebrow">{eyebrow}</span>
          <p class="version-label">{view.label}</p>
        </div>
        {view.notes?.headline && <p>{view.notes.headline}</p>}
        {features.map((f) => (
          <div class="feature" key={f.title}>
            <span class="feature-tile" aria-hidden="true">
              <Icon name={f.icon} size={16} />
            </span>
            <div>
              <h4>{f.title}</h4>
              <p>{f.body}</p>
              {view!.mode === 'current' && f.pane && isPageId(f.pane) && (
                <button type="button" class="btn btn-pane-link" aria-label={`Try it: ${f.title}`} onClick={() => onTry(f.pane as PageId)}>
                  Try it ›
                </button>
              )}
            </div>
          </div>
        ))}
        {view.notes?.also && <p class="muted">{view.notes.also}</p>}
        {view.fixes.length > 0 && (
          <section class="sheet-group">
            <h3 class="sheet-group-title">Important fixes</h3>
            <ul class="try-list">
              {view.fixes.map((x) => (
                <li key={x}>{x}</li>
              ))}
            </ul>
          </section>
        )}
        {!view.notes && view.fixes.length === 0 && <p>Fixes and improvements.</p>}
      </div>
    </Sheet>
  );
}

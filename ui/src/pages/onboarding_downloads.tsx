// The onboarding header's downloads pill: the first pending download with a ring (a
// warning mark when it has stopped), a popover listing every download, and a status
// region that says what changed.
import { useEffect, useRef, useState } from 'preact/hooks';
import { includedDownloadsStore, useStore } from '../stores';
import type { IncludedDownload } from '../types';
import { Icon, Popover } from '../widgets';
import { pillAnnouncement, pillView, popoverRows, type PillMessage } from './onboarding_model';

const RING_R = 7;
const RING_LENGTH = 2 * Math.PI * RING_R;

function Ring({ percent }: { percent: number }) {
  const filled = (Math.min(100, Math.max(0, percent)) / 100) * RING_LENGTH;
  return (
    <svg class="pill-ring" width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
      <circle cx="9" cy="9" r={RING_R} class="pill-ring-track" />
      <circle cx="9" cy="9" r={RING_R} class="pill-ring-fill" stroke-dasharray={`${filled} ${RING_LENGTH}`} transform="rotate(-90 9 9)" />
    </svg>
  );
}

export function DownloadsPill({ message, shown }: { message: PillMessage | undefined; shown: boolean }) {
  const list = useStore(includedDownloadsStore).value ?? [];
  const [said, setSaid] = useState('');
  const before = useRef<IncludedDownload[] | undefined>(undefined);
  useEffect(() => {
    if (before.current) {
      const text = pillAnnouncement(before.current, list, message);
      if (text) setSaid(text);
    }
    before.current = list;
  }, [list, message]);
  const view = pillView(list, message);
  return (
    <>
      <span class="sr-only" role="status">
        {said}
      </span>
      {shown && view?.kind === 'ready' && (
        <span class="onb-pill ready">
          <Icon name="tick" size={14} /> {view.text}
        </span>
      )}
      {shown && view?.kind === 'progress' && (
        <Popover
          label="Downloads"
          triggerClass={`onb-pill${view.stopped ? ' stopped' : ''}`}
          triggerLabel={view.label}
          trigger={
            <>
              {view.stopped ? <Icon name="warning" size={16} class="pill-warning" /> : <Ring percent={view.ring} />}
              <span class="pill-text">
                {view.text}
                {view.figure && <span class="pill-figure">{` · ${view.figure}`}</span>}
              </span>
            </>
          }
        >
          {() => (
            <div class="downloads-pop">
              <strong>We'll finish these in the background</strong>
              <p class="muted">Carry on. Nothing here needs you.</p>
              <ol class="downloads-rows">
                {popoverRows(list).map((r) => (
                  <li key={r.number} class="downloads-row">
                    <span class={`downloads-num${r.highlighted ? ' current' : ''}`}>{r.number}</span>
                    <span class="downloads-name">{r.name}</span>
                    {r.percent !== undefined ? (
                      <span class="progress downloads-bar">
                        <span style={{ width: `${r.percent}%` }} />
                      </span>
                    ) : (
                      <span class="muted">{r.word}</span>
                    )}
                    <span class="readout">{r.figure ?? ''}</span>
                  </li>
                ))}
              </ol>
            </div>
          )}
        </Popover>
      )}
    </>
  );
}

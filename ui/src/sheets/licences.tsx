// The open-source licences sheet: models and software, each licence text, all packages.
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { Button, Chip, Icon, LoadingLine } from '../widgets';
import { Sheet } from '../widgets/sheet';
import { licenceBlocks } from './licence_text';
import './sheets.css';

interface LicenceRow {
  name: string;
  job: string;
  licenseShort: string;
  license: string;
  text: string;
}

interface Licences {
  models: LicenceRow[];
  software: LicenceRow[];
  packages: { name: string; version: string; license: string; ecosystem: string }[];
  own: string;
}

type View = { kind: 'index' } | { kind: 'text'; row: LicenceRow } | { kind: 'packages' };

export default function LicencesSheet({ onClose }: { onClose: () => void }) {
  const [data, setData] = useState<Licences>();
  const [error, setError] = useState<string>();
  const [view, setView] = useState<View>({ kind: 'index' });
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    invoke<Licences>('third_party_licences').then(setData, (e) => setError(`Couldn't load the licences: ${errorText(e)}`));
  }, []);
  const go = (v: View) => {
    setView(v);
    requestAnimationFrame(() => body.current?.closest<HTMLElement>('[role=dialog]')?.focus());
  };
  const title = view.kind === 'text' ? view.row.name : view.kind === 'packages' && data ? `All ${data.packages.length} packages` : 'Open-source licences';
  const group = (name: string, rows: LicenceRow[], extra?: preact.ComponentChildren) => (
    <section class="sheet-group">
      <h3 class="sheet-group-title">{name}</h3>
      <div class="row-group">
        {rows.map((r) => (
          <button type="button" class="row licence-row" key={r.name} onClick={() => go({ kind: 'text', row: r })}>
            <span class="row-text">
              <strong>{r.name}</strong> · {r.job}
            </span>
            <Chip tone="neutral" small>
              {r.licenseShort}
            </Chip>
            <Icon name="chevron" size={14} />
          </button>
        ))}
      </div>
      {extra}
    </section>
  );
  return (
    <Sheet
      title={title}
      onClose={onClose}
      wide
      tall
      footer={
        <>
          <span class="muted">{data?.own}</span>
          <Button kind="primary" onClick={onClose}>
            Done
          </Button>
        </>
      }
    >
      <div ref={body} class={`sheet-content${view.kind === 'text' ? ' sheet-content-fill' : ''}`}>
        {error && <p class="error-line">{error}</p>}
        {!data && !error && <LoadingLine />}
        {data && view.kind !== 'index' && (
          <button type="button" class="btn btn-pane-link" onClick={() => go({ kind: 'index' })}>
            ‹ Licences
          </button>
        )}
        {data && view.kind === 'index' && (
          <>
            <p class="muted">Dravo is built on this software and these models.</p>
            {group('Models', data.models)}
            {group(
              'Software',
              data.software,
              <button type="button" class="btn btn-pane-link" onClick={() => go({ kind: 'packages' })}>
                {`All ${data.packages.length} packages ›`}
              </button>,
            )}
          </>
        )}
        {data && view.kind === 'text' && (
          <>
            <Chip tone="neutral">{view.row.license}</Chip>
            <div class="licence-text" tabIndex={0} role="document" aria-label={`${view.row.name} licence text`}>
              {licenceBlocks(view.row.text).map((b, i) => {
                const Tag = b.heading ? 'h4' : 'p';
                return (
                  <Tag key={i}>
                    {b.lines.map((l, k) => (
                      <span key={k} class="licence-line" style={l.indent ? { paddingLeft: `${l.indent / 2}em` } : undefined}>
                        {l.text}
                      </span>
                    ))}
                  </Tag>
                );
              })}
            </div>
          </>
        )}
        {data && view.kind === 'packages' && (
          <ul class="package-list">
            {data.packages.map((p) => (
              <li key={`${p.ecosystem}:${p.name}`}>
                {p.name} <span class="muted">{p.version}</span> <span class="muted">{p.license}</span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Sheet>
  );
}

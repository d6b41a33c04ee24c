// The speakers list (a row per person with share, chip, count and source) and the
// "who spoke when" strip with the meeting's facts.
import { useEffect, useRef, useState } from 'preact/hooks';
import { clockDuration, countedNoun } from '../format';
import { SpeakerChip, type ChipContext } from './SpeakerChip';
import { gapSeconds, type Person, type WhoPerson, type WhoSpokeWhen } from './transcript';

function countText(p: Person, turns: number): string {
  if (p.remembered) return countedNoun(p.voiceprints, 'voiceprint');
  return countedNoun(turns, 'turn');
}

function ShareBar({ colour, percent }: { colour: number; percent: number }) {
  return (
    <span class="speaker-share">
      <span class="share-bar" aria-hidden="true">
        <span class={`share-fill speaker-bg-${colour + 1}`} style={{ width: `${percent}%` }} />
      </span>
      <span class="share-value">{`${percent}%`}</span>
    </span>
  );
}

function sourceText(p: Person): string {
  if (p.band === 'me') return 'microphone';
  if (p.band === 'unknown' && p.displayName !== null && !p.remembered) return 'this meeting only';
  return 'system audio';
}

export function SpeakersList({
  ctx,
  persons,
  meName,
  meTurns,
  turnsOf,
  shares,
}: {
  ctx: ChipContext;
  persons: Person[];
  /** The placeholder row's name while no speaker is known. */
  meName: string;
  meTurns: number;
  /** Turns counted live (by track) while the meeting's lines still arrive; else the stored turns. */
  turnsOf?: (p: Person) => number;
  shares?: WhoSpokeWhen['people'];
}) {
  // Labels with talk but no speaker row (far-side lines nobody was given yet) are people too.
  const unlisted = (shares ?? []).filter((w): w is WhoPerson & Required<Pick<WhoPerson, 'unlisted'>> => !!w.unlisted);
  if (persons.length === 0 && unlisted.length === 0)
    return (
      <ul class="speakers">
        <li class="speaker-row">
          <span class="speaker-chip-wrap">
            <span class="speaker-chip band-me">{meName}</span>
          </span>
          <span class="speaker-count">{countedNoun(meTurns, 'turn')}</span>
          <span class="speaker-source">microphone</span>
        </li>
      </ul>
    );
  return (
    <ul class="speakers">
      {persons.map((p, i) => {
        const share = shares?.find((s) => s.labels.some((l) => p.labels.includes(l)));
        return (
          <li class={`speaker-row${p.band === 'suggested' ? ' asking' : ''}`} key={p.key}>
            {share && <ShareBar colour={i % 4} percent={share.percent} />}
            <SpeakerChip ctx={ctx} person={p} label={p.first.label} band={p.band} listRow colour={i % 4} />
            <span class="speaker-count">{countText(p, turnsOf ? turnsOf(p) : p.turns)}</span>
            <span class="speaker-source">{sourceText(p)}</span>
          </li>
        );
      })}
      {unlisted.map((w) => (
        <li class="speaker-row" key={`label:${w.unlisted.track}:${w.name}`}>
          <ShareBar colour={w.colour} percent={w.percent} />
          <SpeakerChip ctx={ctx} person={undefined} label={w.name} band={w.unlisted.track === 'microphone' ? 'me' : 'unknown'} listRow colour={w.colour} />
          <span class="speaker-count">{countedNoun(w.unlisted.turns, 'turn')}</span>
          <span class="speaker-source">{w.unlisted.track === 'microphone' ? 'microphone' : 'system audio'}</span>
        </li>
      ))}
    </ul>
  );
}

function Bar({ w, large, onClick }: { w: WhoSpokeWhen; large?: boolean; onClick?: () => void }) {
  return (
    <div class={`who-bar${large ? ' large' : ''}${onClick ? ' clickable' : ''}`} role="img" aria-label={w.summary} onClick={onClick}>
      {w.segments.map((s, i) => (
        <span
          key={i}
          class={typeof s.colour === 'number' ? `who-seg speaker-bg-${s.colour + 1}` : `who-seg ${s.colour}`}
          style={{ left: `${s.left}%`, width: `${s.width}%` }}
        />
      ))}
    </div>
  );
}

export function WhoSpokeWhenPanel({
  w,
  summaryLine,
  ctx,
  persons,
  top,
}: {
  w: WhoSpokeWhen;
  summaryLine: string | null;
  ctx: ChipContext;
  persons: Person[];
  /** Placed at the top of the detail: keeps room and scrolls into view when opened. */
  top?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const hide = useRef<HTMLButtonElement>(null);
  const opened = useRef(false);
  useEffect(() => {
    if (open) {
      if (top) panel.current?.scrollIntoView?.({ block: 'nearest' });
      hide.current?.focus();
    } else if (opened.current) toggle.current?.focus();
    opened.current = open;
  }, [open]);
  if (!open)
    return (
      <div class={`who-spoke${top ? ' at-top' : ''}`}>
        <Bar w={w} onClick={() => setOpen(true)} />
        <button type="button" class="btn btn-pane-link" ref={toggle} onClick={() => setOpen(true)}>
          Show who spoke when
        </button>
      </div>
    );
  const ticks = w.totalMs === null ? [] : [0, 25, 50, 75, 100];
  return (
    <div
      class={`who-spoke open${top ? ' at-top' : ''}`}
      ref={panel}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          setOpen(false);
        }
      }}
    >
      <div class="who-head">
        <h3 class="block-title">Who spoke when</h3>
        <span class="muted">{clockDuration(w.durationMs)}</span>
        <button type="button" class="btn btn-pane-link" onClick={() => setOpen(false)} ref={hide}>
          Hide who spoke when
        </button>
      </div>
      <Bar w={w} large />
      {ticks.length > 0 && (
        <div class="who-ticks" aria-hidden="true">
          {ticks.map((t) => (
            <span key={t} style={{ left: `${t}%` }}>
              {clockDuration(((w.totalMs ?? 0) * t) / 100)}
            </span>
          ))}
        </div>
      )}
      {summaryLine && <p class="who-summary">{summaryLine}</p>}
      <dl class="who-facts">
        <div>
          <dt>Duration</dt>
          <dd>{clockDuration(w.durationMs)}</dd>
        </div>
        <div>
          <dt>Speakers</dt>
          {/* The count is the meeting's speakers; lines nobody was given are listed below it but not counted. */}
          <dd>
            {w.speakerCount}
            {w.people.some((p) => p.unlisted) && <span class="muted"> · some lines unassigned</span>}
          </dd>
        </div>
        <div>
          <dt>Gaps</dt>
          <dd>
            {w.gapCount}
            {w.missingMs > 0 && <span class="muted">{` · ${gapSeconds(w.missingMs)} of audio missing`}</span>}
          </dd>
        </div>
        {w.silentMs > 0 && (
          <div>
            <dt>Silent on the call</dt>
            <dd>{gapSeconds(w.silentMs)}</dd>
          </div>
        )}
      </dl>
      <SpeakersList ctx={ctx} persons={persons} meName="Me" meTurns={0} shares={w.people} />
    </div>
  );
}

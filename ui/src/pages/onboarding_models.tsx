// Onboarding's models step: the three tiers of included downloads with their states, and
// the dictation model already on this computer offered when the planned one has stopped.
import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { modelSize, withStop } from '../format';
import { includedDownloadsStore, settingsStore, useStore } from '../stores';
import type { IncludedDownload, SettingsSnapshot } from '../types';
import { Button, Chip, Icon, InfoTip, StatusLine, type TipContent } from '../widgets';
import { downloadCause, otherModelOnDisk, type AsrModel } from './models_model';
import { bytesToDownload, cornerSummary, downloadsLine, fetchingFigure, modelName, tierState, TIERS, type TierId, type TierState } from './onboarding_model';
import { notOfferedSentence, STILL_TRANSCRIBED } from '../status_words';

const TIER_TIPS: Record<TierId, TipContent> = {
  dictation: { title: 'Dictation', text: 'Made for **English**. Choose another language in Settings › Models.' },
  cleanup: {
    title: 'Cleanup',
    text: 'A model on this computer removes filler words and fixes **misheard words**.',
    examples: ['so um the build is up → The build is up.'],
  },
  notes: { title: 'Meeting notes', text: 'Summarises the meeting and lists the action items.\nMeetings are still transcribed without it.' },
};

const notOfferedDictation = "Dictation on this computer isn't available yet.";

function tierTip(id: TierId, title: string, st: TierState): TipContent {
  if (st.kind === 'failed')
    return { title, text: `**Couldn't download:** ${withStop(downloadCause(st.error))}\nDravo tries again in a minute, and when you're back online.` };
  if (st.kind === 'notOffered') {
    const role = id === 'notes' ? 'meeting_notes' : 'cleanup';
    return {
      title,
      text: id === 'dictation' ? notOfferedDictation : `${notOfferedSentence(role, st.reason)}${role === 'meeting_notes' ? `\n${STILL_TRANSCRIBED}` : ''}`,
    };
  }
  return TIER_TIPS[id];
}

/**
 * A tier's status. `who` names the model that stopped when it is not the one the tier's tag
 * names (the meetings model while dictation has its own); `extra` holds further actions.
 */
function TierStatus({ id, st, who, extra }: { id: TierId; st: TierState; who?: string; extra?: preact.ComponentChildren }) {
  const [paneError, setPaneError] = useState<string>();
  switch (st.kind) {
    case 'ready':
      return (
        <>
          <span class="tier-status ok-line">
            <Icon name="tick" size={12} /> Ready
          </span>
          <div class="progress">
            <span style={{ width: '100%' }} />
          </div>
        </>
      );
    case 'fetching': {
      const figure = fetchingFigure(st);
      return (
        <>
          <span class="tier-status">Downloading{figure && <span class="muted">{` ${figure}`}</span>}</span>
          {st.percent != null && (
            <div class="progress">
              <span style={{ width: `${st.percent}%` }} />
            </div>
          )}
        </>
      );
    }
    case 'waiting':
      return <span class="tier-status muted">Waiting{id === 'notes' && <span class="tier-figure"> · last</span>}</span>;
    case 'failed':
      return (
        <span class="tier-status warn-line">
          {who && `${who}, for meetings: `}Couldn't download. Dravo will try again.{' '}
          {id === 'dictation' && (
            <Button small onClick={() => void invoke('start_included_downloads').catch(() => {})}>
              Try again
            </Button>
          )}
          {extra}
        </span>
      );
    case 'needsSpace':
      return (
        <>
          <span class="tier-status warn-line">
            {who && `${who}, for meetings: `}
            {`Needs ${modelSize(st.neededBytes)} more free space.`}{' '}
            <Button
              small
              onClick={() =>
                void invoke('open_system_pane', { pane: 'storage' }).then(
                  () => setPaneError(undefined),
                  (e) => setPaneError(errorText(e)),
                )
              }
            >
              Open Storage Settings
            </Button>
            {extra}
          </span>
          <StatusLine text={paneError} />
        </>
      );
    case 'notOffered':
      return <span class="tier-status muted">Not offered on this computer</span>;
  }
}

export function ModelsStep() {
  const list = useStore(includedDownloadsStore).value ?? [];
  const downloads = list.filter((e) => !e.mirrors);
  const corner = cornerSummary(list);
  const states = TIERS.map((t) => {
    const entries = downloads.filter((e) => (t.roles as readonly string[]).includes(e.role));
    return { tier: t, entries, st: entries.length ? tierState(entries) : undefined };
  }).filter((x) => x.st !== undefined) as { tier: (typeof TIERS)[number]; entries: IncludedDownload[]; st: TierState }[];
  const foot = downloadsLine(states.map((x) => x.st));
  const label = (role: string) => downloads.find((e) => e.role === role)?.label;
  const dictation = downloads.find((e) => e.role === 'dictation');
  const speech = downloads.find((e) => e.role === 'meeting_speech');
  const [offerError, setOfferError] = useState<string>();
  const offer = useModelOnDisk(dictation, setOfferError);
  // Dictation has its model; only the meetings one stopped: the status names that one.
  const meetingsOnly = dictation?.fetch.state === 'ready' && speech && (speech.fetch.state === 'failed' || speech.fetch.state === 'needsSpace');
  return (
    <div class="onb-models">
      <p class="onb-corner">
        {corner.total && <span class="corner-total">{corner.total}</span>}
        <span class={corner.warn ? 'warn-line' : 'muted'}>{corner.place}</span>
      </p>
      <ol class="tiers">
        {states.map(({ tier: t, entries, st }, i) => {
          const size = bytesToDownload(entries);
          const tag = t.id === 'dictation' ? label('dictation') : t.id === 'cleanup' ? label('cleanup') : undefined;
          return (
            <li class="tier card" key={t.id}>
              <span class="tier-num">{i + 1}</span>
              <div class="row-text">
                <div class="tier-head">
                  <strong>{t.title}</strong>
                  <InfoTip label={t.title} tip={tierTip(t.id, t.title, st)} />
                  {tag && <Chip small>{tag}</Chip>}
                  {t.id === 'dictation' && (
                    <Chip small tone="info">
                      Needed to dictate
                    </Chip>
                  )}
                </div>
                <p class="muted">{t.line}</p>
                <TierStatus
                  id={t.id}
                  st={st}
                  who={t.id === 'dictation' && meetingsOnly ? modelName(speech) : undefined}
                  extra={t.id === 'dictation' && offer}
                />
              </div>
              {/* What is still to come; a tier whose models are here has nothing left to count. */}
              <span class="readout">{st.kind === 'notOffered' ? 'n/a' : st.kind === 'ready' ? '' : size ? modelSize(size) : 'n/a'}</span>
            </li>
          );
        })}
      </ol>
      <StatusLine text={offerError} />
      <p class="muted onb-foot-line">
        <Icon name="shield" size={14} /> Nothing you say ever reaches us.
      </p>
      {foot && <p class="muted onb-foot-line">{foot}</p>}
    </div>
  );
}

/**
 * When the dictation entry's download has stopped (failed, or out of space) and another
 * dictation model is already on this device, a button that switches to it; `onError`
 * takes a refused switch's text (and undefined as the switch starts).
 */
export function useModelOnDisk(entry: IncludedDownload | undefined, onError: (text: string | undefined) => void): preact.ComponentChildren {
  const stuck = entry?.fetch.state === 'failed' || entry?.fetch.state === 'needsSpace';
  // The model found, with the planned model it was looked up for: an answer for another
  // state of the entry is never shown, not even for the render before the next look-up.
  const [found, setFound] = useState<{ plannedId: string | null | undefined; model: AsrModel | undefined }>();
  useEffect(() => {
    setFound(undefined);
    if (!stuck) return;
    const plannedId = entry?.modelId;
    invoke<AsrModel[]>('list_asr_models').then(
      (l) => setFound({ plannedId, model: otherModelOnDisk(l, plannedId) }),
      () => {},
    );
  }, [stuck, entry?.modelId]);
  const onDisk = stuck && found?.plannedId === entry?.modelId ? found?.model : undefined;
  if (!onDisk) return null;
  const report = onError;
  const use = () => {
    report(undefined);
    invoke<SettingsSnapshot>('set_asr_model', { modelId: onDisk.id }).then(
      (r) => settingsStore.push(r),
      (e) => report(`Could not switch model: ${errorText(e)}`),
    );
  };
  return (
    <>
      {' '}
      <Button small onClick={use}>
        {`Use ${onDisk.displayName}`}
      </Button>
    </>
  );
}

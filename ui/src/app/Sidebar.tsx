// The sidebar: wordmark, the home, dictation and meetings rows, the live meeting card,
// and the settings row apart at the foot.
import type { Ref } from 'preact';
import { landingPage, pageInfo, SECTIONS, type PageId, type SectionId } from '../nav';
import type { MeetingPhase, UpdaterStatus } from '../types';
import { Icon } from '../widgets/icons';
import { LiveCard } from './LiveCard';

const ICONS: Record<SectionId, string> = { home: 'house', dictation: 'microphone', meetings: 'calendar', settings: 'gear' };

export function Sidebar({
  page,
  meeting,
  updater,
  meetingsRowRef,
  onNavigate,
}: {
  page: PageId;
  meeting?: MeetingPhase;
  updater?: UpdaterStatus;
  meetingsRowRef: Ref<HTMLButtonElement>;
  onNavigate: (page: PageId) => void;
}) {
  const current = pageInfo(page).section;
  const live = !!meeting?.live && (meeting.phase === 'recording' || meeting.phase === 'paused');
  const update = updater?.availableVersion ? (updater.availableLabel ?? updater.availableVersion) : null;
  const row = (id: SectionId) => {
    const label = SECTIONS.find((s) => s.id === id)!.label;
    let aria = label;
    if (id === 'meetings' && live) aria = `${label}, recording`;
    if (id === 'settings' && update) aria = `${label}, Dravo ${update} is ready`;
    const go = () => onNavigate(id === 'settings' && update ? 'settings_about' : landingPage(id));
    return (
      <button
        type="button"
        ref={id === 'meetings' ? meetingsRowRef : undefined}
        class={`side-row${current === id ? ' current' : ''}`}
        aria-current={current === id ? 'page' : undefined}
        aria-label={aria}
        onClick={go}
      >
        <Icon name={ICONS[id]} size={16} class={id === 'settings' && update ? 'turning' : undefined} />
        <span class="side-label">{label}</span>
        {id === 'meetings' && live && <span class="side-dot" aria-hidden="true" />}
        {id === 'settings' && update && (
          <span class="chip tone-accent chip-small" aria-hidden="true">
            {update}
          </span>
        )}
      </button>
    );
  };
  return (
    <nav class="sidebar" aria-label="Sections">
      <div class="wordmark" data-drag-region>
        dravo<span class="wordmark-dot">.</span>
      </div>
      <div class="side-rows">
        {row('home')}
        {row('dictation')}
        {row('meetings')}
      </div>
      <div class="side-flex" />
      {live && page !== 'meetings_recorder' && meeting && (
        <LiveCard
          phase={meeting}
          onOpenRecorder={() => onNavigate('meetings_recorder')}
          onStopped={() => (meetingsRowRef as { current: HTMLButtonElement | null }).current?.focus()}
        />
      )}
      <div class="side-foot">{row('settings')}</div>
    </nav>
  );
}

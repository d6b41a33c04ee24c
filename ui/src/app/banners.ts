// The banner strip, computed from the page, the settings, the attention items and the
// meeting being recorded, in a fixed order.
import { pageInfo, type PageId } from '../nav';
import type { AttentionItem, MeetingPhase, SettingsSnapshot } from '../types';

export type BannerAction = { kind: 'dismiss_config_warning'; label: string } | { kind: 'navigate'; label: string; page: PageId; target?: string };

export interface BannerModel {
  id: string;
  tone: 'warning' | 'error';
  text: string;
  action?: BannerAction;
  dismissible: boolean;
}

export interface BannerFacts {
  page: PageId;
  settings?: SettingsSnapshot;
  settingsError?: string;
  attention?: AttentionItem[];
  meeting?: MeetingPhase;
  startRefusalShown?: boolean;
}

/** A dismissed banner is kept by id and text together, so a changed text shows again. */
export const dismissKey = (b: { id: string; text: string }) => `${b.id}\u0000${b.text}`;

export function computeBanners(f: BannerFacts, dismissed: ReadonlySet<string>): BannerModel[] {
  const out: BannerModel[] = [];
  const section = pageInfo(f.page).section;
  if (f.settingsError !== undefined) {
    out.push({ id: 'settings-load', tone: 'error', text: `Could not load settings: ${f.settingsError}`, dismissible: true });
  }
  if (f.settings?.configWarning && f.page !== 'home') {
    out.push({
      id: 'config-warning',
      tone: 'warning',
      text: f.settings.configWarning,
      action: { kind: 'dismiss_config_warning', label: 'Got it' },
      dismissible: false,
    });
  }
  const hold = f.attention?.find((i) => i.kind === 'hold_key_inactive');
  if (hold && (section === 'dictation' || f.page === 'settings_general')) {
    out.push({
      id: 'hold-key-inactive',
      tone: 'warning',
      text: hold.sentence,
      action: { kind: 'navigate', label: hold.action, page: hold.page as PageId, target: hold.target ?? undefined },
      dismissible: false,
    });
  }
  if (f.settings?.historyStoreWarning && f.page === 'dictation_history') {
    out.push({ id: 'history-store', tone: 'warning', text: f.settings.historyStoreWarning, dismissible: true });
  }
  const m = f.meeting;
  if (m?.live && m.banner && section === 'meetings' && f.page !== 'meetings_recorder' && !f.startRefusalShown) {
    out.push({
      id: 'recorder',
      tone: 'warning',
      text: m.banner,
      action: { kind: 'navigate', label: 'Meetings › Recorder', page: 'meetings_recorder' },
      dismissible: false,
    });
  }
  return out.filter((b) => !dismissed.has(dismissKey(b)));
}

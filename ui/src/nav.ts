// The pages of the main window, their sections and names, in sidebar and tab order.

export type SectionId = 'home' | 'dictation' | 'meetings' | 'settings';

export const PAGE_IDS = [
  'home',
  'dictation_history',
  'dictation_words',
  'dictation_settings',
  'meetings_recorder',
  'meetings_past',
  'meetings_voices',
  'meetings_settings',
  'settings_general',
  'settings_devices',
  'settings_models',
  'settings_integrations',
  'settings_privacy',
  'settings_about',
] as const;

export type PageId = (typeof PAGE_IDS)[number];

export interface PageInfo {
  id: PageId;
  section: SectionId;
  tab: string;
  wide: boolean;
}

export const PAGES: readonly PageInfo[] = [
  { id: 'home', section: 'home', tab: 'Home', wide: false },
  { id: 'dictation_history', section: 'dictation', tab: 'History', wide: false },
  { id: 'dictation_words', section: 'dictation', tab: 'Words', wide: false },
  { id: 'dictation_settings', section: 'dictation', tab: 'Settings', wide: false },
  { id: 'meetings_recorder', section: 'meetings', tab: 'Recorder', wide: true },
  { id: 'meetings_past', section: 'meetings', tab: 'Past', wide: true },
  { id: 'meetings_voices', section: 'meetings', tab: 'Voices', wide: true },
  { id: 'meetings_settings', section: 'meetings', tab: 'Settings', wide: false },
  { id: 'settings_general', section: 'settings', tab: 'General', wide: false },
  { id: 'settings_devices', section: 'settings', tab: 'Devices', wide: false },
  { id: 'settings_models', section: 'settings', tab: 'Models', wide: false },
  { id: 'settings_integrations', section: 'settings', tab: 'Integrations', wide: false },
  { id: 'settings_privacy', section: 'settings', tab: 'Privacy', wide: false },
  { id: 'settings_about', section: 'settings', tab: 'About', wide: false },
];

export const SECTIONS: readonly { id: SectionId; label: string }[] = [
  { id: 'home', label: 'Home' },
  { id: 'dictation', label: 'Dictation' },
  { id: 'meetings', label: 'Meetings' },
  { id: 'settings', label: 'Settings' },
];

export function isPageId(value: unknown): value is PageId {
  return typeof value === 'string' && (PAGE_IDS as readonly string[]).includes(value);
}

export function pageInfo(id: PageId): PageInfo {
  return PAGES.find((p) => p.id === id)!;
}

export function sectionLabel(id: SectionId): string {
  return SECTIONS.find((s) => s.id === id)!.label;
}

export function sectionPages(id: SectionId): PageInfo[] {
  return PAGES.filter((p) => p.section === id);
}

/** The section's landing page: its first page. */
export function landingPage(id: SectionId): PageId {
  return sectionPages(id)[0].id;
}

/** The name used in links: the tab label, or "{section} › Settings" for a Settings tab. */
export function fullName(id: PageId): string {
  const p = pageInfo(id);
  return p.tab === 'Settings' ? `${sectionLabel(p.section)} › Settings` : p.tab;
}

/** The name used in return links: the tab label, or the section label for a Settings tab. */
export function shortName(id: PageId): string {
  const p = pageInfo(id);
  return p.tab === 'Settings' ? sectionLabel(p.section) : p.tab;
}

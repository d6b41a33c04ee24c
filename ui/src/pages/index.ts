// The page component of each page id.
import type { FunctionComponent } from 'preact';
import type { PageId } from '../nav';
import DictationHistoryPage from './dictation_history';
import DictationSettingsPage from './dictation_settings';
import DictationWordsPage from './dictation_words';
import HomePage from './home';
import MeetingsPastPage from './meetings_past';
import MeetingsRecorderPage from './meetings_recorder';
import MeetingsSettingsPage from './meetings_settings';
import MeetingsVoicesPage from './meetings_voices';
import SettingsAboutPage from './settings_about';
import SettingsDevicesPage from './settings_devices';
import SettingsGeneralPage from './settings_general';
import SettingsIntegrationsPage from './settings_integrations';
import SettingsModelsPage from './settings_models';
import SettingsPrivacyPage from './settings_privacy';

export const PAGE_COMPONENTS: Record<PageId, FunctionComponent> = {
  home: HomePage,
  dictation_history: DictationHistoryPage,
  dictation_words: DictationWordsPage,
  dictation_settings: DictationSettingsPage,
  meetings_recorder: MeetingsRecorderPage,
  meetings_past: MeetingsPastPage,
  meetings_voices: MeetingsVoicesPage,
  meetings_settings: MeetingsSettingsPage,
  settings_general: SettingsGeneralPage,
  settings_devices: SettingsDevicesPage,
  settings_models: SettingsModelsPage,
  settings_integrations: SettingsIntegrationsPage,
  settings_privacy: SettingsPrivacyPage,
  settings_about: SettingsAboutPage,
};

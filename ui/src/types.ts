// The JSON payloads the interface reads: command replies and event payloads, key for
// key as the system writes them.

export type Stage =
  | 'idle'
  | 'recording'
  | 'transcribing'
  | 'cleaning'
  | 'delivered'
  | 'on_clipboard'
  | 'failed'
  | 'no_speech'
  | 'meeting'
  /** A hold pressed while the last dictation is still transcribing: this hold records nothing. */
  | 'hold_declined';

export interface NoSoundView {
  reason: 'no_signal' | 'silence';
  deadlineMs: number;
  epoch: number;
  canClick: boolean;
}

/** "dictation-state": stage first, further keys by stage. */
export interface DictationState {
  stage: Stage;
  startedAtMs?: number;
  trigger?: 'hold' | 'chord';
  noSound?: NoSoundView;
  rawKept?: boolean;
}

/** "capture-level-tick". */
export interface LevelTick {
  peakDbfs: number;
  rmsDbfs: number;
  isSilent?: boolean;
}

export type LevelState = 'silent' | 'quiet' | 'good' | 'loud';
export type MeetingTrack = 'microphone' | 'loopback';

/** "meeting-levels". */
export interface MeetingLevels {
  track: MeetingTrack;
  active: boolean;
  peakDbfs: number;
  rmsDbfs: number;
  isSilent: boolean;
  state: LevelState;
  heard: boolean;
  zoneLowDbfs: number;
}

/** "diagnostics-level-meter-tick". */
export interface LevelMeterTick {
  peakDbfs: number;
  rmsDbfs: number;
  isSilent: boolean;
  state: LevelState;
  heard: boolean;
  zoneLowDbfs: number;
  zoneHighDbfs: number;
}

export type MeetingPhaseWord = 'recording' | 'paused' | 'stopping' | 'repairing' | 'compressing' | 'notes' | 'finalizing' | 'ended';

/** "meeting-phase". */
export interface MeetingPhase {
  meetingId: string | null;
  phase: MeetingPhaseWord | null;
  live: boolean;
  banner: string | null;
  warning: { kind: 'system_audio_silent'; short: string } | null;
  remainingMs: number | null;
  elapsedMs: number;
  notesPercent: number | null;
}

/** "meeting-ended". */
export interface MeetingEnded {
  meetingId: string;
  banner: string;
  salvageTranscript: string | null;
  storeSettled: boolean;
  durationMs: number;
  utteranceCount: number;
  gapCount: number;
  stalePartialIds: string[];
}

/** "meeting-start-refused". */
export interface MeetingStartRefused {
  sentence: string;
  exit: 'models' | 'dismiss';
}

/** "local-model-download-progress". */
export interface LocalModelDownloadProgress {
  modelId: string;
  downloadedBytes: number;
  totalBytes: number;
}

export type IncludedRole = 'dictation' | 'meeting_speech' | 'cleanup' | 'meeting_notes';

export type IncludedFetch =
  | { state: 'waiting' }
  | { state: 'fetching'; percent: number | null; remainingS: number | null }
  | { state: 'ready' }
  | { state: 'failed'; error: string }
  | { state: 'needsSpace'; neededBytes: number; freeBytes: number }
  | { state: 'unavailable'; reason: string };

/** One row of `included_downloads_status` / "included-downloads-changed". */
export interface IncludedDownload {
  role: IncludedRole;
  modelId: string | null;
  label: string | null;
  bytes: number | null;
  fetch: IncludedFetch;
  replacing: boolean;
  mirrors: IncludedRole | null;
}

/** `get_updater_check_status` / "updater-status-changed". */
export interface UpdaterStatus {
  lastCheckUnixSecs: number | null;
  lastCheckError: string | null;
  availableVersion: string | null;
  availableLabel: string | null;
  availableNotes: unknown;
  availableFixes: string[];
  platformSupportsInstall: boolean;
  releasePageUrl: string;
  installWaits: string | null;
  /** False in a build without an update address: no check ever runs. */
  checksForUpdates: boolean;
}

/** "update-download-progress". */
export interface UpdateDownloadProgress {
  downloadedBytes: number;
  totalBytes: number | null;
}

export type AssistantClient = 'cursor' | 'claude_desktop' | 'codex' | 'vs_code' | 'claude_code';

/** "assistant-connections". */
export interface AssistantConnections {
  listener: { state: 'listening' | 'off' } | { state: 'failed'; error: string };
  rows: { client: AssistantClient | null; name: string; lastReadUnixMs: number | null }[];
}

export type AttentionKind =
  | 'microphone_blocked'
  | 'no_microphone'
  | 'try_first_dictation'
  | 'accessibility_off'
  | 'paste_check'
  | 'hold_key_inactive'
  | 'config_warning'
  | 'included_model_fetching'
  | 'included_model_failed'
  | 'assistant_needs_repair'
  | 'calendar_reconnect';

export type AttentionActionKind = 'navigate' | 'retry_downloads' | 'dismiss_config_warning' | 'open_paste_check' | 'open_setup_at_try';

/** One item of `get_attention_items` / "attention-changed". */
export interface AttentionItem {
  kind: AttentionKind;
  sentence: string;
  short: string;
  action: string;
  actionKind: AttentionActionKind;
  page: string;
  target: string | null;
  notice: boolean;
}

export type SetupStep = 'welcome' | 'dictation_and_meetings' | 'models' | 'keys' | 'try_it' | 'how_to_use';

/** `setup_state` reply when setup has not finished (null when it has). */
export interface SetupProgress {
  step: SetupStep;
  modelsSkipped: boolean | null;
  tryCounted: boolean;
}

export type CleanupProvider = 'openrouter' | 'openai' | 'anthropic';
export type CleanupMode = 'off' | 'local' | 'cloud' | 'own_server';
export type HoldToTalkKey = 'fn' | 'right_ctrl' | 'right_alt' | 'numpad_enter';

/** `get_settings`, and the reply of every setter. */
/** How the dictation keys reach Dravo this session; triggers are the desktop's own words. */
export interface DesktopKeys {
  route: 'own' | 'xwayland_only' | 'portal' | 'commands';
  desktop: 'kde' | 'gnome' | 'sway' | '';
  holdTrigger: string | null;
  dictateTrigger: string | null;
  cancelTrigger: string | null;
}

export interface SettingsSnapshot {
  launchAtLogin: boolean;
  /** null: the key ring could not say. */
  apiKeys: { openRouter: boolean | null; openAi: boolean | null; anthropic: boolean | null };
  dictateShortcut: string;
  markdownEnabled: boolean;
  markdownShortcut: string;
  markdownBindingActive: boolean;
  holdToTalkKey: HoldToTalkKey | null;
  holdToTalkBindingActive: boolean;
  repasteShortcut: string | null;
  repasteBindingActive: boolean;
  vadAutoStopEnabled: boolean;
  configWarning: string | null;
  pushToTalkWarning: string | null;
  desktopKeys: DesktopKeys;
  historyStoreWarning: string | null;
  cleanupCustomPrompt: string | null;
  cleanupVocabulary: string[];
  cleanupPrimaryProvider: CleanupProvider;
  cleanupPrimaryModel: string;
  asrModel: string | null;
  pasteCombo: 'standard' | 'terminal_ctrl_shift_v';
  telemetryEnabled: boolean;
  asrIdleUnloadMinutes: number;
  cleanupMode: CleanupMode;
  vocabulary: { spoken: string; written: string }[];
  snippets: { trigger: string; expansion: string }[];
  meetingShortcut: string;
  userName: string | null;
  meetingAudioRetention: 'after_processing' | 'thirty_days' | 'ninety_days' | 'until_deleted';
  meetingRememberVoices: boolean;
  meetingAssistantAccess: 'off' | 'read_only';
  meetingAssistantTranscripts: boolean;
  ownServer: { baseUrl: string; model: string; contextTokens: number | null } | null;
  ownServerKeySet: boolean | null;
  meetingNotesUseCleanupProvider: boolean;
  cleanupPrimaryContextTokens: number | null;
  meetingNotesRoute: 'local' | 'cloud' | 'own_server' | 'unavailable';
  dictationsKept: number;
  showInDockWhileOpen: boolean;
  homeStatsVisible: boolean;
  homeIntroDismissed: boolean;
  calendarPrompts: boolean;
  calendarConnected: ('google' | 'microsoft' | 'apple')[];
  calendarMutedSeriesCount: number;
}

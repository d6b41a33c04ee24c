// The permission snapshot as the screens read it. On the wire each row is
// {kind, copy: {state, headline, detail, fixes}}; the screens take it flat.
import { invoke } from './bridge';

const SETTINGS_FAILED = 'Could not open Settings';

/** "Could not open Settings: {error}", once: the desktop's own answer may already say it. */
export const settingsFailure = (text: string): string => (text.startsWith(`${SETTINGS_FAILED}:`) ? text : `${SETTINGS_FAILED}: ${text}`);

export type PermissionKind = 'microphone' | 'accessibility' | 'meetingAudio' | 'notifications' | 'calendars';

export interface PermissionItem {
  kind: PermissionKind;
  state: string;
  headline: string;
  detail: string;
  fixes: string[];
}

export interface PermissionSnapshot {
  items: PermissionItem[];
}

interface WireSnapshot {
  items?: { kind: PermissionKind; copy: Omit<PermissionItem, 'kind'> }[];
}

export function permissionsOf(wire: WireSnapshot): PermissionSnapshot {
  return { items: (wire.items ?? []).map((i) => ({ kind: i.kind, ...i.copy })) };
}

/** A command that answers the snapshot (the read, the microphone request, the meeting-audio test…). */
export const askPermissions = (cmd: string) => invoke<WireSnapshot>(cmd).then(permissionsOf);

export const granted = (i: PermissionItem | undefined) => i?.state === 'granted' || i?.state === 'granted_no_device';
export const item = (s: PermissionSnapshot | undefined, kind: PermissionKind) => s?.items.find((i) => i.kind === kind);

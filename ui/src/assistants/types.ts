// The assistant rows, plans and connection facts the system answers.
import type { AssistantClient } from '../types';

export type AssistantAction = 'connect' | 'remove' | 'repair' | 'reconnect' | 'forget';

export type ClientState =
  | { state: 'notInstalled' | 'notConnected' | 'needsRestart' | 'connected' | 'stalePath' | 'missing' | 'opened' | 'unchecked' }
  | { state: 'unreadable'; error: string; file: string };

export interface ClientRow {
  client: AssistantClient;
  name: string;
  state: ClientState;
  actions: { action: AssistantAction; confirm: boolean }[];
  snippet: { client: string; place: string; text: string };
}

export interface ConnectPlan {
  client: AssistantClient;
  action: AssistantAction;
  way: 'file' | 'command';
  target: string;
  text: string;
  replaces: string | null;
  warning: string | null;
}

const VERBS: Record<AssistantAction, string> = { connect: 'Connect', remove: 'Remove', repair: 'Repair', reconnect: 'Reconnect', forget: 'Forget' };

export const verb = (a: AssistantAction): string => VERBS[a];

/** The button's label: the verb, with "…" when it leads to a confirmation step. */
export const actionLabel = (a: AssistantAction): string => (a === 'forget' ? 'Forget' : `${VERBS[a]}…`);

export const actionAccessible = (a: AssistantAction, name: string): string => (a === 'forget' ? `Stop checking ${name}` : `${VERBS[a]} ${name}`);

/** What the row says about an assistant without a connection. */
export function stateHint(s: ClientState, name: string): string {
  switch (s.state) {
    case 'notInstalled':
      return 'Not found on this computer.';
    case 'notConnected':
      return 'Not set up.';
    case 'needsRestart':
      return `Quit ${name} completely and reopen it.`;
    case 'connected':
      return 'Set up. Ask it about your meetings.';
    case 'stalePath':
      return 'Set to start an old copy of Dravo.';
    case 'missing':
      return 'No longer lists Dravo.';
    case 'unreadable':
      return s.error;
    case 'opened':
      return `Confirm in ${name}.`;
    case 'unchecked':
      return `Dravo can't check ${name} yet.`;
  }
}

/** The sentence over a plan: what Dravo is about to do. */
export function planSentence(p: ConnectPlan): string {
  if (p.way === 'command') return p.text.trim().includes('\n') ? 'Dravo runs these commands.' : 'Dravo runs this command.';
  switch (p.action) {
    case 'repair':
      return 'Dravo replaces its entry in the file below.';
    case 'remove':
    case 'forget':
      return 'Dravo deletes this entry from the file below.';
    default:
      return 'Dravo adds this entry to the file below.';
  }
}

// Onboarding's steps, their names, and the pieces of the permission snapshot it reads.
import type { SetupStep } from '../types';

export type Step = Exclude<SetupStep, 'welcome'>;

export const STEPS: { step: Step; stage: string; heading: string }[] = [
  { step: 'dictation_and_meetings', stage: 'Dictation & meetings', heading: 'Turn on what you want.' },
  { step: 'models', stage: 'Your models', heading: 'Dravo runs on this computer.' },
  { step: 'keys', stage: 'Keys & microphone', heading: 'Make yourself heard.' },
  { step: 'try_it', stage: 'Try dictation', heading: 'Try your first dictation.' },
  { step: 'how_to_use', stage: 'How to use Dravo', heading: 'Here’s how to use Dravo.' },
];

export function stepList(modelsSkipped: boolean | null): Step[] {
  return STEPS.map((s) => s.step).filter((s) => !(modelsSkipped && s === 'models'));
}

/** The step to start at: the record's, else the first. */
export function startStep(step: string | undefined, list: Step[]): Step {
  return list.includes(step as Step) ? (step as Step) : 'dictation_and_meetings';
}

export const stageOf = (s: Step) => STEPS.find((x) => x.step === s)!.stage;
export const headingOf = (s: Step) => STEPS.find((x) => x.step === s)!.heading;

export interface PermissionItem {
  kind: string;
  state: string;
  headline?: string;
  detail?: string;
  fixes?: string[];
}

export interface PermissionSnapshot {
  items: PermissionItem[];
}

export const granted = (i: PermissionItem | undefined) => i?.state === 'granted' || i?.state === 'granted_no_device';
export const item = (s: PermissionSnapshot | undefined, kind: string) => s?.items.find((i) => i.kind === kind);

/** The permission signals sent at finish. */
export function permissionSignals(s: PermissionSnapshot | undefined, askedAccessibility: boolean): { kind: 'permission'; permission: string; state: string }[] {
  const out: { kind: 'permission'; permission: string; state: string }[] = [];
  const mic = item(s, 'microphone');
  if (mic) out.push({ kind: 'permission', permission: 'microphone', state: granted(mic) ? 'granted' : mic.state === 'denied' || mic.state === 'restricted' ? mic.state : 'not_asked' });
  const ax = item(s, 'accessibility');
  if (ax) out.push({ kind: 'permission', permission: 'accessibility', state: granted(ax) ? 'granted' : askedAccessibility ? 'denied' : 'not_asked' });
  const ma = item(s, 'meeting_audio');
  if (ma) out.push({ kind: 'permission', permission: 'meeting_audio', state: granted(ma) ? 'working' : ma.state === 'denied' ? 'silent' : 'untested' });
  return out;
}

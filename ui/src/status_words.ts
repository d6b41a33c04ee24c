// The words for a model that is not offered on this computer, said the same way on every
// screen (onboarding, How to use, the settings pages). The reason is the download
// list's: "not_enough_memory", or any other word for a model this installation lacks.
import type { IncludedDownload } from './types';

export type OfferedRole = 'cleanup' | 'meeting_notes';

const NOT_OFFERED: Record<OfferedRole, { memory: string; missing: string }> = {
  cleanup: {
    memory: "This computer doesn't have enough memory for cleanup.",
    missing: "Cleanup on this computer isn't available yet.",
  },
  meeting_notes: {
    memory: "This computer doesn't have enough memory for meeting notes.",
    missing: "Meeting notes on this computer aren't available yet.",
  },
};

/** Why a role's model is not offered, as one sentence. */
export function notOfferedSentence(role: OfferedRole, reason: string | undefined): string {
  return reason === 'not_enough_memory' ? NOT_OFFERED[role].memory : NOT_OFFERED[role].missing;
}

/** The reason a role is not offered, or undefined while it is (or may yet be) offered. */
export function notOfferedReason(downloads: IncludedDownload[], role: OfferedRole): string | undefined {
  const own = downloads.filter((d) => d.role === role && !d.mirrors);
  if (own.length === 0 || !own.every((d) => d.fetch.state === 'unavailable')) return undefined;
  const f = own[0].fetch;
  return f.state === 'unavailable' ? f.reason : undefined;
}

export const STILL_TRANSCRIBED = 'Meetings are still transcribed without it.';

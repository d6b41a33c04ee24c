// The words Home and the Keys page use for how the dictation keys reach Dravo on this
// desktop: only keys that work this session are named, and where the desktop gives
// Dravo no key the sentence says how to bind the command that does.
import type { DesktopKeys } from '../types';

export const TOGGLE_COMMAND = 'dravo-app --ptt toggle';
export const CANCEL_COMMAND = 'dravo-app --ptt cancel';

/** The desktop's own words for a key ("Meta+Shift+Space") as key caps. */
export function triggerCaps(trigger: string): string[] {
  return trigger.split('+').filter((k) => k !== '');
}

function settingsPlace(d: DesktopKeys): string {
  if (d.desktop === 'gnome') return "GNOME's keyboard settings";
  if (d.desktop === 'kde') return "the desktop's shortcut settings";
  return "the desktop's keyboard settings";
}

/** How to bind the commands as custom shortcuts, for desktops that give Dravo no key. */
export function customShortcutsSentence(d: DesktopKeys): string {
  if (d.desktop === 'sway') return SWAY_BINDINGS_SENTENCE;
  return `For every window, add custom shortcuts in ${settingsPlace(d)} that run ${TOGGLE_COMMAND} (start and stop dictation) and ${CANCEL_COMMAND} (cancel it).`;
}

/**
 * sway has no keyboard settings: its bindings live in its config file, where a key's press
 * and release each run a command, and Escape, alone and with that key's modifiers (which
 * are still held), cancels while dictating.
 */
export const SWAY_BINDINGS_SENTENCE =
  "For every window, bind a key in sway's config file (~/.config/sway/config): its press runs dravo-app --ptt press, its release dravo-app --ptt release, and while dictating Escape, alone and with the key's modifiers, runs dravo-app --ptt cancel.";

/**
 * Home's keys line. `hold` is the hold key's label, `dictate` the dictation shortcut's caps
 * as Dravo binds it on the X display. Keys: caps to show; sentence parts around them.
 */
export type KeysLine = { kind: 'keys'; hold?: string[]; press?: string[]; where?: string } | { kind: 'text'; text: string };

export function homeKeysLine(d: DesktopKeys, hold: string | undefined, dictate: string[]): { line: KeysLine; note?: string } {
  switch (d.route) {
    case 'own':
      return { line: { kind: 'keys', hold: hold ? [hold] : undefined, press: dictate } };
    case 'portal': {
      // The desktop's own key: on KDE that is Numpad Enter whatever the setting says.
      const holdKeys = d.holdTrigger ? [d.holdTrigger] : undefined;
      const press = d.dictateTrigger ? triggerCaps(d.dictateTrigger) : undefined;
      if (!holdKeys && !press) return { line: { kind: 'text', text: `The desktop gave Dravo no dictation key. ${customShortcutsSentence(d)}` } };
      return { line: { kind: 'keys', hold: holdKeys, press } };
    }
    case 'xwayland_only':
      return {
        line: hold ? { kind: 'keys', hold: [hold], where: 'in X11 windows' } : { kind: 'text', text: customShortcutsSentence(d) },
        note: hold ? `${hold} reaches X11 windows only. ${customShortcutsSentence(d)}` : undefined,
      };
    case 'commands':
      return {
        line: {
          kind: 'text',
          text:
            d.desktop !== ''
              ? customShortcutsSentence(d)
              : "Your compositor's key bindings start and stop dictation: bind dravo-app --ptt press and dravo-app --ptt release, and Escape to dravo-app --ptt cancel while dictating.",
        },
      };
  }
}

/** The Keys page's lines for this desktop; none on the X display, where Dravo's own keys work. */
export function desktopKeysLines(d: DesktopKeys): string[] {
  switch (d.route) {
    case 'own':
      return [];
    case 'portal': {
      const lines = [
        `The desktop bound the hold key to ${d.holdTrigger ?? 'no key'} and start / stop to ${d.dictateTrigger ?? 'no key'}. Change them under Dravo in ${settingsPlace(d)}.`,
      ];
      lines.push(
        d.cancelTrigger
          ? `${d.cancelTrigger} cancels a dictation. Escape cancels only in X11 windows.`
          : `Escape cancels only in X11 windows. Elsewhere add a custom shortcut that runs ${CANCEL_COMMAND}.`,
      );
      if (d.desktop === 'kde')
        lines.push(
          'On KDE Plasma the hold key is Numpad Enter: KDE cannot tell Right Ctrl or Right Alt from the same key on the left, which every Ctrl or Alt shortcut holds, so such a shortcut would start a dictation.',
        );
      if (!d.holdTrigger || !d.dictateTrigger) lines.push(customShortcutsSentence(d));
      return lines;
    }
    case 'xwayland_only':
      return ['The hold key and the shortcuts reach X11 windows only; Escape cancels there.', customShortcutsSentence(d)];
    case 'commands':
      return [
        d.desktop === 'sway'
          ? `No program sees keys in this session. ${SWAY_BINDINGS_SENTENCE}`
          : d.desktop !== ''
            ? customShortcutsSentence(d)
            : "No program sees keys in this session: your compositor's bindings run dravo-app --ptt press and dravo-app --ptt release, and Escape runs dravo-app --ptt cancel while dictating.",
      ];
  }
}

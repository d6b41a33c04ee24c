import { describe, expect, it } from 'vitest';
import type { DesktopKeys } from '../types';
import { desktopKeysLines, homeKeysLine } from './desktop_keys';

const keys = (d: Partial<DesktopKeys>): DesktopKeys => ({
  route: 'own',
  desktop: '',
  holdTrigger: null,
  dictateTrigger: null,
  cancelTrigger: null,
  ...d,
});
const dictate = ['Shift', 'Super', 'Space'];

describe("Home's keys line names only keys that work here", () => {
  it.each([
    ["X11: Dravo's own keys", keys({}), { kind: 'keys', hold: ['Right Ctrl'], press: dictate }],
    [
      "KDE, both bound: the desktop's key for the chord",
      keys({ route: 'portal', desktop: 'kde', holdTrigger: 'Numpad Enter', dictateTrigger: 'Meta+Shift+Space' }),
      { kind: 'keys', hold: ['Numpad Enter'], press: ['Meta', 'Shift', 'Space'] },
    ],
    [
      'KDE, the chord held by another program',
      keys({ route: 'portal', desktop: 'kde', holdTrigger: 'Ctrl (either side)' }),
      { kind: 'keys', hold: ['Ctrl (either side)'], press: undefined },
    ],
    ['GNOME: X11 windows only', keys({ route: 'xwayland_only', desktop: 'gnome' }), { kind: 'keys', hold: ['Right Ctrl'], where: 'in X11 windows' }],
  ])('%s', (_name, d, line) => {
    expect(homeKeysLine(d, 'Right Ctrl', dictate).line).toEqual(line);
  });

  it('GNOME says Right Ctrl reaches X11 windows only and how to bind the commands', () => {
    const { note } = homeKeysLine(keys({ route: 'xwayland_only', desktop: 'gnome' }), 'Right Ctrl', dictate);
    expect(note).toBe(
      "Right Ctrl reaches X11 windows only. For every window, add custom shortcuts in GNOME's keyboard settings that run dravo-app --ptt toggle (start and stop dictation) and dravo-app --ptt cancel (cancel it).",
    );
  });

  it('a desktop that bound no key names none', () => {
    const { line } = homeKeysLine(keys({ route: 'portal', desktop: 'kde' }), 'Right Ctrl', dictate);
    expect(line).toEqual({
      kind: 'text',
      text: "The desktop gave Dravo no dictation key. For every window, add custom shortcuts in the desktop's shortcut settings that run dravo-app --ptt toggle (start and stop dictation) and dravo-app --ptt cancel (cancel it).",
    });
  });
});

describe("the Keys page's lines for this desktop", () => {
  it('KDE: the triggers the desktop bound and the cancel of its own', () => {
    expect(
      desktopKeysLines(
        keys({ route: 'portal', desktop: 'kde', holdTrigger: 'Numpad Enter', dictateTrigger: 'Meta+Shift+Space', cancelTrigger: 'Meta+Shift+Backspace' }),
      ),
    ).toEqual([
      "The desktop bound the hold key to Numpad Enter and start / stop to Meta+Shift+Space. Change them under Dravo in the desktop's shortcut settings.",
      'Meta+Shift+Backspace cancels a dictation. Escape cancels only in X11 windows.',
      'On KDE Plasma the hold key is Numpad Enter: KDE cannot tell Right Ctrl or Right Alt from the same key on the left, which every Ctrl or Alt shortcut holds, so such a shortcut would start a dictation.',
    ]);
  });

  it('GNOME: X11 windows only, and the custom shortcuts for the rest (cancel included)', () => {
    const lines = desktopKeysLines(keys({ route: 'xwayland_only', desktop: 'gnome' }));
    expect(lines[0]).toBe('The hold key and the shortcuts reach X11 windows only; Escape cancels there.');
    expect(lines[1]).toContain('dravo-app --ptt cancel');
  });

  it("sway: bindings in its config file, Escape with the key's modifiers too, never keyboard settings", () => {
    const sentence =
      "For every window, bind a key in sway's config file (~/.config/sway/config): its press runs dravo-app --ptt press, its release dravo-app --ptt release, and while dictating Escape, alone and with the key's modifiers, runs dravo-app --ptt cancel.";
    expect(desktopKeysLines(keys({ route: 'commands', desktop: 'sway' }))).toEqual([`No program sees keys in this session. ${sentence}`]);
    expect(homeKeysLine(keys({ route: 'commands', desktop: 'sway' }), 'Right Ctrl', dictate).line).toEqual({ kind: 'text', text: sentence });
    // With XWayland the hold key reaches X11 windows; the rest is the config file's.
    const xwayland = keys({ route: 'xwayland_only', desktop: 'sway' });
    expect(homeKeysLine(xwayland, 'Right Ctrl', dictate).note).toBe(`Right Ctrl reaches X11 windows only. ${sentence}`);
    expect(desktopKeysLines(xwayland)).toEqual(['The hold key and the shortcuts reach X11 windows only; Escape cancels there.', sentence]);
  });

  it('X11: nothing to add', () => {
    expect(desktopKeysLines(keys({}))).toEqual([]);
  });
});

// The how-to-use sheet; its cards are also onboarding's last screen.
import { useEffect, useState } from 'preact/hooks';
import { holdKeyChoices } from '../format';
import { Markup } from '../markup';
import { includedDownloadsStore, settingsStore, useStore } from '../stores';
import type { IncludedDownload, SettingsSnapshot } from '../types';
import { Button, ShortcutDisplay } from '../widgets';
import { Sheet } from '../widgets/sheet';
import { askPermissions, granted, item } from '../permissions';
import { notOfferedReason, notOfferedSentence, STILL_TRANSCRIBED } from '../status_words';
import './sheets.css';

/** Whether the permission snapshot says Accessibility is present and not granted. */
export function useAccessibilityOff(): boolean {
  const [off, setOff] = useState(false);
  useEffect(() => {
    askPermissions('get_permission_guidance_snapshot').then(
      (s) => {
        const a = item(s, 'accessibility');
        setOff(!!a && !granted(a));
      },
      () => {},
    );
  }, []);
  return off;
}

export function notesLine(s: SettingsSnapshot, downloads: IncludedDownload[]): string {
  if (s.meetingNotesRoute === 'cloud') return 'Notes are written by your cleanup provider.';
  if (s.meetingNotesRoute === 'own_server') return 'Notes are written by your own server.';
  const f = downloads.find((e) => e.role === 'meeting_notes')?.fetch;
  const missing = notOfferedReason(downloads, 'meeting_notes');
  if (missing !== undefined) return `${notOfferedSentence('meeting_notes', missing)} ${STILL_TRANSCRIBED}`;
  if (f && f.state !== 'ready') return 'Meetings are transcribed; notes start once their model lands.';
  return 'Find it afterwards in **Meetings › Past**.';
}

export function cleanupLine(s: SettingsSnapshot, downloads: IncludedDownload[]): string {
  switch (s.cleanupMode) {
    case 'off':
      return "It's off. Choose a mode in Dictation › Settings.";
    case 'cloud':
      return "It's on, through your cloud provider.";
    case 'own_server':
      return "It's on, through your own server.";
    default: {
      const missing = notOfferedReason(downloads, 'cleanup');
      if (missing !== undefined) return `${notOfferedSentence('cleanup', missing)} Choose another mode in Dictation › Settings.`;
      const e = downloads.find((x) => x.role === 'cleanup');
      const model = e?.label ? ` **${e.label}**` : ' its model';
      return !e || e.fetch.state === 'ready' ? `It's on, with${model}, on this computer.` : `It's on, and starts on this computer when${model} lands.`;
    }
  }
}

function Card({ title, where, children }: { title: string; where: string; children: preact.ComponentChildren }) {
  return (
    <section class="howto-card">
      <h3>{title}</h3>
      <span class="howto-where">{where}</span>
      {children}
    </section>
  );
}

export function HowToCards() {
  const s = useStore(settingsStore).value;
  const downloads = useStore(includedDownloadsStore).value ?? [];
  const accessibilityOff = useAccessibilityOff();
  const hold = s?.holdToTalkKey ? holdKeyChoices(s.holdToTalkKey).find((c) => c.value === s.holdToTalkKey)?.label : undefined;
  const name = s?.userName || undefined;
  return (
    <div class="howto-cards">
      <Card title="Dictate anywhere" where="Any app">
        {hold && (
          <p class="howto-line">
            <ShortcutDisplay keys={[hold]} />
            {accessibilityOff ? 'works once Accessibility is allowed.' : 'Hold to talk, let go to paste.'}
          </p>
        )}
        {s && (
          <p class="howto-line">
            <ShortcutDisplay shortcut={s.dictateShortcut} /> Press to start, and again to paste.
          </p>
        )}
        <p class="howto-line">
          <ShortcutDisplay keys={['Esc']} /> Cancels while you speak.
        </p>
      </Card>
      <Card title="Your words" where="Dictation › Words">
        <p class="howto-line">
          <Markup text="**Vocabulary** spells names your way." />
        </p>
        <p class="howto-example">Talya → Talia</p>
        <p class="howto-line">
          <Markup text="**Snippets** type saved text for a phrase." />
        </p>
        <p class="howto-example">{name ? `sign off → Best regards, ${name}` : 'sign off → Best regards'}</p>
        <p class="howto-line">
          <Markup text="**Keep as written** is safe from cleanup." />
        </p>
        <p class="howto-example">{[name, 'Kubernetes', 'harbourlight.example'].filter(Boolean).join(' · ')}</p>
      </Card>
      <Card title="Meetings" where="Meetings › Recorder">
        {s && (
          <p class="howto-line">
            <ShortcutDisplay shortcut={s.meetingShortcut} /> Or press Record meeting.
          </p>
        )}
        {s && (
          <p class="howto-line">
            <Markup text={notesLine(s, downloads)} />
          </p>
        )}
        {name && (
          <p class="howto-line">
            Your name, <strong>{name}</strong>, labels your words.
          </p>
        )}
      </Card>
      <Card title="Cleanup" where="Dictation › Settings">
        {s && (
          <p class="howto-line">
            <Markup text={cleanupLine(s, downloads)} />
          </p>
        )}
        <p class="howto-example">so um the build is up → The build is up.</p>
      </Card>
      <Card title="History" where="Dictation › History">
        <p class="howto-line">Your recent dictations stay here, ready to copy again.</p>
        <p class="howto-example">Today 09:41 · 6 words · Pasted</p>
      </Card>
      <Card title="Where Dravo lives" where="Panel">
        <p class="howto-line">Close this window and keep dictating.</p>
        <div class="tray-picture" aria-hidden="true">
          <span class="tray-bar">
            <span>Wi-Fi</span>
            <span>d.</span>
            <span>Sat 09:41</span>
          </span>
          <span class="tray-menu">
            <span>Open Dravo</span>
            <span>Record meeting</span>
            <hr />
            <span>Settings…</span>
            <span>Quit Dravo</span>
          </span>
        </div>
      </Card>
    </div>
  );
}

export default function HowToUseSheet({ onClose }: { onClose: () => void }) {
  return (
    <Sheet
      title="How to use Dravo"
      onClose={onClose}
      wide
      footer={
        <Button kind="primary" onClick={onClose}>
          Done
        </Button>
      }
    >
      <HowToCards />
    </Sheet>
  );
}

// Every shared widget on one page, for the browser checks and for people to look at.
// Built only by the tests (test/browser/gallery.ts); not part of the application.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { NavigationContext } from '../../src/app/context';
import type { PageId } from '../../src/nav';
import '../../src/fonts.css';
import '../../src/theme.css';
import '../../src/styles/base.css';
import '../../src/styles/shell.css';
import '../../src/styles/widgets.css';
import {
  AddButton,
  Banner,
  Button,
  Chip,
  Dropdown,
  EntryForm,
  Icon,
  InfoTip,
  LoadingLine,
  MenuButton,
  MultiSelect,
  Popover,
  RadioChoice,
  ReadoutRow,
  Row,
  RowGroup,
  Sheet,
  SectionHead,
  Segmented,
  ShortcutDisplay,
  ShortcutRow,
  StatusLine,
  Switch,
} from '../../src/widgets';

function Gallery() {
  const [on, setOn] = useState(true);
  const [mode, setMode] = useState('cloud');
  const [shell, setShell] = useState('bash');
  const [picked, setPicked] = useState<string[]>(['mic']);
  const [choice, setChoice] = useState('local');
  const [form, setForm] = useState(true);
  const [last, setLast] = useState('');
  const [sheet, setSheet] = useState(false);
  const shells = ['Bash', 'Bell', 'Cat', 'Bird'].map((l) => ({ value: l.toLowerCase(), label: l }));
  return (
    <NavigationContext.Provider value={{ page: 'home', navigate: (p: PageId) => setLast(`navigate ${p}`) }}>
      <main class="gallery page-body">
        <p id="last">{last}</p>
        <SectionHead title="Buttons and chips" sub="Every kind, as the pages use them." />
        <div class="gallery-line">
          <Button kind="primary">Start dictating</Button>
          <Button>Change</Button>
          <Button kind="ghost">Cancel</Button>
          <Button kind="square" aria-label="Close">
            <Icon name="close" size={14} />
          </Button>
          <Button kind="danger">Remove all data</Button>
          <Button kind="stop">Stop</Button>
          <Button kind="pane-link">Open Settings ›</Button>
          <Button kind="primary" disabled>
            Disabled
          </Button>
        </div>
        <div class="gallery-line">
          <Chip tone="ok" dot="static">
            Ready
          </Chip>
          <Chip tone="warn">Needs you</Chip>
          <Chip tone="info">Downloading</Chip>
          <Chip tone="neutral">Off</Chip>
          <Chip tone="accent">New</Chip>
          <Chip tone="recording" dot="pulsing">
            Recording
          </Chip>
          <Chip tone="ok" small>
            Small
          </Chip>
        </div>
        <Banner text="Your hold-to-talk key is not working right now." action={{ label: 'Choose another key', kind: 'link', run: () => {} }} />
        <Banner tone="error" text="Could not load settings: config.json is not valid JSON" onDismiss={() => {}} />
        <LoadingLine />
        <RowGroup
          title="Dictation"
          tip={{ title: 'Dictation', text: 'Hold the key while you speak, then **let go** to paste.', examples: ['A quick tap does not dictate.'] }}
        >
          <Row title="Launch at login" hint="Dravo starts in the tray when you sign in.">
            <Switch label="Launch at login" hideLabel checked={on} onChange={setOn} />
          </Row>
          <Row title="Dictation shortcut" hint="Press to start, press again to stop." target="chord">
            <ShortcutRow shortcut="Control+Alt+KeyD" save={(s) => ({ cmd: 'set_dictate_shortcut', args: { shortcut: s } })} />
          </Row>
          <Row title="Re-paste shortcut" hint="Pastes the last dictation again.">
            <ShortcutRow shortcut={null} save={(s) => ({ cmd: 'set_repaste_shortcut', args: { shortcut: s } })} />
          </Row>
          <Row title="Clean-up" tip={{ title: 'Clean-up', text: 'Fixes punctuation and filler words.' }}>
            <Segmented
              label="Clean-up"
              value={mode}
              onChange={setMode}
              options={[
                { value: 'off', label: 'Off' },
                { value: 'local', label: 'On this computer' },
                { value: 'cloud', label: 'Cloud' },
              ]}
            />
          </Row>
          <Row title="Shell" hint="Type-ahead over the options.">
            <Dropdown label="Shell" options={shells} value={shell} onChange={setShell} />
          </Row>
          <Row title="Sources">
            <MultiSelect
              label="Sources"
              summary={`${picked.length} of 3`}
              selected={picked}
              options={[
                { value: 'mic', label: 'Microphone' },
                { value: 'system', label: 'System audio' },
                { value: 'file', label: 'File', detail: 'An audio file you choose' },
              ]}
              onToggle={(v, add) => setPicked((p) => (add ? [...p, v] : p.filter((x) => x !== v)))}
            />
            <MenuButton
              label="More"
              items={[
                { kind: 'group', label: 'Entry' },
                { kind: 'item', label: 'Copy', hint: 'Ctrl+C', onSelect: () => setLast('copy') },
                { kind: 'check', label: 'Pinned', checked: true, onSelect: () => {} },
                { kind: 'rule' },
                { kind: 'item', label: 'Delete', onSelect: () => setLast('delete') },
              ]}
            >
              More
            </MenuButton>
          </Row>
          <ReadoutRow title="Recognition model" value="Parakeet TDT 0.6B" page="settings_models" target="speech" />
          <Row title="Disabled row" hint="Nothing to change here yet." disabled>
            <Switch label="Disabled" hideLabel checked={false} disabled onChange={() => {}} />
          </Row>
        </RowGroup>
        <StatusLine text="Could not update: the settings file is read-only" />
        <SectionHead title="Where clean-up runs" note="Choose one" />
        <RadioChoice
          name="where"
          label="Where clean-up runs"
          value={choice}
          onChange={setChoice}
          options={[
            { value: 'local', label: 'On this computer', recommended: true, detail: 'Private, a 1.9 GB download.', row: 'a' },
            { value: 'cloud', label: 'Cloud', detail: 'Fast, needs a provider key.', note: 'Your key stays on this computer.', row: 'a' },
            { value: 'own', label: 'Own server', detail: 'A server you run.', blocked: 'Add a server address first.' },
          ]}
        />
        <SectionHead title="Words" trailing={<AddButton noun="word" onClick={() => setForm(true)} />} />
        {form && (
          <EntryForm
            fields={[
              { label: 'Heard as', placeholder: 'dravo' },
              { label: 'Written as', placeholder: 'Dravo' },
            ]}
            submitLabel="Add word"
            onSubmit={(v) => setLast(`add ${v.join(' → ')}`)}
            onCancel={() => setForm(false)}
          />
        )}
        <div class="gallery-line">
          <ShortcutDisplay shortcut="Control+Shift+Super+KeyK" />
          <ShortcutDisplay keys={['Ctrl', 'V']} accent />
          <InfoTip label="hold keys" tip={{ title: 'Hold-to-talk', text: 'Hold the key while you speak,\nthen let go to paste.' }} />
          <Popover label="Downloads" trigger="Downloads">
            {(close) => (
              <div>
                <p>Parakeet TDT 0.6B · 42 %</p>
                <Button small onClick={close}>
                  Done
                </Button>
              </div>
            )}
          </Popover>
        </div>
        <Button onClick={() => setSheet(true)}>Open sheet</Button>
        {sheet && (
          <Sheet
            title="Check pasting"
            onClose={() => setSheet(false)}
            footer={
              <>
                <Button kind="ghost" onClick={() => setSheet(false)}>
                  Not now
                </Button>
                <Button kind="primary">Copy details</Button>
              </>
            }
          >
            <p>The last dictation went to the clipboard instead of being pasted.</p>
            <Row title="Paste with" hint="Terminals paste with Ctrl + Shift + V.">
              <Switch label="Terminal paste" hideLabel checked={false} onChange={() => {}} />
            </Row>
          </Sheet>
        )}
        <div class="gallery-bottom">
          <Dropdown label="Near the bottom" options={shells} value="cat" onChange={setShell} />
        </div>
      </main>
    </NavigationContext.Provider>
  );
}

const style = document.createElement('style');
style.textContent =
  '.gallery{display:flex;flex-direction:column;gap:16px;max-width:860px}.gallery-line{display:flex;flex-wrap:wrap;gap:8px;align-items:center}.gallery-bottom{position:fixed;bottom:12px;left:32px}';
document.head.append(style);
render(<Gallery />, document.getElementById('app')!);

import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NEEDS_MODIFIER } from '../format';
import { settingsStore } from '../stores';
import { click, fakeShell, mount, press, settle, type } from '../test-utils';
import { Segmented } from './controls';
import { EntryForm } from './form';
import { Dropdown, MenuButton } from './menu';
import { Sheet } from './sheet';
import { ShortcutRow } from './shortcut';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('entry form', () => {
  const setup = (two = true) => {
    const onSubmit = vi.fn();
    const onCancel = vi.fn();
    const m = mount(
      <EntryForm
        fields={two ? [{ label: 'Heard as' }, { label: 'Written as' }] : [{ label: 'Term' }]}
        submitLabel="Add word"
        onSubmit={onSubmit}
        onCancel={onCancel}
      />,
    );
    const inputs = [...m.root.querySelectorAll('input')];
    const submit = m.root.querySelector<HTMLButtonElement>('button[type=submit]')!;
    return { m, inputs, submit, onSubmit, onCancel };
  };

  it('keeps submit disabled while a field is blank, and Enter does nothing then', () => {
    const { inputs, submit, onSubmit } = setup();
    expect(document.activeElement).toBe(inputs[0]);
    type(inputs[0], 'dravo');
    type(inputs[1], '   ');
    expect(submit.disabled).toBe(true);
    press(inputs[0], 'Enter');
    expect(onSubmit).not.toHaveBeenCalled();
    type(inputs[1], 'Dravo');
    expect(submit.disabled).toBe(false);
    press(inputs[1], 'Enter', { keyCode: 229 });
    expect(onSubmit).not.toHaveBeenCalled();
    press(inputs[1], 'Enter');
    expect(onSubmit).toHaveBeenCalledWith(['dravo', 'Dravo']);
  });

  it('cancels on Escape anywhere in the form', () => {
    const { inputs, onCancel } = setup(false);
    press(inputs[0], 'Escape');
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe('sheet', () => {
  it('keeps Tab inside: from the last control to the first and back', () => {
    const m = mount(
      <Sheet title="Check pasting" onClose={() => {}} footer={<button>Done</button>}>
        <button>Copy details</button>
      </Sheet>,
    );
    const buttons = [...m.root.querySelectorAll('button')];
    const [close, copy, done] = buttons;
    expect(document.activeElement).toBe(close);
    done.focus();
    const e = press(done, 'Tab');
    expect(e.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(close);
    press(close, 'Tab', { shiftKey: true });
    expect(document.activeElement).toBe(done);
    copy.focus();
    expect(press(copy, 'Tab').defaultPrevented).toBe(false);
  });

  it('closes on Escape', () => {
    const onClose = vi.fn();
    const m = mount(
      <Sheet title="Licences" onClose={onClose}>
        {null}
      </Sheet>,
    );
    press(m.root.querySelector('[role=dialog]')!, 'Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes on a click on the backdrop itself, not inside the sheet or after a drag out of it', () => {
    const onClose = vi.fn();
    const m = mount(
      <Sheet title="Licences" onClose={onClose}>
        <p>MIT</p>
      </Sheet>,
    );
    const scrim = m.root.querySelector<HTMLElement>('.sheet-scrim')!;
    const text = m.root.querySelector('p')!;
    const clickOn = (down: Element, up: Element) =>
      act(() => {
        down.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
        up.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      });
    clickOn(text, text);
    // A selection dragged from the text out onto the backdrop ends there with a click.
    clickOn(text, scrim);
    expect(onClose).not.toHaveBeenCalled();
    clickOn(scrim, scrim);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('shortcut row', () => {
  it('refuses a key without Ctrl, Alt or Super, saves a chord, and shows a refusal with its prefix', async () => {
    const calls = fakeShell();
    const m = mount(<ShortcutRow shortcut="Control+Alt+KeyD" save={(s) => ({ cmd: 'set_dictate_shortcut', args: { shortcut: s } })} />);
    expect(m.root.textContent).toContain('Ctrl+Alt+D');
    click([...m.root.querySelectorAll('button')].find((b) => b.textContent === 'Change')!);
    expect(m.root.textContent).toContain('Press a key combination…');
    const bare = press(window, 'k', { code: 'KeyK' });
    expect(bare.defaultPrevented).toBe(true);
    expect(m.root.textContent).toContain(NEEDS_MODIFIER);
    expect(m.root.textContent).toContain('Press a key combination…');
    press(window, 'Control', { code: 'ControlLeft', ctrlKey: true });
    expect(calls).toHaveLength(0);
    press(window, 'k', { code: 'KeyK', ctrlKey: true, shiftKey: true });
    expect(calls.map((c) => [c.cmd, c.args])).toEqual([['set_dictate_shortcut', { shortcut: 'Control+Shift+KeyK' }]]);
    calls[0].reject('That shortcut is taken by another application.');
    await settle();
    expect(m.root.textContent).toContain('Could not set shortcut: That shortcut is taken by another application.');
  });

  it('stops listening on Escape without a change, and replaces the settings with a setter reply', async () => {
    const calls = fakeShell();
    const m = mount(
      <ShortcutRow shortcut={null} save={(s) => ({ cmd: 'set_repaste_shortcut', args: { shortcut: s } })} clear={{ cmd: 'set_repaste_shortcut' }} />,
    );
    expect(m.root.textContent).toContain('Not set');
    expect(m.root.textContent).not.toContain('Clear');
    click([...m.root.querySelectorAll('button')].find((b) => b.textContent === 'Set shortcut')!);
    press(window, 'Escape', { code: 'Escape' });
    expect(m.root.textContent).toContain('Set shortcut');
    click([...m.root.querySelectorAll('button')].find((b) => b.textContent === 'Set shortcut')!);
    press(window, 'F5', { code: 'F5' });
    const snapshot = { repasteShortcut: 'F5' };
    calls[0].resolve(snapshot);
    await settle();
    expect(settingsStore.get()).toEqual(snapshot);
  });
});

describe('menus', () => {
  const options = ['Bash', 'Bell', 'Cat', 'Bird'].map((l) => ({ value: l.toLowerCase(), label: l }));

  it('opens on Arrow Down with focus on the selected option and calls back only for a change', () => {
    const onChange = vi.fn();
    const m = mount(<Dropdown label="Shell" options={options} value="cat" onChange={onChange} />);
    const trigger = m.root.querySelector('button')!;
    press(trigger, 'ArrowDown');
    const active = () => document.activeElement?.textContent?.replace('✓', '');
    expect(active()).toBe('Cat');
    press(document.activeElement!, 'ArrowDown');
    expect(active()).toBe('Bird');
    press(document.activeElement!, 'ArrowDown');
    expect(active()).toBe('Bash');
    press(document.activeElement!, 'End');
    press(document.activeElement!, 'Enter');
    expect(onChange).toHaveBeenCalledWith('bird');
    expect(document.activeElement).toBe(trigger);
    press(trigger, 'ArrowUp');
    press(document.activeElement!, 'Enter');
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it('opens on a printable character as the first type-ahead character, and Escape returns focus', () => {
    const m = mount(<Dropdown label="Shell" options={options} value="bash" onChange={() => {}} />);
    const trigger = m.root.querySelector('button')!;
    press(trigger, 'b');
    expect(document.activeElement?.textContent).toBe('Bell');
    press(document.activeElement!, 'Escape');
    expect(m.root.querySelector('[role=listbox]')).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it('closes a menu on a press outside and runs the chosen item', () => {
    const picked = vi.fn();
    const m = mount(
      <MenuButton
        label="More"
        items={[{ kind: 'item', label: 'Copy', onSelect: picked }, { kind: 'rule' }, { kind: 'item', label: 'Delete', onSelect: () => {} }]}
      >
        More
      </MenuButton>,
    );
    click(m.root.querySelector('button')!);
    expect(m.root.querySelectorAll('[role=menuitem]')).toHaveLength(2);
    act(() => {
      document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    expect(m.root.querySelector('[role=menu]')).toBeNull();
    click(m.root.querySelector('button')!);
    click(m.root.querySelector('[role=menuitem]')!);
    expect(picked).toHaveBeenCalledTimes(1);
    expect(m.root.querySelector('[role=menu]')).toBeNull();
  });
});

describe('segmented control', () => {
  it.each([
    ['ArrowRight', 'b'],
    ['ArrowDown', 'b'],
    ['ArrowLeft', 'c'],
    ['ArrowUp', 'c'],
    ['End', 'c'],
  ])('%s from the first selects %s', (key, want) => {
    const onChange = vi.fn();
    const opts = ['a', 'b', 'c'].map((v) => ({ value: v, label: v.toUpperCase() }));
    const m = mount(<Segmented label="Mode" options={opts} value="a" onChange={onChange} />);
    const radios = [...m.root.querySelectorAll<HTMLElement>('[role=radio]')];
    expect(radios.map((r) => r.tabIndex)).toEqual([0, -1, -1]);
    press(radios[0], key);
    expect(onChange).toHaveBeenCalledWith(want);
  });
});

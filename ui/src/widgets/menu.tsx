// Menus and list boxes opened by a menu button or a dropdown: placement under (or above)
// the trigger, arrow keys with wrap-around, Home/End, type-ahead, Escape and Tab close
// and return focus; a press outside, a scroll outside or a resize close.
import type { ComponentChildren, RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Icon } from './icons';
import { fitMenu, placeBeside, TypeAhead, type Box } from './placement';

export type MenuEntry =
  | {
      kind: 'item';
      label: string;
      value?: string;
      detail?: string;
      hint?: string;
      disabled?: boolean;
      /** Check-box items and selected options. */
      checked?: boolean;
      ruleBefore?: boolean;
      /** An item that destroys something, drawn in the danger colour. */
      danger?: boolean;
    }
  | { kind: 'rule' }
  | { kind: 'group'; label: string };

interface PopupProps {
  role: 'menu' | 'listbox';
  items: MenuEntry[];
  trigger: RefObject<HTMLElement | null>;
  /** Where to place the menu, when not under the trigger itself. */
  anchor?: () => Box | undefined;
  /** How checked items are drawn: a tick, or a check box. */
  checkStyle?: 'tick' | 'checkbox';
  multiselectable?: boolean;
  label?: string;
  /** The first type-ahead character, when a printable key opened the list. */
  firstChar?: string;
  onChoose: (index: number) => void;
  onClose: (returnFocus: boolean) => void;
}

export function MenuPopup(p: PopupProps) {
  const ref = useRef<HTMLDivElement>(null);
  const typeAhead = useRef(new TypeAhead());
  const itemIndexes = p.items.flatMap((e, i) => (e.kind === 'item' ? [i] : []));

  const place = () => {
    const t = p.anchor?.() ?? p.trigger.current?.getBoundingClientRect();
    const m = ref.current;
    if (!t || !m) return;
    // Written straight to the element, so it is placed (and focusable) before the first paint.
    const size = fitMenu(m, t);
    const at = placeBeside(t, size, { width: window.innerWidth, height: window.innerHeight });
    m.style.left = `${at.left}px`;
    m.style.top = `${at.top}px`;
  };

  const buttons = () => [...(ref.current?.querySelectorAll<HTMLElement>('[data-menu-item]') ?? [])];
  const focusAt = (k: number) => buttons()[k]?.focus();
  const currentK = () => buttons().indexOf(document.activeElement as HTMLElement);

  useLayoutEffect(() => {
    place();
    const list = buttons();
    let k = list.findIndex((b) => b.dataset.checked === 'true');
    if (k < 0) k = 0;
    if (p.firstChar) {
      const hit = typeAhead.current.key(p.firstChar, performance.now(), labels(), k, enabled());
      if (hit !== null) k = hit;
    }
    focusAt(k);
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(place) : undefined;
    if (ref.current) observer?.observe(ref.current);
    return () => observer?.disconnect();
  }, []);

  useEffect(() => {
    const inside = (t: EventTarget | null) => t instanceof Node && (ref.current?.contains(t) || p.trigger.current?.contains(t));
    const onDown = (e: MouseEvent) => {
      if (!inside(e.target)) p.onClose(false);
    };
    const onScroll = (e: Event) => {
      if (!(e.target instanceof Node && ref.current?.contains(e.target))) p.onClose(false);
    };
    const onResize = () => p.onClose(false);
    document.addEventListener('mousedown', onDown, true);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onResize);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onResize);
    };
  }, []);

  const labels = () => itemIndexes.map((i) => (p.items[i] as { label: string }).label);
  const enabled = () => itemIndexes.map((i) => !(p.items[i] as { disabled?: boolean }).disabled);

  const onKeyDown = (e: KeyboardEvent) => {
    const n = itemIndexes.length;
    const at = currentK();
    if (e.key === 'ArrowDown') focusAt((at + 1) % n);
    else if (e.key === 'ArrowUp') focusAt((at - 1 + n) % n);
    else if (e.key === 'Home') focusAt(0);
    else if (e.key === 'End') focusAt(n - 1);
    else if (e.key === 'Escape' || e.key === 'Tab') p.onClose(true);
    else if (TypeAhead.printable(e)) {
      const hit = typeAhead.current.key(e.key, performance.now(), labels(), at, enabled());
      if (hit === null) return;
      focusAt(hit);
    } else return;
    e.preventDefault();
    e.stopPropagation();
  };

  const out: ComponentChildren[] = [];
  p.items.forEach((entry, i) => {
    if (entry.kind === 'rule') out.push(<div class="menu-rule" role="separator" key={`r${i}`} />);
    else if (entry.kind === 'group')
      out.push(
        <div class="menu-group-label" role="presentation" key={`g${i}`}>
          {entry.label}
        </div>,
      );
    else {
      if (entry.ruleBefore) out.push(<div class="menu-rule" role="separator" key={`rb${i}`} />);
      const checked = !!entry.checked;
      const itemRole = p.role === 'listbox' ? 'option' : entry.checked === undefined ? 'menuitem' : 'menuitemcheckbox';
      const state = p.role === 'listbox' ? { 'aria-selected': checked } : itemRole === 'menuitem' ? {} : { 'aria-checked': checked };
      out.push(
        <div
          key={`i${i}`}
          role={itemRole}
          tabIndex={-1}
          class={`menu-item${entry.danger ? ' danger' : ''}`}
          data-menu-item
          data-checked={String(checked)}
          aria-disabled={entry.disabled ? 'true' : undefined}
          {...state}
          onClick={() => !entry.disabled && p.onChoose(i)}
          onKeyDown={(e) => {
            if ((e.key === 'Enter' || e.key === ' ') && !entry.disabled) {
              e.preventDefault();
              e.stopPropagation();
              p.onChoose(i);
            }
          }}
        >
          {p.checkStyle === 'checkbox' ? (
            <input type="checkbox" class="menu-check" checked={checked} tabIndex={-1} aria-hidden="true" />
          ) : (
            <span class="menu-tick" aria-hidden="true">
              {checked ? '✓' : ''}
            </span>
          )}
          <span class="menu-item-text">
            <span class="menu-item-label" data-cut-label={entry.label}>
              {entry.label}
            </span>
            {entry.detail && <span class="menu-item-detail">{entry.detail}</span>}
          </span>
          {entry.hint && <span class="menu-item-hint">{entry.hint}</span>}
        </div>,
      );
    }
  });

  return (
    <div ref={ref} class="menu" role={p.role} aria-label={p.label} aria-multiselectable={p.multiselectable ? true : undefined} onKeyDown={onKeyDown}>
      {out}
    </div>
  );
}

/** A menu's trigger: its element, whether (and how) the menu is open, and the close that may return focus. */
function useTrigger<T>() {
  const trigger = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState<T>();
  const close = (focus: boolean) => {
    setOpen(undefined);
    if (focus) trigger.current?.focus();
  };
  return { trigger, open, setOpen, close };
}

export interface DropdownOption<V> {
  value: V;
  label: string;
  detail?: string;
  hint?: string;
  disabled?: boolean;
  ruleBefore?: boolean;
}

/** A button showing the selected option that opens a list box. */
export function Dropdown<V>({
  options,
  value,
  placeholder = 'Choose…',
  label,
  disabled,
  onChange,
}: {
  options: DropdownOption<V>[];
  value: V | undefined;
  placeholder?: string;
  label: string;
  disabled?: boolean;
  onChange: (value: V) => void;
}) {
  const { trigger, open, setOpen, close } = useTrigger<{ firstChar?: string }>();
  const selected = options.find((o) => o.value === value);
  return (
    <>
      <button
        ref={trigger}
        type="button"
        class="btn btn-secondary dropdown-trigger"
        aria-haspopup="listbox"
        aria-expanded={!!open}
        aria-label={`${label}: ${selected?.label ?? placeholder}`}
        disabled={disabled}
        onClick={() => (open ? close(false) : setOpen({}))}
        onKeyDown={(e) => {
          if (open) return;
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') setOpen({});
          else if (TypeAhead.printable(e) && e.key !== ' ') setOpen({ firstChar: e.key });
          else return;
          e.preventDefault();
        }}
      >
        <span class="dropdown-label">{selected?.label ?? placeholder}</span>
        <Icon name="caret" size={14} />
      </button>
      {open && (
        <MenuPopup
          role="listbox"
          label={label}
          trigger={trigger}
          firstChar={open.firstChar}
          checkStyle="tick"
          items={options.map((o) => ({
            kind: 'item',
            label: o.label,
            detail: o.detail,
            hint: o.hint,
            disabled: o.disabled,
            ruleBefore: o.ruleBefore,
            checked: o.value === value,
          }))}
          onChoose={(i) => {
            close(true);
            if (options[i].value !== value) onChange(options[i].value);
          }}
          onClose={close}
        />
      )}
    </>
  );
}

/** A button with a summary that opens a list box of check boxes; it stays open. */
export function MultiSelect<V>({
  options,
  selected,
  summary,
  label,
  onToggle,
}: {
  options: DropdownOption<V>[];
  selected: readonly V[];
  summary: string;
  label: string;
  onToggle: (value: V, on: boolean) => void;
}) {
  const { trigger, open, setOpen, close } = useTrigger<true>();
  return (
    <>
      <button
        ref={trigger}
        type="button"
        class="btn btn-secondary dropdown-trigger"
        aria-haspopup="listbox"
        aria-expanded={!!open}
        aria-label={`${label}: ${summary}`}
        onClick={() => (open ? close(false) : setOpen(true))}
        onKeyDown={(e) => {
          if (!open && (e.key === 'ArrowDown' || e.key === 'ArrowUp')) {
            e.preventDefault();
            setOpen(true);
          }
        }}
      >
        <span class="dropdown-label">{summary}</span>
        <Icon name="caret" size={14} />
      </button>
      {open && (
        <MenuPopup
          role="listbox"
          multiselectable
          label={label}
          trigger={trigger}
          checkStyle="checkbox"
          items={options.map((o) => ({ kind: 'item', label: o.label, detail: o.detail, disabled: o.disabled, checked: selected.includes(o.value) }))}
          onChoose={(i) => onToggle(options[i].value, !selected.includes(options[i].value))}
          onClose={close}
        />
      )}
    </>
  );
}

export type MenuButtonItem =
  | { kind: 'item'; label: string; detail?: string; hint?: string; disabled?: boolean; danger?: boolean; onSelect: () => void }
  | { kind: 'check'; label: string; checked: boolean; disabled?: boolean; onSelect: () => void }
  | { kind: 'rule' }
  | { kind: 'group'; label: string };

/** A button that opens a menu of items, check-box items, groups and rules. */
export function MenuButton({
  label,
  items,
  children,
  kind = 'secondary',
}: {
  label: string;
  items: MenuButtonItem[];
  children: ComponentChildren;
  kind?: 'secondary' | 'ghost' | 'square';
}) {
  const { trigger, open, setOpen, close } = useTrigger<true>();
  return (
    <>
      <button
        ref={trigger}
        type="button"
        class={`btn btn-${kind}`}
        aria-haspopup="menu"
        aria-expanded={!!open}
        aria-label={label}
        onClick={() => (open ? close(false) : setOpen(true))}
        onKeyDown={(e) => {
          if (!open && e.key === 'ArrowDown') {
            e.preventDefault();
            setOpen(true);
          }
        }}
      >
        {children}
      </button>
      {open && (
        <MenuPopup
          role="menu"
          label={label}
          trigger={trigger}
          items={items.map((i) =>
            i.kind === 'item'
              ? { kind: 'item', label: i.label, detail: i.detail, hint: i.hint, disabled: i.disabled, danger: i.danger }
              : i.kind === 'check'
                ? { kind: 'item', label: i.label, checked: i.checked, disabled: i.disabled }
                : i,
          )}
          onChoose={(k) => {
            const item = items[k] as { onSelect: () => void };
            close(true);
            item.onSelect();
          }}
          onClose={close}
        />
      )}
    </>
  );
}

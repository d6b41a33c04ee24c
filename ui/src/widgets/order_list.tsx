// The device order list: a trigger showing the device in use and a popup list that
// reorders by drag or Alt+arrows, uses a device now, or forgets it.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { Chip, Icon, InfoTip, MenuPopup, placeBeside, type MenuEntry } from '.';
import { fitMenu } from './placement';
import {
  canForget,
  canUseNow,
  cutName,
  KIND_TEXTS,
  move,
  numbers,
  rowName,
  rowState,
  SYSTEM_DEFAULT,
  TRANSPORTS,
  triggerLabel,
  type DeviceKind,
  type DeviceListing,
} from '../devices_model';

const COMMANDS = {
  input: { order: 'set_input_device_order', use: 'use_input_device_now', forget: 'forget_input_device' },
  output: { order: 'set_output_device_order', use: 'use_output_device_now', forget: 'forget_output_device' },
};

// `toDevices`, where the list stands outside the Devices page: while no meeting keeps a
// device, the list ends with a way to test both tracks there.
export function OrderList({
  kind,
  listing,
  onListing,
  onChanged,
  toDevices,
}: {
  kind: DeviceKind;
  listing: DeviceListing;
  onListing: (l: DeviceListing) => void;
  onChanged?: () => void;
  toDevices?: () => void;
}) {
  const texts = KIND_TEXTS[kind];
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string>();
  const [shown, setShown] = useState(listing.rows);
  const [active, setActive] = useState(0);
  const [drag, setDrag] = useState<{ from: number; startY: number; startX: number; y: number; moving: boolean; onGrip: boolean; middles: number[] }>();
  const [announce, setAnnounce] = useState('');
  const [menuFor, setMenuFor] = useState<number>();
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const popup = useRef<HTMLDivElement>(null);
  const menuRow = useRef<HTMLElement | null>(null);
  // A new listing replaces the shown order unless a drag is in progress.
  useEffect(() => {
    if (!drag) setShown(listing.rows);
  }, [listing]);
  // The popup is placed like a menu under (or above) the trigger, again when its size changes.
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const t = trigger.current?.getBoundingClientRect();
      const m = popup.current;
      if (!t || !m) return;
      const at = placeBeside(t, fitMenu(m, t), { width: window.innerWidth, height: window.innerHeight });
      m.style.left = `${at.left}px`;
      m.style.top = `${at.top}px`;
    };
    place();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(place) : undefined;
    if (popup.current) observer?.observe(popup.current);
    return () => observer?.disconnect();
  }, [open]);
  useEffect(() => {
    if (!open) {
      setMenuFor(undefined);
      return;
    }
    const i = listing.rows.findIndex((r) => r.inUse);
    setActive(i < 0 ? 0 : i);
    list.current?.focus();
    const inside = (t: EventTarget | null) => t instanceof Node && !!popup.current?.contains(t);
    const outside = (e: MouseEvent) => !inside(e.target) && e.target !== trigger.current && setOpen(false);
    const scrolled = (e: Event) => !inside(e.target) && setOpen(false);
    const away = () => setOpen(false);
    document.addEventListener('mousedown', outside, true);
    window.addEventListener('scroll', scrolled, true);
    window.addEventListener('resize', away);
    return () => {
      document.removeEventListener('mousedown', outside, true);
      window.removeEventListener('scroll', scrolled, true);
      window.removeEventListener('resize', away);
    };
  }, [open]);

  const run = async (cmd: string, args: Record<string, unknown>, restore?: () => void) => {
    setError(undefined);
    try {
      const l = await invoke<DeviceListing>(cmd, args);
      onListing(l);
      onChanged?.();
    } catch (e) {
      restore?.();
      setError(`${texts.prefix}: ${errorText(e)}`);
    }
  };
  const commit = (next: typeof shown, movedKey: string) => {
    if (next.every((r, i) => r.key === shown[i].key) && next.every((r, i) => r.key === listing.rows[i].key)) return;
    setShown(next);
    const at = next.findIndex((r) => r.key === movedKey);
    setActive(at);
    const r = next[at];
    setAnnounce(`${rowName(r, listing.systemDefaultNow)}, moved to ${at + 1} of ${next.length}.`);
    void run(COMMANDS[kind].order, { keys: next.map((x) => x.key) }, () => setShown(listing.rows));
  };
  const useNow = (i: number) => canUseNow(shown[i]) && void run(COMMANDS[kind].use, { key: shown[i].key });
  const forget = (i: number) => canForget(shown[i]) && void run(COMMANDS[kind].forget, { key: shown[i].key });
  const moveRow = (from: number, to: number) => to !== from && commit(move(shown, from, to), shown[from].key);
  const openMenu = (i: number) => {
    menuRow.current = list.current?.querySelector<HTMLElement>(`#order-${kind}-${i}`) ?? null;
    setActive(i);
    setMenuFor(i);
  };
  const closeMenu = (focus: boolean) => {
    setMenuFor(undefined);
    if (focus) list.current?.focus();
  };
  // The row menu: what each item does, in menu order.
  const menuActions = (i: number) => [() => moveRow(i, i - 1), () => moveRow(i, i + 1), () => moveRow(i, 0), () => useNow(i), () => forget(i)];
  const menuItems = (i: number): MenuEntry[] => [
    { kind: 'item', label: 'Move up', hint: 'Alt ↑', disabled: i === 0 },
    { kind: 'item', label: 'Move down', hint: 'Alt ↓', disabled: i === shown.length - 1 },
    { kind: 'item', label: 'Move to top', disabled: i === 0 },
    { kind: 'item', label: 'Use now', hint: '↵', disabled: !canUseNow(shown[i]), ruleBefore: true },
    { kind: 'item', label: 'Forget', disabled: !canForget(shown[i]) },
  ];

  const onKeyDown = (e: KeyboardEvent) => {
    const last = shown.length - 1;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (drag) return setDrag(undefined);
      setOpen(false);
      trigger.current?.focus();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const to = Math.min(last, Math.max(0, active + (e.key === 'ArrowDown' ? 1 : -1)));
      if (e.altKey) {
        if (to !== active) commit(move(shown, active, to), shown[active].key);
      } else setActive(to);
    } else if (e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      setActive(e.key === 'Home' ? 0 : last);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      useNow(active);
    } else if (e.key === 'Delete') {
      e.preventDefault();
      forget(active);
    } else if (e.key === ' ' || (e.key === 'F10' && e.shiftKey)) {
      e.preventDefault();
      openMenu(active);
    }
  };

  // Pointer drag: 4 px starts it; the gap is the first row whose middle lies below the pointer.
  // Measured once when the press starts, in the saved order, so rows sliding aside do not move the gap.
  const rowMiddles = () =>
    [...(list.current?.querySelectorAll<HTMLElement>('.order-row') ?? [])].map((el) => {
      const b = el.getBoundingClientRect();
      return b.top + b.height / 2;
    });
  const gapAt = (y: number, middles: number[]) => {
    const i = middles.findIndex((m) => m > y);
    return i < 0 ? middles.length : i;
  };
  const onPointerDown = (i: number) => (e: PointerEvent) => {
    if (e.button !== 0) return;
    setActive(i);
    const onGrip = e.target instanceof Element && !!e.target.closest('.grip');
    setDrag({ from: i, startY: e.clientY, startX: e.clientX, y: e.clientY, moving: false, onGrip, middles: rowMiddles() });
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  const onPointerMove = (e: PointerEvent) => {
    if (!drag) return;
    const moving = drag.moving || Math.hypot(e.clientX - drag.startX, e.clientY - drag.startY) >= 4;
    setDrag({ ...drag, y: e.clientY, moving });
  };
  const onPointerUp = (e: PointerEvent) => {
    if (!drag) return;
    const d = drag;
    setDrag(undefined);
    if (!d.moving) return d.onGrip ? openMenu(d.from) : useNow(d.from);
    let to = gapAt(e.clientY, d.middles);
    if (to > d.from) to -= 1;
    commit(move(shown, d.from, to), shown[d.from].key);
  };

  // While dragging, the order as it would land.
  let view = shown;
  if (drag?.moving) {
    let to = gapAt(drag.y, drag.middles);
    if (to > drag.from) to -= 1;
    view = move(shown, drag.from, to);
  }
  const nums = numbers(view, listing.rows);
  const sdAt = view.findIndex((r) => r.key === SYSTEM_DEFAULT);
  const kept = listing.rows.find((r) => r.key === listing.keptByMeeting);
  const inUse = listing.rows.find((r) => r.inUse);
  // The whole name, for a trigger whose label was cut.
  const inUseName = inUse && rowName(inUse, listing.systemDefaultNow);
  return (
    <div class="order-list-wrap">
      <button
        ref={trigger}
        type="button"
        class="btn btn-secondary dropdown-trigger"
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-label={`${texts.control}: ${triggerLabel(kind, listing)}`}
        onClick={() => setOpen(!open)}
        onKeyDown={(e) => e.key === 'ArrowDown' && (e.preventDefault(), setOpen(true))}
      >
        <span class="dropdown-label" title={inUseName && inUseName !== triggerLabel(kind, listing) ? inUseName : undefined}>
          {triggerLabel(kind, listing)}
        </span>
        <Icon name="caret" size={14} />
      </button>
      {open && (
        <div
          class="order-popup"
          role="dialog"
          aria-label={texts.title}
          ref={popup}
          onFocusOut={(e) => !popup.current?.contains(e.relatedTarget as Node) && e.relatedTarget && setOpen(false)}
        >
          <div class="order-head">
            <strong>{texts.title}</strong>
            <InfoTip label={texts.title} tip={{ ...texts.tip, examples: [...texts.tip.examples] }} />
          </div>
          <p class="muted">{shown[0]?.key === SYSTEM_DEFAULT ? texts.defaultFirst : 'Drag to set the order; click one to use it now.'}</p>
          {kept && <p class="muted">{`This meeting keeps the ${rowName(kept, listing.systemDefaultNow)}.`}</p>}
          <div
            class={`order-rows${drag?.moving ? ' dragging' : ''}`}
            role="listbox"
            aria-label={texts.title}
            tabIndex={0}
            ref={list}
            aria-activedescendant={`order-${kind}-${active}`}
            onKeyDown={onKeyDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
          >
            {view.map((r, i) => {
              const st = rowState(r, listing.keptByMeeting);
              const dragged = drag?.moving && r.key === shown[drag.from].key;
              return (
                <div key={r.key}>
                  {dragged && <div class="drop-line" />}
                  <div
                    id={`order-${kind}-${i}`}
                    role="option"
                    aria-selected={i === active}
                    class={`order-row${i === active ? ' active' : ''}${r.connected ? '' : ' dim'}${sdAt >= 0 && i > sdAt ? ' below' : ''}${dragged ? ' dragged' : ''}`}
                    onPointerDown={onPointerDown(shown.findIndex((x) => x.key === r.key))}
                  >
                    <span class="grip" aria-hidden="true">
                      ⋮⋮
                    </span>
                    <span class="order-num">{nums[i] ?? ''}</span>
                    <span class="order-name">
                      <span class="order-name-text" data-cut-label={rowName(r, listing.systemDefaultNow)}>
                        {cutName(rowName(r, listing.systemDefaultNow))}
                      </span>
                      {TRANSPORTS[r.transport] && <span class="muted"> {TRANSPORTS[r.transport]}</span>}
                    </span>
                    {st.chip ? (
                      <Chip tone={st.chip} small>
                        {st.text}
                      </Chip>
                    ) : (
                      <span class="muted">{st.text}</span>
                    )}
                  </div>
                  {r.key === SYSTEM_DEFAULT && i < view.length - 1 && <div class="order-separator">Dravo won't switch to these on its own.</div>}
                </div>
              );
            })}
          </div>
          {!kept && toDevices && (
            <p class="muted order-foot">
              Test both in Devices.{' '}
              <button type="button" class="btn btn-pane-link" onClick={() => (setOpen(false), toDevices())}>
                Devices ›
              </button>
            </p>
          )}
          {menuFor !== undefined && shown[menuFor] && (
            <MenuPopup
              role="menu"
              label={`${rowName(shown[menuFor], listing.systemDefaultNow)} actions`}
              trigger={menuRow}
              anchor={() => {
                const l = list.current?.getBoundingClientRect();
                const r = menuRow.current?.getBoundingClientRect();
                if (!l || !r) return undefined;
                return { left: l.left + 18, right: l.left + 18, top: r.top, bottom: r.bottom };
              }}
              items={menuItems(menuFor)}
              onChoose={(k) => {
                const at = menuFor;
                closeMenu(true);
                menuActions(at)[k]();
              }}
              onClose={closeMenu}
            />
          )}
        </div>
      )}
      <p class="sr-only" aria-live="polite">
        {announce}
      </p>
      {error && (
        <p class="error-line" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

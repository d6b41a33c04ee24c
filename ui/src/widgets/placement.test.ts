import { describe, expect, it } from 'vitest';
import { menuWidths, placeBeside, placeTip, TypeAhead } from './placement';

const win = { width: 1000, height: 640 };
const box = (left: number, top: number, w = 100, h = 32) => ({ left, top, right: left + w, bottom: top + h });

describe('menu placement', () => {
  it.each([
    { name: 'fits below', trigger: box(100, 100), size: { width: 200, height: 150 }, want: { left: 100, top: 136, above: false } },
    { name: 'near the bottom opens above', trigger: box(100, 560), size: { width: 200, height: 150 }, want: { left: 100, top: 406, above: true } },
    { name: 'no room either way stays below, clamped', trigger: box(100, 300), size: { width: 200, height: 500 }, want: { left: 100, top: 132, above: false } },
    {
      name: 'right overflow aligns the right edges',
      trigger: box(900, 100, 80),
      size: { width: 200, height: 100 },
      want: { left: 780, top: 136, above: false },
    },
    { name: 'kept 8 px inside on the left', trigger: box(2, 100, 40), size: { width: 200, height: 100 }, want: { left: 8, top: 136, above: false } },
  ])('$name', ({ trigger, size, want }) => expect(placeBeside(trigger, size, win)).toEqual(want));

  it('places tips 8 px away against the widened trigger and keeps the arrow off the edges', () => {
    const t = placeTip(box(990, 100, 16, 16), { width: 240, height: 80 }, win);
    expect(t.top).toBe(124);
    expect(t.left).toBe(win.width - 8 - 240);
    expect(t.arrow).toBe(240 - 14);
    const left = placeTip(box(0, 100, 16, 16), { width: 240, height: 80 }, win);
    expect(left.arrow).toBe(14);
    // A DOMRect-like trigger whose fields are getters on its prototype.
    const rect = Object.create({
      get left() {
        return 100;
      },
      get right() {
        return 116;
      },
      get top() {
        return 600;
      },
      get bottom() {
        return 616;
      },
    });
    expect(placeTip(rect, { width: 240, height: 80 }, win)).toMatchObject({ top: 512, above: true });
  });
});

describe('menu widths', () => {
  it.each([
    { name: 'a small anchor gets the menu minimum', anchor: 32, win: 1180, want: { min: 180, max: 440 } },
    { name: 'a wide trigger sets the minimum', anchor: 332, win: 1180, want: { min: 332, max: 440 } },
    { name: 'a trigger wider than the cap is capped', anchor: 600, win: 1180, want: { min: 440, max: 440 } },
    { name: 'a narrow window caps both inside its margins', anchor: 332, win: 300, want: { min: 284, max: 284 } },
  ])('$name', ({ anchor, win: w, want }) => expect(menuWidths(anchor, w)).toEqual(want));
});

describe('type-ahead', () => {
  const labels = ['Bash', 'Bell', 'Cat', 'Bird'];
  const run = (keys: [string, number][], start = 0) => {
    const t = new TypeAhead();
    let at = start;
    const seen: string[] = [];
    for (const [k, ms] of keys) {
      const hit = t.key(k, ms, labels, at);
      if (hit !== null) at = hit;
      seen.push(labels[at]);
    }
    return seen;
  };

  it('steps through items starting with a repeated letter, wrapping', () => {
    expect(
      run([
        ['b', 0],
        ['b', 100],
        ['b', 200],
      ]),
    ).toEqual(['Bell', 'Bird', 'Bash']);
  });

  it('matches a typed prefix from the current item on', () => {
    expect(
      run([
        ['b', 0],
        ['e', 100],
      ]),
    ).toEqual(['Bell', 'Bell']);
    expect(
      run([
        ['B', 0],
        ['I', 100],
      ]),
    ).toEqual(['Bell', 'Bird']);
  });

  it('starts a new text after more than 700 ms', () => {
    expect(
      run([
        ['b', 0],
        ['c', 701],
      ]),
    ).toEqual(['Bell', 'Cat']);
    expect(
      run([
        ['b', 0],
        ['c', 700],
      ]),
    ).toEqual(['Bell', 'Bell']);
  });

  it('takes a space only inside a text and skips disabled items', () => {
    const t = new TypeAhead();
    expect(t.key(' ', 0, labels, 0)).toBeNull();
    expect(new TypeAhead().key('b', 0, labels, 0, [true, false, true, true])).toBe(3);
  });
});

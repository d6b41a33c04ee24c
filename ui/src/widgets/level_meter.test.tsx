import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { LevelBar } from './level_meter';

describe('level bar', () => {
  it('moves the peak mark once per reading, not per redraw, and hides it when not monitoring', () => {
    const root = document.createElement('div');
    const draw = (reading: object | undefined, fill: number, monitoring = true) =>
      act(() =>
        render(
          <LevelBar label="Microphone level" reading={reading} fill={fill} zoneLowDbfs={-35} warn={false} monitoring={monitoring} periodMs={100} scale />,
          root,
        ),
      );
    const peak = () => root.querySelector<HTMLElement>('.meter-peak')?.style.left;
    const loud = {};
    const soft = {};
    draw(loud, 80);
    expect(peak()).toBe('80%');
    draw(soft, 10);
    expect(peak()).toBe('78%');
    draw(soft, 10);
    expect(peak()).toBe('78%');
    expect(root.querySelector<HTMLElement>('.meter-zone-mark')?.style.left).toBe('50%');
    draw(undefined, 0, false);
    expect(peak()).toBeUndefined();
    // Monitoring again starts from 0.
    draw({}, 20);
    expect(peak()).toBe('20%');
    act(() => render(null, root));
  });
});

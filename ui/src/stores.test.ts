import { afterEach, describe, expect, it } from 'vitest';
import { installEventSink } from './bridge';
import { Store } from './stores';

interface Pending<T> {
  resolve(v: T): void;
  reject(e: unknown): void;
}

function manual<T>() {
  const reads: Pending<T>[] = [];
  const read = () => new Promise<T>((resolve, reject) => reads.push({ resolve, reject }));
  return { reads, read };
}

const tick = () => new Promise((r) => setTimeout(r, 0));
const stops: (() => void)[] = [];
afterEach(() => stops.splice(0).forEach((s) => s()));

describe('stores', () => {
  it('drops the late reply of an older read', async () => {
    const { reads, read } = manual<string>();
    const s = new Store<string>({ read });
    stops.push(s.subscribe(() => {}));
    s.refresh();
    reads[1].resolve('new');
    reads[0].resolve('old');
    await tick();
    expect(s.get()).toBe('new');
  });

  it('lets a pushed value supersede a read in flight', async () => {
    const { reads, read } = manual<string>();
    const s = new Store<string>({ read });
    stops.push(s.subscribe(() => {}));
    s.push('from a command');
    reads[0].resolve('stale');
    await tick();
    expect(s.get()).toBe('from a command');
  });

  it.each([
    { clearOnError: false, want: 'good' },
    { clearOnError: true, want: undefined },
  ])('after a failed read keeps the last good value unless told to clear ($clearOnError)', async ({ clearOnError, want }) => {
    const { reads, read } = manual<string>();
    const s = new Store<string>({ read, clearOnError });
    stops.push(s.subscribe(() => {}));
    reads[0].resolve('good');
    await tick();
    s.refresh();
    reads[1].reject('disk full');
    await tick();
    expect(s.get()).toBe(want);
    expect(s.lastError()).toBe('disk full');
  });

  it('subscribes to its events with the first subscriber and drops them with the last', async () => {
    installEventSink();
    const { reads, read } = manual<string[]>();
    const s = new Store<string[]>({ read, replaceOn: ['attention-changed'], rereadOn: ['settings-changed'] });
    const a = s.subscribe(() => {});
    const b = s.subscribe(() => {});
    expect(reads).toHaveLength(1);
    await tick();
    window.__dravo_event!('attention-changed', ['x']);
    expect(s.get()).toEqual(['x']);
    window.__dravo_event!('settings-changed', null);
    expect(reads).toHaveLength(2);
    a();
    window.__dravo_event!('attention-changed', ['y']);
    expect(s.get()).toEqual(['y']);
    b();
    window.__dravo_event!('attention-changed', ['z']);
    window.__dravo_event!('settings-changed', null);
    expect(s.get()).toEqual(['y']);
    expect(reads).toHaveLength(2);
  });
});

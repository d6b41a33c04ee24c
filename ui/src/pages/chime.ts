// The meeting-audio test's chime: eight notes alternating 659.25 Hz and 880 Hz, 0.25 s
// each from 0.3 s, rising to 0.15 in 30 ms and falling away by each note's end.
export const CHIME = { first: 0.3, note: 0.25, count: Math.round((2.3 - 0.3) / 0.25), peak: 0.15, attack: 0.03, closeAfterMs: 2400 };

export function chimeNotes(): { at: number; hz: number }[] {
  return Array.from({ length: CHIME.count }, (_, i) => ({ at: CHIME.first + i * CHIME.note, hz: i % 2 === 0 ? 659.25 : 880 }));
}

export function playChime(): void {
  const Ctx = (window as unknown as { AudioContext?: typeof AudioContext }).AudioContext;
  if (!Ctx) return;
  let ctx: AudioContext;
  try {
    ctx = new Ctx();
  } catch {
    return;
  }
  const t0 = ctx.currentTime;
  for (const n of chimeNotes()) {
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.frequency.value = n.hz;
    gain.gain.setValueAtTime(0, t0 + n.at);
    gain.gain.linearRampToValueAtTime(CHIME.peak, t0 + n.at + CHIME.attack);
    gain.gain.exponentialRampToValueAtTime(0.0001, t0 + n.at + CHIME.note);
    osc.connect(gain).connect(ctx.destination);
    osc.start(t0 + n.at);
    osc.stop(t0 + n.at + CHIME.note);
  }
  setTimeout(() => void ctx.close().catch(() => {}), CHIME.closeAfterMs);
}

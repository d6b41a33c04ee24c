// Texts may mark bold spans as **text** and carry line breaks. Drawn copies build
// elements (never HTML from the text); read-aloud copies drop the marks.
import type { ComponentChildren } from 'preact';

const BOLD = /\*\*([^*\n]+)\*\*/g;

function line(text: string): ComponentChildren[] {
  const out: ComponentChildren[] = [];
  let last = 0;
  for (const m of text.matchAll(BOLD)) {
    if (m.index! > last) out.push(text.slice(last, m.index));
    out.push(<strong>{m[1]}</strong>);
    last = m.index! + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

/** The text with bold spans as <strong> and each line on its own line. */
export function Markup({ text }: { text: string }) {
  const lines = text.split('\n');
  if (lines.length === 1) return <>{line(text)}</>;
  return (
    <>
      {lines.map((l, i) => (
        <span class="markup-line" key={i}>
          {line(l)}
        </span>
      ))}
    </>
  );
}

/** The read-aloud copy: marks dropped, line breaks turned into spaces. */
export function plainText(text: string): string {
  return text.replace(BOLD, '$1').replace(/\n/g, ' ');
}

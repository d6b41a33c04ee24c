// Rows, row groups, section heads and readout rows: the layout of the settings pages.
import type { ComponentChildren } from 'preact';
import { useNavigation } from '../app/context';
import { fullName, type PageId } from '../nav';
import { InfoTip, type TipContent } from './tip';

export function SectionHead({
  title,
  note,
  tip,
  beside,
  sub,
  trailing,
  level = 2,
}: {
  title: string;
  note?: ComponentChildren;
  tip?: TipContent;
  beside?: ComponentChildren;
  sub?: ComponentChildren;
  trailing?: ComponentChildren;
  level?: 2 | 3;
}) {
  const H = level === 2 ? 'h2' : 'h3';
  return (
    <div class="section-head">
      <div class="section-head-text">
        <div class="section-title-line">
          <H class="section-title">{title}</H>
          {tip && <InfoTip label={title} tip={tip} />}
          {beside}
          {note && <span class="section-note">{note}</span>}
        </div>
        {sub && <p class="section-sub">{sub}</p>}
      </div>
      {trailing}
    </div>
  );
}

export function RowGroup({ title, note, tip, children }: { title?: string; note?: ComponentChildren; tip?: TipContent; children: ComponentChildren }) {
  return (
    <section class="row-group-block">
      {title && <SectionHead title={title} note={note} tip={tip} />}
      <div class="row-group">{children}</div>
    </section>
  );
}

export function Row({
  title,
  tip,
  hint,
  hint2,
  disabled,
  target,
  children,
}: {
  title: ComponentChildren;
  tip?: TipContent;
  hint?: ComponentChildren;
  hint2?: ComponentChildren;
  disabled?: boolean;
  target?: string;
  children?: ComponentChildren;
}) {
  return (
    <div class={`row${disabled ? ' disabled' : ''}`} data-target={target}>
      <div class="row-text">
        <div class="row-title">
          {title}
          {tip && typeof title === 'string' && <InfoTip label={title} tip={tip} />}
        </div>
        {hint && <div class="row-hint">{hint}</div>}
        {hint2 && <div class="row-hint2">{hint2}</div>}
      </div>
      {children !== undefined && <div class="row-control">{children}</div>}
    </div>
  );
}

/** A value and a link "{label} ›" to another page, with this page as the return page. */
export function ReadoutRow({
  title,
  hint,
  value,
  page,
  target,
  label,
}: {
  title: string;
  hint?: ComponentChildren;
  value: ComponentChildren;
  page: PageId;
  target?: string;
  label?: string;
}) {
  const nav = useNavigation();
  return (
    <Row title={title} hint={hint}>
      <span class="readout">{value}</span>
      <button type="button" class="btn btn-readout-link" onClick={() => nav.navigate(page, { target, returnTo: nav.page })}>
        {`${label ?? fullName(page)} ›`}
      </button>
    </Row>
  );
}

/** A row that says where something goes, with a link to the page that changes it. */
export function ChangeRow({
  title,
  value,
  hint,
  page,
  target,
  label,
  link = 'Change',
}: {
  title: string;
  value?: string;
  hint: string;
  page: PageId;
  target?: string;
  label?: string;
  link?: string;
}) {
  const nav = useNavigation();
  return (
    <Row title={title} hint={hint}>
      {value && <span class="readout">{value}</span>}
      <button type="button" class="btn btn-readout-link" aria-label={label} onClick={() => nav.navigate(page, { target, returnTo: nav.page })}>
        {link}
      </button>
    </Row>
  );
}

// The frame of the application pages: skip link, sidebar, banner strip, page header
// with tabs, the page, and up to one sheet on top (the rest is inert meanwhile).
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { fullName, isPageId, pageInfo, sectionLabel, sectionPages, shortName, type PageId } from '../nav';
import { recorderState } from '../meetings/recorder_state';
import { PAGE_COMPONENTS } from '../pages';
import CheckPastingSheet from '../sheets/check_pasting';
import HowToUseSheet from '../sheets/how_to_use';
import LicencesSheet from '../sheets/licences';
import WhatsNewSheet from '../sheets/whats_new';
import { attentionStore, meetingPhaseStore, releaseNotesStore, settingsStore, updaterStore, useStore } from '../stores';
import { Banner } from '../widgets/basic';
import { ShortcutDisplay } from '../widgets/shortcut';
import { computeBanners, dismissKey, type BannerModel } from './banners';
import { NavigationContext, ShellContext, type NavigateOptions, type Navigation, type SheetName } from './context';
import { Sidebar } from './Sidebar';
import { Tabs } from './Tabs';

export interface PageRequest {
  page: PageId;
  seq: number;
}

interface NavState {
  page: PageId;
  target?: string;
  returnTo?: PageId;
}

interface WhatsNewOpen {
  seq: number;
  justUpdated: boolean;
}

export function AppShell({ pageRequest, whatsNewSeq, onReopenTry }: { pageRequest?: PageRequest; whatsNewSeq: number; onReopenTry: () => void }) {
  const [nav, setNav] = useState<NavState>({ page: pageRequest?.page ?? 'home' });
  const [sheets, setSheets] = useState<Partial<Record<SheetName, boolean>>>({});
  const [whatsNew, setWhatsNew] = useState<WhatsNewOpen>();
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(new Set());
  const [focusSeq, setFocusSeq] = useState(0);
  const heading = useRef<HTMLHeadingElement>(null);
  const meetingsRow = useRef<HTMLButtonElement>(null);
  const settings = useStore(settingsStore);
  const attention = useStore(attentionStore);
  const updater = useStore(updaterStore);
  const meeting = useStore(meetingPhaseStore).value;
  useStore(releaseNotesStore);

  const navigate = (page: PageId, options: NavigateOptions = {}) => {
    if (!isPageId(page)) return;
    setNav({ page, target: options.target, returnTo: options.returnTo });
    setFocusSeq((s) => s + 1);
  };

  // The recorder follows the meeting for the whole window, whichever page is shown.
  useEffect(() => {
    recorderState.start();
    return () => recorderState.stop();
  }, []);

  // A layout effect, so a page's own target focus (a normal effect) comes after it.
  useLayoutEffect(() => {
    if (focusSeq > 0) heading.current?.focus();
  }, [focusSeq]);

  useEffect(() => {
    document.title = `Dravo · ${fullName(nav.page)}`;
  }, [nav.page]);

  // Every page opens at its top: the page area scrolls for all of them, so without this a
  // page would open where the one before was scrolled to. Before a target is scrolled to.
  const pageArea = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (pageArea.current) pageArea.current.scrollTop = 0;
  }, [nav.page]);

  // A page request from "app-navigate": that page, no target, no return page.
  const lastRequest = useRef(pageRequest?.seq ?? 0);
  useEffect(() => {
    if (!pageRequest || pageRequest.seq === lastRequest.current) return;
    lastRequest.current = pageRequest.seq;
    navigate(pageRequest.page);
  }, [pageRequest]);

  // What's new: reopened after an update, and on each "whats-new-open".
  useEffect(() => {
    invoke<boolean>('take_whats_new_reopen').then(
      (reopen) => {
        if (reopen === true) {
          navigate('home');
          setWhatsNew((w) => ({ seq: (w?.seq ?? 0) + 1, justUpdated: true }));
        }
      },
      () => {},
    );
  }, []);
  const lastWhatsNew = useRef(whatsNewSeq);
  useEffect(() => {
    if (whatsNewSeq === lastWhatsNew.current) return;
    lastWhatsNew.current = whatsNewSeq;
    invoke('get_updater_check_status')
      .then(
        (s) => updaterStore.push(s as never),
        () => updaterStore.refresh(),
      )
      .finally(() => setWhatsNew((w) => ({ seq: (w?.seq ?? 0) + 1, justUpdated: false })));
  }, [whatsNewSeq]);

  const banners = computeBanners(
    {
      page: nav.page,
      settings: settings.value,
      settingsError: settings.error,
      attention: attention.value,
      meeting,
    },
    dismissed,
  );
  const runBanner = (b: BannerModel) => {
    const a = b.action;
    if (!a) return;
    if (a.kind === 'navigate') navigate(a.page, { target: a.target });
    else
      invoke('dismiss_config_warning').then(
        () => settingsStore.refresh(),
        (e) => console.warn('dismiss_config_warning failed', errorText(e)),
      );
  };

  const info = pageInfo(nav.page);
  const tabs = sectionPages(info.section);
  const live = !!meeting?.live && (meeting.phase === 'recording' || meeting.phase === 'paused');
  const Page = PAGE_COMPONENTS[nav.page];
  const anySheet = Object.values(sheets).some(Boolean) || whatsNew !== undefined;
  const navigation: Navigation = useMemo(() => ({ ...nav, navigate }), [nav]);
  const shell = useMemo(
    () => ({
      openSheet: (name: SheetName) =>
        name === 'whats_new' ? setWhatsNew((w) => ({ seq: (w?.seq ?? 0) + 1, justUpdated: false })) : setSheets((s) => ({ ...s, [name]: true })),
      reopenTry: onReopenTry,
    }),
    [onReopenTry],
  );
  const close = (name: SheetName) => setSheets((s) => ({ ...s, [name]: false }));

  return (
    <NavigationContext.Provider value={navigation}>
      <ShellContext.Provider value={shell}>
        <div class="app" inert={anySheet}>
          <a
            href="#page-heading"
            class="skip-link"
            onClick={(e) => {
              e.preventDefault();
              heading.current?.focus();
            }}
          >
            Skip to page
          </a>
          <Sidebar page={nav.page} meeting={meeting} updater={updater.value} meetingsRowRef={meetingsRow} onNavigate={(p) => navigate(p)} />
          <main class="page-area" ref={pageArea}>
            {banners.length > 0 && (
              <div class="banner-strip">
                {banners.map((b) => (
                  <Banner
                    key={b.id}
                    tone={b.tone}
                    text={b.text}
                    action={b.action && { label: b.action.label, kind: b.action.kind === 'navigate' ? 'link' : 'button', run: () => runBanner(b) }}
                    onDismiss={b.dismissible ? () => setDismissed((d) => new Set(d).add(dismissKey(b))) : undefined}
                  />
                ))}
              </div>
            )}
            <header class="page-header" data-drag-region>
              <div class="page-header-top">
                <h1 id="page-heading" class="page-heading" tabIndex={-1} ref={heading}>
                  {sectionLabel(info.section)}
                </h1>
                {nav.page === 'meetings_recorder' && settings.value && (
                  <p class="head-note">
                    Press <ShortcutDisplay shortcut={settings.value.meetingShortcut} /> in any app.
                  </p>
                )}
              </div>
              {tabs.length > 1 && (
                <div class="tab-row">
                  <Tabs label={`${sectionLabel(info.section)} pages`} pages={tabs} current={nav.page} recording={live} onSelect={(p) => setNav({ page: p })} />
                  {nav.page === 'dictation_history' && settings.value && (
                    <span class="tab-note" aria-label={`Dravo keeps your last ${settings.value.dictationsKept} dictations on this device`}>
                      <LockGlyph />
                      {`Last ${settings.value.dictationsKept}`}
                    </span>
                  )}
                </div>
              )}
            </header>
            <div class={`page-body${info.wide ? ' wide' : ''}`} key={nav.page}>
              {nav.returnTo && (
                <button type="button" class="btn btn-pane-link return-link" onClick={() => navigate(nav.returnTo!)}>
                  {`‹ Back to ${shortName(nav.returnTo)}`}
                </button>
              )}
              <Page />
            </div>
          </main>
        </div>
        {anySheet && <div class="sheet-drag-strip" data-drag-region />}
        {sheets.licences && <LicencesSheet onClose={() => close('licences')} />}
        {sheets.how_to_use && <HowToUseSheet onClose={() => close('how_to_use')} />}
        {sheets.check_pasting && <CheckPastingSheet onClose={() => close('check_pasting')} />}
        {whatsNew && (
          <WhatsNewSheet
            key={whatsNew.seq}
            justUpdated={whatsNew.justUpdated}
            onClose={() => setWhatsNew(undefined)}
            onTry={(p) => {
              setWhatsNew(undefined);
              navigate(p);
            }}
          />
        )}
      </ShellContext.Provider>
    </NavigationContext.Provider>
  );
}

function LockGlyph() {
  return (
    <svg class="icon" width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true">
      <path d="M7 10.5h10a1 1 0 0 1 1 1V19a1 1 0 0 1-1 1H7a1 1 0 0 1-1-1v-7.5a1 1 0 0 1 1-1zM8.5 10.5V8a3.5 3.5 0 0 1 7 0v2.5" />
    </svg>
  );
}

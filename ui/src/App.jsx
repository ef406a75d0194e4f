import { useEffect, useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import { AuthScreen } from './AuthScreen.jsx';
import { DashboardPage } from './DashboardPage.jsx';
import { ErrorBanner } from './ErrorBanner.jsx';
import { useLanguage } from './i18n.js';
import { watchAppMenu } from './menu.js';
import { useIdleLock, watchAppLocked } from './session.js';
import { useSettings } from './settings.js';
import { SettingsPage } from './SettingsPage.jsx';
import { Sidebar } from './Sidebar.jsx';
import { ui, useUi } from './store.js';
import { SubscriptionsPage } from './SubscriptionsPage.jsx';

// Ctrl+N (a new record) and Ctrl+F (the search) from the other pages open the
// subscriptions page first, which then does what was asked; on that page it
// hears them itself. Not while a dialog is open over a page.
function useSubscriptionKeys(page) {
  const current = useRef(page);
  current.current = page;
  useEffect(() => {
    const onKey = (e) => {
      if (e.defaultPrevented || e.altKey || e.shiftKey || !(e.ctrlKey || e.metaKey)) return;
      if (current.current === 'subscriptions' || document.querySelector('[aria-modal="true"]')) return;
      const key = e.key.toLowerCase();
      if (key !== 'n' && key !== 'f') return;
      e.preventDefault();
      ui.askSubscriptions(key === 'n' ? 'add' : 'search');
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}

// The main view exists only while unlocked, and holds the settings meanwhile:
// auto-lock follows the stored minutes, and is off until they have been read.
function MainLayout() {
  const page = useUi((s) => s.page);
  const lockMinutes = useSettings((s) => s?.auto_lock_minutes ?? 0);
  useIdleLock(lockMinutes);
  useSubscriptionKeys(page);

  // Unlocked on another page, the focus starts on that page's entry in the
  // sidebar rather than nowhere (the subscriptions page puts it on its list).
  useLayoutEffect(() => {
    if (page !== 'subscriptions' && !document.activeElement?.closest('.layout')) {
      document.querySelector('.nav-item.current')?.focus();
    }
  }, []);

  // The page element is kept while only the minutes change, so a long list is not redrawn.
  const content = useMemo(() => {
    if (page === 'dashboard') return <DashboardPage />;
    if (page === 'settings') return <SettingsPage />;
    return <SubscriptionsPage />;
  }, [page]);

  return (
    <div class="layout">
      <Sidebar page={page} />
      <main class="content">{content}</main>
    </div>
  );
}

export function App() {
  const view = useUi((s) => s.view);
  // A change of language draws everything anew in it.
  const language = useLanguage();
  useEffect(() => watchAppLocked(), []);
  useEffect(() => watchAppMenu(), []);
  return (
    <>
      {view === 'main' ? <MainLayout key={language} /> : <AuthScreen key={language} />}
      <ErrorBanner />
    </>
  );
}

import { useCallback, useEffect, useLayoutEffect, useMemo, useState } from 'preact/hooks';
import { get_settings } from './api.js';
import { AuthScreen } from './AuthScreen.jsx';
import { DashboardPage } from './DashboardPage.jsx';
import { ErrorBanner } from './ErrorBanner.jsx';
import { useIdleLock, watchAppLocked } from './session.js';
import { SettingsPage } from './SettingsPage.jsx';
import { Sidebar } from './Sidebar.jsx';
import { useUi } from './store.js';
import { SubscriptionsPage } from './SubscriptionsPage.jsx';

// The main view exists only while unlocked: the auto-lock minutes are read when
// it appears (that is, at unlock) and again after each save on the settings page.
function MainLayout() {
  const page = useUi((s) => s.page);
  const [lockMinutes, setLockMinutes] = useState(0);
  useLayoutEffect(() => {
    get_settings().then((s) => setLockMinutes(s.auto_lock_minutes), () => {});
  }, []);
  useIdleLock(lockMinutes);
  const onSettingsSaved = useCallback((s) => setLockMinutes(s.auto_lock_minutes), []);

  // The page element is kept while only the minutes change, so a long list is not redrawn.
  const content = useMemo(() => {
    if (page === 'dashboard') return <DashboardPage />;
    if (page === 'settings') return <SettingsPage onSaved={onSettingsSaved} />;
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
  useEffect(() => watchAppLocked(), []);
  return (
    <>
      {view === 'main' ? <MainLayout /> : <AuthScreen />}
      <ErrorBanner />
    </>
  );
}

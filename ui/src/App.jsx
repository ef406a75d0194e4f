import { useEffect, useMemo } from 'preact/hooks';
import { AuthScreen } from './AuthScreen.jsx';
import { DashboardPage } from './DashboardPage.jsx';
import { ErrorBanner } from './ErrorBanner.jsx';
import { useIdleLock, watchAppLocked } from './session.js';
import { useSettings } from './settings.js';
import { SettingsPage } from './SettingsPage.jsx';
import { Sidebar } from './Sidebar.jsx';
import { useUi } from './store.js';
import { SubscriptionsPage } from './SubscriptionsPage.jsx';

// The main view exists only while unlocked, and holds the settings meanwhile:
// auto-lock follows the stored minutes, and is off until they have been read.
function MainLayout() {
  const page = useUi((s) => s.page);
  const lockMinutes = useSettings((s) => s?.auto_lock_minutes ?? 0);
  useIdleLock(lockMinutes);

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
  useEffect(() => watchAppLocked(), []);
  return (
    <>
      {view === 'main' ? <MainLayout /> : <AuthScreen />}
      <ErrorBanner />
    </>
  );
}

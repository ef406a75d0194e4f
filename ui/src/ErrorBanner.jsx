import { ui, useUi } from './store.js';

export function ErrorBanner() {
  const error = useUi((s) => s.error);
  if (!error) return null;
  return (
    <div class="banner" role="alert" onClick={() => ui.setError('')}>
      {error}
    </div>
  );
}

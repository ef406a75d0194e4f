import { failureText } from './failures.js';
import { ui, useUi } from './store.js';

// The core's failures are shown in the language in use.
export function ErrorBanner() {
  const error = useUi((s) => s.error);
  if (!error) return null;
  return (
    <div class="banner" role="alert" onClick={() => ui.setError('')}>
      {failureText(error)}
    </div>
  );
}

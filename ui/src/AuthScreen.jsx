import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { check_has_master_password, setup_master_password, unlock } from './api.js';
import { t } from './i18n.js';
import { Icon } from './icons.jsx';
import { report, ui } from './store.js';

// Setup on first use, unlock afterwards: one screen, whose mode follows the
// core's answer to check_has_master_password (asked once per showing).
export function AuthScreen() {
  const [password, setPassword] = useState('');
  const [setupMode, setSetupMode] = useState(false);
  const field = useRef(null);

  useLayoutEffect(() => {
    field.current?.focus();
    check_has_master_password().then((has) => {
      setSetupMode(!has);
      if (!has) ui.setView('setup');
    }, () => {});
  }, []);

  const submit = (e) => {
    e.preventDefault();
    if (!password) return;
    const send = setupMode ? setup_master_password : unlock;
    send(password).then(() => ui.setView('main'), report);
  };

  return (
    <div class="auth">
      <form class="auth-form" onSubmit={submit}>
        <Icon name="credit-card" size={48} class="auth-emblem" />
        <h1 class="auth-title">Quillory</h1>
        <p class="auth-line">{setupMode ? t.$authSetupLine : t.$authUnlockLine}</p>
        <input
          ref={field}
          type="password"
          class="auth-input"
          placeholder={t.$authPlaceholder}
          aria-label={t.$masterPassword}
          autocomplete={setupMode ? 'new-password' : 'current-password'}
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
        <button type="submit" class="auth-btn">
          {setupMode ? t.$authSetup : t.$authUnlock}
        </button>
      </form>
    </div>
  );
}

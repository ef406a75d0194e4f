import { useEffect, useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import {
  export_backup,
  export_calendar,
  export_csv,
  export_data,
  export_payments_csv,
  get_language,
  get_reminder_notifications,
  save_language,
  save_reminder_notifications,
  wipe_all_data,
} from './api.js';
import { download } from './download.js';
import { CurrencySettings } from './CurrencySettings.jsx';
import { readSetting, todayLocal, todayUtc } from './format.js';
import { chooseLanguage, currentLanguage, resolveLanguage, t, tr } from './i18n.js';
import { Icon } from './icons.jsx';
import { ImportData } from './ImportData.jsx';
import { MasterPassword } from './MasterPassword.jsx';
import { DEFAULT_SETTINGS, settings, useSettings } from './settings.js';
import { report } from './store.js';
import { currencyNames, currencyOptions } from './subscriptions.js';

// Set when the language was just changed here: the page is drawn anew in it,
// and the focus goes back to the choice.
let languageChanged = false;

// 语言 / Language (so titled in every language): automatic (the desktop's or
// the browser's languages) or one of the interface's. It takes effect at once;
// a failed save leaves the language and the shown choice as they were.
function LanguageChoice() {
  const [choice, setChoice] = useState('auto');
  const [, redraw] = useReducer((n) => n + 1, 0);
  const list = useRef(null);

  useLayoutEffect(() => {
    if (languageChanged) list.current.focus();
    languageChanged = false;
    get_language().then((v) => v && setChoice(v), () => {});
  }, []);

  const choose = (e) => {
    const value = e.currentTarget.value;
    save_language(value).then(
      () => {
        setChoice(value);
        languageChanged = resolveLanguage(value) !== currentLanguage();
        chooseLanguage(value);
      },
      (reason) => {
        redraw();
        report(reason);
      },
    );
  };

  return (
    <section class="card">
      <h3 class="card-title">语言 / Language</h3>
      <select ref={list} class="setting-select language-select" aria-label="语言 / Language" value={choice} onChange={choose}>
        <option value="auto">{t.$languageAuto}</option>
        <option value="zh-CN">中文</option>
        <option value="en">English</option>
      </select>
    </section>
  );
}

// How long the note of a saved file stays.
export const SAVED_MS = 4000;

// The name of the file an export was saved as, told by the "app-saved" event
// (download.js), for a while.
function useSavedFile() {
  const [saved, setSaved] = useState(null);
  useEffect(() => {
    const onSaved = (e) => setSaved({ name: String(e.detail) });
    window.addEventListener('app-saved', onSaved);
    return () => window.removeEventListener('app-saved', onSaved);
  }, []);
  useEffect(() => {
    if (!saved) return undefined;
    const timer = setTimeout(() => setSaved(null), SAVED_MS);
    return () => clearTimeout(timer);
  }, [saved]);
  return saved;
}

// Every change is saved at once; a control shows its new value only after the
// save succeeded, and falls back to the shown value when it failed.
export function SettingsPage() {
  const shown = useSettings((s) => s ?? DEFAULT_SETTINGS);
  // Saves of a field still unanswered: while any is, the field keeps what is typed.
  const pending = useRef({ auto_lock_minutes: 0, default_currency: 0, remind_days: 0 });
  const [, redraw] = useReducer((n) => n + 1, 0);
  // The number field being typed in: its text is the user's until it loses focus.
  const [focused, setFocused] = useState(null);
  const [reminders, setReminders] = useState('on');
  const saved = useSavedFile();

  useLayoutEffect(() => {
    get_reminder_notifications().then((v) => (v === 'on' || v === 'off') && setReminders(v), () => {});
  }, []);

  const change = (field, value) => {
    pending.current[field]++;
    const settle = () => {
      pending.current[field]--;
      redraw();
    };
    settings.save({ [field]: value }).then(settle, (reason) => {
      settle();
      report(reason);
    });
  };

  const numberProps = (field) => ({
    type: 'number',
    class: 'setting-input',
    value: focused === field || pending.current[field] > 0 ? undefined : String(shown[field]),
    onInput: (e) => change(field, readSetting(e.currentTarget.value, DEFAULT_SETTINGS[field])),
    onFocus: () => setFocused(field),
    onBlur: () => setFocused(null),
  });

  // A failed save redraws, which puts the switch back to the stored value.
  const switchReminders = (e) => {
    const value = e.currentTarget.checked ? 'on' : 'off';
    save_reminder_notifications(value).then(
      () => setReminders(value),
      (reason) => {
        redraw();
        report(reason);
      },
    );
  };

  const exportData = () => {
    export_data().then((text) => download(text, `subscriptions_backup_${todayUtc()}.json`), report);
  };
  const exportCsv = () => {
    export_csv().then((text) => download(text, `subscriptions_backup_${todayUtc()}.csv`, 'text/csv'), report);
  };
  // Everything the store holds, for a new machine or after a wipe: the
  // import takes it back.
  const exportFullBackup = () => {
    export_backup().then((text) => download(text, `quillory-backup-${todayLocal()}.json`), report);
  };
  const exportPayments = () => {
    export_payments_csv().then((text) => download(text, `quillory-payments-${todayLocal()}.csv`, 'text/csv'), report);
  };
  const exportCalendar = () => {
    export_calendar().then((text) => download(text, 'quillory_renewals.ics', 'text/calendar'), report);
  };

  const currency = pending.current.default_currency > 0 ? undefined : shown.default_currency;
  // A stored sign that is none of those offered is offered as it is.
  const signs = currencyNames.has(shown.default_currency)
    ? currencyOptions
    : [...currencyOptions, shown.default_currency];

  const wipe = () => {
    if (!window.confirm(t.$wipeQuestion)) return;
    wipe_all_data().then(() => location.reload(), report);
  };

  return (
    <div class="settings">
      <h2 class="page-title">{t.$navSettings}</h2>
      <div class="cards">
        <LanguageChoice />
        <section class="card">
          <h3 class="card-title with-icon">
            <Icon name="shield" size={16} class="accent" />
            {t.$autoLock}
          </h3>
          <div class="input-row">
            <input {...numberProps('auto_lock_minutes')} min="1" max="60" aria-label={t.$autoLockMinutes} />
            <span class="input-after">{t.$autoLockAfter}</span>
          </div>
        </section>
        <section class="card">
          <h3 class="card-title">{t.$defaultCurrency}</h3>
          <select
            class="setting-select"
            aria-label={t.$defaultCurrency}
            value={currency}
            onChange={(e) => change('default_currency', e.currentTarget.value)}
          >
            {signs.map((sign) => (
              <option key={sign} value={sign}>
                {currencyNames.has(sign) ? `${sign} ${currencyNames.get(sign)}` : sign}
              </option>
            ))}
          </select>
        </section>
        <section class="card">
          <h3 class="card-title">{t.$defaultRemindDays}</h3>
          <div class="input-row">
            <input {...numberProps('remind_days')} min="1" max="30" aria-label={t.$defaultRemindDays} />
            <span class="input-after">{t.$remindDaysUnit}</span>
          </div>
        </section>
        <section class="card">
          <h3 class="card-title">{t.$renewalReminders}</h3>
          <label class="switch-row">
            <input
              type="checkbox"
              role="switch"
              class="switch"
              checked={reminders === 'on'}
              onChange={switchReminders}
            />
            {t.$desktopNotices}
          </label>
        </section>
        <MasterPassword />
        <section class="card">
          <div class="data-buttons">
            <button type="button" class="export-btn" data-menu="export-json" onClick={exportData}>
              <Icon name="download" size={16} />
              {` ${t.$exportBackup}`}
            </button>
            <button type="button" class="export-btn" data-menu="export-csv" onClick={exportCsv}>
              <Icon name="download" size={16} />
              {` ${t.$exportCsv}`}
            </button>
            <button type="button" class="export-btn" onClick={exportFullBackup}>
              <Icon name="download" size={16} />
              {` ${t.$fullBackup}`}
            </button>
            <button type="button" class="export-btn" onClick={exportPayments}>
              <Icon name="download" size={16} />
              {` ${t.$exportPaymentsCsv}`}
            </button>
            <button type="button" class="export-btn" data-menu="export-calendar" onClick={exportCalendar}>
              <Icon name="calendar" size={16} />
              {` ${t.$exportCalendar}`}
            </button>
            <ImportData />
          </div>
        </section>
        <CurrencySettings />
        <section class="card wipe-card">
          <button type="button" class="wipe-btn" onClick={wipe}>
            <Icon name="trash-2" size={16} />
            {` ${t.$wipeAll}`}
          </button>
          <p class="wipe-warning">{t.$wipeWarning}</p>
        </section>
      </div>
      {saved && (
        <div class="toast" role="status">
          <span class="toast-text" title={saved.name}>
            {tr(t.$savedFile, { name: saved.name })}
          </span>
        </div>
      )}
    </div>
  );
}

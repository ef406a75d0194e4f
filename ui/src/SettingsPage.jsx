import { useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import {
  export_calendar,
  export_csv,
  export_data,
  get_reminder_notifications,
  save_reminder_notifications,
  wipe_all_data,
} from './api.js';
import { download } from './download.js';
import { CurrencySettings } from './CurrencySettings.jsx';
import { readSetting, todayUtc } from './format.js';
import { Icon } from './icons.jsx';
import { ImportData } from './ImportData.jsx';
import { MasterPassword } from './MasterPassword.jsx';
import { DEFAULT_SETTINGS, settings, useSettings } from './settings.js';
import { report } from './store.js';
import { currencyNames, currencyOptions } from './subscriptions.js';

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
  const exportCalendar = () => {
    export_calendar().then((text) => download(text, 'quillory_renewals.ics', 'text/calendar'), report);
  };

  const currency = pending.current.default_currency > 0 ? undefined : shown.default_currency;
  // A stored sign that is none of those offered is offered as it is.
  const signs = currencyNames.has(shown.default_currency)
    ? currencyOptions
    : [...currencyOptions, shown.default_currency];

  const wipe = () => {
    if (!window.confirm('确定清除所有数据？此操作不可逆！')) return;
    wipe_all_data().then(() => location.reload(), report);
  };

  return (
    <div class="settings">
      <h2 class="page-title">设置</h2>
      <div class="cards">
        <section class="card">
          <h3 class="card-title with-icon">
            <Icon name="shield" size={16} class="accent" />
            自动锁定
          </h3>
          <div class="input-row">
            <input {...numberProps('auto_lock_minutes')} min="1" max="60" aria-label="自动锁定分钟数" />
            <span class="input-after">分钟无操作后自动锁定</span>
          </div>
        </section>
        <section class="card">
          <h3 class="card-title">默认货币</h3>
          <select
            class="setting-select"
            aria-label="默认货币"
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
          <h3 class="card-title">默认提前提醒天数</h3>
          <div class="input-row">
            <input {...numberProps('remind_days')} min="1" max="30" aria-label="默认提前提醒天数" />
            <span class="input-after">天</span>
          </div>
        </section>
        <section class="card">
          <h3 class="card-title">续费提醒</h3>
          <label class="switch-row">
            <input
              type="checkbox"
              role="switch"
              class="switch"
              checked={reminders === 'on'}
              onChange={switchReminders}
            />
            到期前发送桌面通知
          </label>
        </section>
        <MasterPassword />
        <section class="card">
          <div class="data-buttons">
            <button type="button" class="export-btn" data-menu="export-json" onClick={exportData}>
              <Icon name="download" size={16} />
              {' 导出数据备份'}
            </button>
            <button type="button" class="export-btn" data-menu="export-csv" onClick={exportCsv}>
              <Icon name="download" size={16} />
              {' 导出 CSV'}
            </button>
            <button type="button" class="export-btn" data-menu="export-calendar" onClick={exportCalendar}>
              <Icon name="calendar" size={16} />
              {' 导出日历'}
            </button>
            <ImportData />
          </div>
        </section>
        <CurrencySettings />
        <section class="card wipe-card">
          <button type="button" class="wipe-btn" onClick={wipe}>
            <Icon name="trash-2" size={16} />
            {' 清除所有数据'}
          </button>
          <p class="wipe-warning">此操作将删除所有订阅记录和设置，不可恢复。</p>
        </section>
      </div>
    </div>
  );
}

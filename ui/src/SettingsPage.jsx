import { useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import { export_data, get_settings, save_settings, wipe_all_data } from './api.js';
import { readSetting, todayUtc } from './format.js';
import { Icon } from './icons.jsx';
import { report } from './store.js';

const INITIAL = { auto_lock_minutes: 5, default_currency: '¥', remind_days: 3 };
const FALLBACK = { auto_lock_minutes: 5, remind_days: 3 };

export function download(text, fileName) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.click();
  URL.revokeObjectURL(url);
}

// Every change is saved at once; a control shows its new value only after the
// save succeeded, and falls back to the shown value when it failed.
export function SettingsPage({ onSaved }) {
  const [shown, setShown] = useState(INITIAL);
  const latest = useRef(INITIAL);
  // Saves of a field still unanswered: while any is, the field keeps what is typed.
  const pending = useRef({ auto_lock_minutes: 0, default_currency: 0, remind_days: 0 });
  const [, redraw] = useReducer((n) => n + 1, 0);

  const show = (record) => {
    latest.current = record;
    setShown(record);
  };

  useLayoutEffect(() => {
    get_settings().then(show, () => {});
  }, []);

  const change = (field, value) => {
    const next = { ...latest.current, [field]: value };
    pending.current[field]++;
    const settle = () => {
      pending.current[field]--;
      redraw();
    };
    save_settings(next).then(
      () => {
        settle();
        show(next);
        onSaved?.(next);
      },
      (reason) => {
        settle();
        report(reason);
      },
    );
  };

  const numberProps = (field) => ({
    type: 'number',
    class: 'setting-input',
    value: pending.current[field] > 0 ? undefined : String(shown[field]),
    onInput: (e) => change(field, readSetting(e.currentTarget.value, FALLBACK[field])),
  });

  const exportData = () => {
    export_data().then((text) => download(text, `subscriptions_backup_${todayUtc()}.json`), report);
  };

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
            value={pending.current.default_currency > 0 ? undefined : shown.default_currency}
            onChange={(e) => change('default_currency', e.currentTarget.value)}
          >
            <option value="¥">¥ 人民币</option>
            <option value="$">$ 美元</option>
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
          <button type="button" class="export-btn" onClick={exportData}>
            <Icon name="download" size={16} />
            {' 导出数据备份'}
          </button>
        </section>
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

import { useCallback, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { create_subscription, delete_subscription, get_all_subscriptions, get_settings, update_subscription } from './api.js';
import { newId, nowIso, todayUtc, wholeText } from './format.js';
import { Icon } from './icons.jsx';
import { report } from './store.js';
import { SubscriptionEditor } from './SubscriptionEditor.jsx';
import { SubscriptionRows } from './SubscriptionRows.jsx';
import { emptySubscription, filterList, statusOptions, yearlySavings } from './subscriptions.js';

const FALLBACK_DEFAULTS = { currency: '¥', remindDays: 3 };
const FILTERS = [{ value: 'all', label: '全部' }, ...statusOptions];

export function SubscriptionsPage() {
  const [list, setList] = useState([]);
  const [filter, setFilter] = useState('all');
  const [draft, setDraft] = useState(null);
  const [isNew, setIsNew] = useState(false);
  const defaults = useRef(FALLBACK_DEFAULTS);

  const load = useCallback(() => {
    get_all_subscriptions().then(setList, () => {});
  }, []);

  // Loads are sent as soon as the page is in the document, not after its first
  // paint: the list is on its way a frame earlier.
  useLayoutEffect(() => {
    load();
    get_settings().then(
      (s) => {
        defaults.current = { currency: s.default_currency, remindDays: s.remind_days };
      },
      () => {},
    );
  }, []);

  const onEdit = useCallback((sub) => {
    setIsNew(false);
    setDraft(sub);
  }, []);
  const onDelete = useCallback((id) => {
    delete_subscription(id).then(load, report);
  }, []);

  const add = () => {
    setIsNew(true);
    setDraft(emptySubscription(todayUtc(), defaults.current));
  };

  const save = () => {
    if (!draft || !draft.name) return;
    const now = nowIso();
    const send = isNew
      ? create_subscription({ ...draft, id: newId(), created_at: now, updated_at: now })
      : update_subscription({ ...draft, updated_at: now });
    send.then(() => {
      setDraft(null);
      load();
    }, report);
  };

  // The rows are rebuilt only when the list or the filter changes, not while
  // the editor is open and typed into.
  const rows = useMemo(() => {
    const shown = filterList(list, filter);
    if (shown.length === 0) return <div class="empty">暂无订阅</div>;
    return <SubscriptionRows rows={shown} onEdit={onEdit} onDelete={onDelete} />;
  }, [list, filter]);
  const savings = useMemo(() => yearlySavings(list), [list]);

  return (
    <div class="page">
      <div class="page-head">
        <h2 class="page-title">订阅管理</h2>
        <button type="button" class="add-btn" onClick={add}>
          <Icon name="plus" size={16} />
          {' 添加订阅'}
        </button>
      </div>
      <div class="filters">
        {FILTERS.map((f) => (
          <button
            type="button"
            key={f.value}
            class={f.value === filter ? 'filter current' : 'filter'}
            aria-pressed={f.value === filter ? 'true' : 'false'}
            onClick={() => setFilter(f.value)}
          >
            {f.label}
          </button>
        ))}
      </div>
      {rows}
      {savings !== null && (
        <div class="savings">
          {'💡 如果取消所有活跃订阅，一年能省 '}
          <strong>{wholeText(savings)}</strong>
          {' 元'}
        </div>
      )}
      {draft && (
        <SubscriptionEditor
          draft={draft}
          title={isNew ? '添加订阅' : '编辑订阅'}
          defaultRemindDays={defaults.current.remindDays}
          onChange={setDraft}
          onSave={save}
          onCancel={() => setDraft(null)}
        />
      )}
    </div>
  );
}

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  create_subscription,
  delete_subscription,
  get_all_subscriptions,
  get_settings,
  renew_subscription,
  update_subscription,
} from './api.js';
import { newId, nowIso, todayLocal, todayUtc, wholeText } from './format.js';
import { Icon } from './icons.jsx';
import { report } from './store.js';
import { SubscriptionEditor } from './SubscriptionEditor.jsx';
import { SubscriptionRows } from './SubscriptionRows.jsx';
import {
  emptySubscription,
  filterList,
  isOverdue,
  orderList,
  orderOptions,
  searchList,
  statusOptions,
  yearlySavings,
} from './subscriptions.js';

const FALLBACK_DEFAULTS = { currency: '¥', remindDays: 3 };
const FILTERS = [{ value: 'all', label: '全部' }, ...statusOptions];

// How long a deleted record can be brought back.
export const UNDO_MS = 6000;

// Where "/" is a character being typed rather than the search key.
const typingIn = (el) => el instanceof Element && (el.matches('input, textarea, select') || el.isContentEditable);

export function SubscriptionsPage() {
  const [list, setList] = useState([]);
  const [filter, setFilter] = useState('all');
  const [query, setQuery] = useState('');
  const [order, setOrder] = useState('date');
  const [draft, setDraft] = useState(null);
  const [isNew, setIsNew] = useState(false);
  const [deleted, setDeleted] = useState(null);
  const defaults = useRef(FALLBACK_DEFAULTS);
  const search = useRef(null);
  // Calls that a second press must not repeat while they are in flight.
  const saving = useRef(false);
  const advancing = useRef(false);
  const undoing = useRef(false);
  const editorOpen = useRef(false);
  editorOpen.current = draft !== null;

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
  const onDelete = useCallback((sub) => {
    delete_subscription(sub.id).then(() => {
      setDeleted(sub);
      load();
    }, report);
  }, []);
  const onRenew = useCallback((sub) => {
    renew_subscription(sub.id).then(load, report);
  }, []);

  const add = () => {
    setIsNew(true);
    setDraft(emptySubscription(todayUtc(), defaults.current));
  };

  const save = () => {
    if (!draft || !draft.name || saving.current) return;
    saving.current = true;
    const now = nowIso();
    const send = isNew
      ? create_subscription({ ...draft, id: newId(), created_at: now, updated_at: now })
      : update_subscription({ ...draft, updated_at: now });
    send
      .then(() => {
        setDraft(null);
        load();
      }, report)
      .finally(() => {
        saving.current = false;
      });
  };

  // The deleted record comes back whole: the same id and timestamps.
  const undo = () => {
    if (!deleted || undoing.current) return;
    undoing.current = true;
    create_subscription(deleted)
      .then(() => {
        setDeleted(null);
        load();
      }, report)
      .finally(() => {
        undoing.current = false;
      });
  };
  useEffect(() => {
    if (!deleted) return undefined;
    const timer = setTimeout(() => setDeleted(null), UNDO_MS);
    return () => clearTimeout(timer);
  }, [deleted]);

  // Ctrl+F and "/" go to the search, Ctrl+N adds, Escape closes the editor.
  // Everything else (the Edit menu's keys among them) is left to the fields.
  useEffect(() => {
    const onKey = (e) => {
      if (e.defaultPrevented || e.altKey) return;
      const ctrl = e.ctrlKey || e.metaKey;
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      if (editorOpen.current) {
        if (key === 'Escape' && !ctrl && !e.shiftKey) {
          e.preventDefault();
          setDraft(null);
        }
        return;
      }
      if (ctrl && !e.shiftKey && key === 'f') {
        e.preventDefault();
        search.current.focus();
        search.current.select();
      } else if (ctrl && !e.shiftKey && key === 'n') {
        e.preventDefault();
        add();
      } else if (!ctrl && key === '/' && !typingIn(e.target)) {
        e.preventDefault();
        search.current.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  // The active records whose date has passed, each id once.
  const overdue = useMemo(() => {
    const today = todayLocal();
    return [...new Set(list.filter((s) => isOverdue(s, today)).map((s) => s.id))];
  }, [list]);

  const advanceAll = async () => {
    if (advancing.current) return;
    advancing.current = true;
    try {
      for (const id of overdue) await renew_subscription(id);
    } catch (reason) {
      report(reason);
    } finally {
      advancing.current = false;
      load();
    }
  };

  // The rows are drawn again when the list, its order, the search or the
  // filter changes; not while the editor is open and typed into.
  const ordered = useMemo(() => orderList(list, order), [list, order]);
  const shown = useMemo(() => {
    const found = filterList(searchList(list, query), filter);
    return found.length === list.length ? null : new Set(found);
  }, [list, query, filter]);
  const rows = useMemo(
    () =>
      list.length > 0 && (
        <SubscriptionRows
          rows={ordered}
          shown={shown}
          today={todayLocal()}
          onEdit={onEdit}
          onDelete={onDelete}
          onRenew={onRenew}
        />
      ),
    [ordered, shown],
  );
  const empty = shown === null ? list.length === 0 : shown.size === 0;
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
        <input
          ref={search}
          type="search"
          class="list-search"
          placeholder="搜索订阅"
          aria-label="搜索订阅"
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        <select class="list-order" aria-label="排序" value={order} onChange={(e) => setOrder(e.currentTarget.value)}>
          {orderOptions.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </div>
      {overdue.length > 0 && (
        <div class="overdue-line">
          {`${overdue.length} 个订阅的续费日期已过`}
          <button type="button" class="advance-btn" onClick={advanceAll}>
            全部顺延
          </button>
        </div>
      )}
      {empty && <div class="empty">暂无订阅</div>}
      {rows}
      {savings !== null && (
        <div class="savings">
          {'💡 如果取消所有活跃订阅，一年能省 '}
          <strong>{wholeText(savings)}</strong>
          {' 元'}
        </div>
      )}
      {deleted && (
        <div class="toast" role="status">
          <span class="toast-text">{`已删除「${deleted.name}」`}</span>
          <button type="button" class="toast-btn" onClick={undo}>
            撤销
          </button>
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

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  create_subscription,
  delete_subscription,
  get_all_subscriptions,
  get_currencies,
  get_payments,
  get_upcoming_price_changes,
  record_past_payments,
  renew_subscription,
  undo_renewal,
  update_subscription,
} from './api.js';
import { factorOf, perSignText, readCurrencies, sumFigure } from './currency.js';
import { failureText } from './failures.js';
import { addDays, newId, nowIso, todayLocal } from './format.js';
import { HistoryPanel } from './HistoryPanel.jsx';
import { dateText, t, tr } from './i18n.js';
import { Icon } from './icons.jsx';
import { settings, settingsNow } from './settings.js';
import { report, ui } from './store.js';
import { SubscriptionEditor } from './SubscriptionEditor.jsx';
import { SubscriptionRows } from './SubscriptionRows.jsx';
import {
  billsSince,
  emptySubscription,
  filterList,
  isOverdue,
  orderList,
  orderOptions,
  searchList,
  statusOptions,
  yearlySavings,
} from './subscriptions.js';

// How long a delete or a renewal can be undone.
export const UNDO_MS = 6000;

// Where "/" is a character being typed rather than the search key.
const typingIn = (el) => el instanceof Element && (el.matches('input, textarea, select') || el.isContentEditable);

// Whether the editor's copy differs from the record it was opened with.
function changed(draft, opened) {
  const keys = new Set([...Object.keys(draft), ...Object.keys(opened)]);
  return [...keys].some((k) => JSON.stringify(draft[k]) !== JSON.stringify(opened[k]));
}

// Nothing on the page holds the focus: it went with an element that is gone
// (the unlock form, a deleted row's button) or was never given.
const focusLost = () => !document.activeElement || document.activeElement === document.body;

// A control of the row at `place` (1 = the first shown), its first button shown.
const rowControl = (place) =>
  document.querySelector(`.rows > .row[aria-posinset="${place}"] > button:not([hidden])`);

// What the toast says of one renewal: the record and its new date.
function renewedText(sub, renewed) {
  const date = renewed?.next_billing_date;
  return tr(date ? t.$toastRenewedTo : t.$toastRenewed, { name: sub.name, date: dateText(date) });
}

// Takes back the renewals of 全部顺延, every one of them even when one fails;
// the first failure is the answer. A renewal taken back leaves `records`, so
// trying again takes back only the others.
async function undoAll(records) {
  let first = null;
  for (const s of [...records]) {
    try {
      await undo_renewal(s);
      records.splice(records.indexOf(s), 1);
    } catch (reason) {
      first ??= reason;
    }
  }
  if (first !== null) throw first;
}

// get_upcoming_price_changes' answer as lists by record id, each by date.
function changesById(answer) {
  const byId = new Map();
  for (const c of Array.isArray(answer) ? answer : []) {
    if (!byId.has(c.subscription_id)) byId.set(c.subscription_id, []);
    byId.get(c.subscription_id).push(c);
  }
  for (const list of byId.values()) list.sort((a, b) => a.effective_from.localeCompare(b.effective_from));
  return byId;
}

// How many of a record's bills since it started have no payment: none for a
// record without a start date or with no bill before its next one.
async function unpaidBills(sub) {
  const bills = billsSince(sub, sub.started_on);
  if (bills === 0) return 0;
  const paid = await get_payments({
    subscription_id: sub.id,
    from: sub.started_on,
    to: addDays(sub.next_billing_date, -1),
  });
  return Math.max(0, bills - (Array.isArray(paid) ? paid.length : 0));
}

// The hint: its figure in bold, with the sign's word when it has one ("750 元").
function Savings({ figure: [sum, word] }) {
  const [before, after] = t.$savingsHint.split('{sum}');
  return (
    <div class="savings">
      {before}
      <strong>{sum}</strong>
      {word && ` ${word}`}
      {after}
    </div>
  );
}

export function SubscriptionsPage() {
  const [list, setList] = useState([]);
  // Every record's changes of terms not taken yet, by id.
  const [ahead, setAhead] = useState(() => new Map());
  // The record whose payments and prices are open.
  const [history, setHistory] = useState(null);
  // The signs' codes and the rates, for the price order and the savings hint.
  const [currencies, setCurrencies] = useState(null);
  const [filter, setFilter] = useState('all');
  const [query, setQuery] = useState('');
  const [order, setOrder] = useState('date');
  const [reversed, setReversed] = useState(false);
  const [draft, setDraft] = useState(null);
  // The record as the editor opened it, to tell whether anything was changed.
  const opened = useRef(null);
  const [isNew, setIsNew] = useState(false);
  // The last change that 撤销 takes back: its text and how to restore it;
  // or an offer, with its button's text and what it does. What it does may
  // answer the toast that follows it.
  const [undoable, setUndoable] = useState(null);
  // What the last 全部顺延 could not renew, each with its reason.
  const [unrenewed, setUnrenewed] = useState(null);
  const search = useRef(null);
  const addButton = useRef(null);
  // The rows as last drawn (all of `ordered`, or those of it in `shown`).
  const drawn = useRef({ ordered: [], shown: null });
  // Whether a load has answered.
  const loaded = useRef(false);
  // The place of the row (1 = the first shown) that gets the focus once the
  // next load is drawn: the first row after unlocking, the next one after a delete.
  const refocus = useRef(1);
  // Calls that a second press must not repeat while they are in flight.
  const saving = useRef(false);
  const advancing = useRef(false);
  const undoing = useRef(false);
  // Ids sent for renewal whose rows have not yet been drawn from a reload: a
  // second press on a row still showing the old date would skip a cycle.
  const renewing = useRef(new Set());
  // Records offered their past bills since the page opened: each once.
  const offered = useRef(new Set());
  const dialogOpen = useRef(false);
  dialogOpen.current = draft !== null || history !== null;

  // The list and the changes ahead shown on its rows, each asked once.
  const load = useCallback(() => {
    get_upcoming_price_changes().then((answer) => setAhead(changesById(answer)), () => {});
    return get_all_subscriptions().then((answer) => {
      loaded.current = true;
      setList(answer);
    }, () => {});
  }, []);

  // Loads are sent as soon as the page is in the document, not after its first
  // paint: the list is on its way a frame earlier.
  useLayoutEffect(() => {
    load();
    get_currencies().then((c) => setCurrencies(readCurrencies(c)), () => {});
    return settings.use();
  }, []);

  const onEdit = useCallback((sub) => {
    setIsNew(false);
    opened.current = sub;
    setDraft(sub);
  }, []);
  // The deleted record comes back whole: the same id and timestamps. The
  // focus goes on to the row that takes its place, the one before it when it
  // was the last, or the add button when none is left.
  const onDelete = useCallback((sub) => {
    const { ordered, shown } = drawn.current;
    const place = (shown === null ? ordered : ordered.filter((s) => shown.has(s))).indexOf(sub) + 1;
    delete_subscription(sub.id).then(() => {
      setUndoable({ text: tr(t.$toastDeleted, { name: sub.name }), restore: () => create_subscription(sub) });
      if (place > 0) refocus.current = place;
      load();
    }, report);
  }, []);
  // A renewal is taken back from the record as it was loaded: the store writes
  // it back and drops the payments the renewal recorded.
  const onRenew = useCallback((sub) => {
    if (renewing.current.has(sub.id)) return;
    renewing.current.add(sub.id);
    renew_subscription(sub.id)
      .then((renewed) => {
        setUndoable({ text: renewedText(sub, renewed), restore: () => undo_renewal(sub) });
        return load();
      }, report)
      .finally(() => renewing.current.delete(sub.id));
  }, []);

  const onHistory = useCallback((sub) => setHistory(sub), []);

  // A record saved with a start date and bills since then that have no
  // payment is offered them, once: record_past_payments fills them in.
  const offerPast = (sub) => {
    if (!sub.started_on || offered.current.has(sub.id)) return;
    unpaidBills(sub).then((n) => {
      if (n === 0) return;
      offered.current.add(sub.id);
      setUndoable({
        text: tr(t.$pastOffer, { name: sub.name, n }),
        button: t.$pastRecord,
        restore: () =>
          record_past_payments(sub.id).then((written) => ({ text: tr(t.$pastRecorded, { n: Number(written) || 0 }) })),
      });
    }, () => {});
  };

  // A new record's date is today where the user is: the day the overdue
  // badge, renewing and the reminders count by.
  const add = () => {
    setIsNew(true);
    opened.current = emptySubscription(todayLocal(), settingsNow());
    setDraft(opened.current);
  };

  // Closing the editor throws away what was typed: with changes, only once
  // the user says so.
  const cancel = () => {
    if (draft && changed(draft, opened.current) && !window.confirm(t.$discardChanges)) return;
    setDraft(null);
  };

  // `priceFrom`: the date changed terms take effect, when they changed.
  const save = (priceFrom) => {
    if (!draft || !draft.name || saving.current) return;
    saving.current = true;
    const now = nowIso();
    const record = isNew
      ? { ...draft, id: newId(), created_at: now, updated_at: now }
      : { ...draft, updated_at: now };
    const send = isNew ? create_subscription(record) : update_subscription(record, priceFrom);
    send
      .then(() => {
        setDraft(null);
        load();
        offerPast(record);
      }, report)
      .finally(() => {
        saving.current = false;
      });
  };

  const undo = () => {
    if (!undoable || undoing.current) return;
    undoing.current = true;
    undoable
      .restore()
      .then((next) => {
        setUndoable(next ?? null);
        load();
      }, report)
      .finally(() => {
        undoing.current = false;
      });
  };
  useEffect(() => {
    if (!undoable) return undefined;
    const timer = setTimeout(() => setUndoable(null), UNDO_MS);
    return () => clearTimeout(timer);
  }, [undoable]);

  const toSearch = () => {
    search.current.focus();
    search.current.select();
  };

  // What Ctrl+N or Ctrl+F on another page asked for when they opened this one.
  useLayoutEffect(() => {
    const asked = ui.takeAsked();
    if (asked === 'add') add();
    else if (asked === 'search') toSearch();
  }, []);

  // Ctrl+F and "/" go to the search, Ctrl+N adds; none of them while the
  // editor or a history is open. Everything else (the Edit menu's keys among them) is left
  // to the fields.
  useEffect(() => {
    const onKey = (e) => {
      if (e.defaultPrevented || e.altKey || dialogOpen.current) return;
      const ctrl = e.ctrlKey || e.metaKey;
      const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
      if (ctrl && !e.shiftKey && key === 'f') {
        e.preventDefault();
        toSearch();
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


  // Renews every overdue record it can, one after the other; one that fails
  // is named with its reason and stops none of the others.
  const advanceAll = async () => {
    if (advancing.current) return;
    advancing.current = true;
    const due = overdue.filter((s) => !renewing.current.has(s.id));
    for (const s of due) renewing.current.add(s.id);
    const moved = [];
    const failed = [];
    try {
      for (const s of due) {
        try {
          await renew_subscription(s.id);
          moved.push(s);
        } catch (reason) {
          failed.push({ name: s.name, reason: String(reason) });
        }
      }
      setUnrenewed(failed.length ? failed : null);
      if (moved.length) {
        setUndoable({
          text: tr(t.$toastAdvanced, { n: moved.length, names: moved.map((s) => s.name).join(t.$namesJoin) }),
          restore: () => undoAll(moved),
        });
      }
      await load();
    } finally {
      for (const s of due) renewing.current.delete(s.id);
      advancing.current = false;
    }
  };

  // The rows are drawn again when the list, its order, the search or the
  // filter changes; not while the editor is open and typed into.
  // Prices are compared in the main currency where a sign converts.
  const factors = useMemo(
    () => currencies && new Map(list.map((s) => [s.currency, factorOf(currencies, s.currency)])),
    [list, currencies],
  );
  const ordered = useMemo(
    () => orderList(list, order, todayLocal(), factors, reversed),
    [list, order, factors, reversed],
  );
  const shown = useMemo(() => {
    const found = filterList(searchList(list, query), filter);
    return found.length === list.length ? null : new Set(found);
  }, [list, query, filter]);
  const firstAhead = useMemo(() => new Map([...ahead].map(([id, changes]) => [id, changes[0]])), [ahead]);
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
          onHistory={onHistory}
          changes={firstAhead}
        />
      ),
    [ordered, shown, firstAhead],
  );
  const empty = shown === null ? list.length === 0 : shown.size === 0;
  // The active records shown whose date has passed, each id once: a search or
  // a filter that hides them leaves them out.
  const overdue = useMemo(() => {
    const today = todayLocal();
    const seen = new Set();
    return list.filter((s) => (shown === null || shown.has(s)) && isOverdue(s, today) && !seen.has(s.id) && seen.add(s.id));
  }, [list, shown]);
  drawn.current = { ordered, shown };

  // After a load that was waited for (the first, a delete's), the focus goes
  // to the row at the place asked, or the last row when there are fewer, or
  // the add button when none shows; only when nothing else has taken it.
  useEffect(() => {
    const place = refocus.current;
    if (place === null || !loaded.current) return;
    refocus.current = null;
    if (!focusLost()) return;
    const count = shown === null ? ordered.length : shown.size;
    (count ? rowControl(Math.min(place, count)) : addButton.current)?.focus();
  }, [list]);
  // The hint's figure: converted when every active sign converts, the sign's
  // own when there is one ("750 元" for the yuan), else each sign's own. A
  // sign that saves nothing (its records on trial) is left out.
  const savings = useMemo(() => {
    let bySign = yearlySavings(list);
    if (!bySign) return null;
    const saving = new Map([...bySign].filter(([, x]) => x !== 0));
    if (saving.size > 0) bySign = saving;
    return sumFigure(currencies, bySign, settingsNow().default_currency) ?? [perSignText(currencies, bySign), ''];
  }, [list, currencies]);

  return (
    <div class="page">
      <div class="page-head">
        <h2 class="page-title">{t.$subsTitle}</h2>
        <button ref={addButton} type="button" class="add-btn" onClick={add}>
          <Icon name="plus" size={16} />
          {` ${t.$subsAdd}`}
        </button>
      </div>
      <div class="filters">
        {[{ value: 'all', label: t.$filterAll }, ...statusOptions()].map((f) => (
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
          placeholder={t.$subsSearch}
          aria-label={t.$subsSearch}
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        <select
          class="list-order"
          aria-label={t.$orderLabel}
          value={order}
          onChange={(e) => setOrder(e.currentTarget.value)}
        >
          {orderOptions().map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
        <button
          type="button"
          class="order-way"
          aria-label={t.$orderReverse}
          title={t.$orderReverse}
          aria-pressed={reversed ? 'true' : 'false'}
          onClick={() => setReversed((r) => !r)}
        >
          <Icon name="arrow-up-down" size={14} />
        </button>
      </div>
      {overdue.length > 0 && (
        <div class="overdue-line">
          {tr(t.$overdueCount, { n: overdue.length })}
          <button type="button" class="advance-btn" onClick={advanceAll}>
            {t.$renewAll}
          </button>
        </div>
      )}
      {unrenewed && (
        <div class="unrenewed" role="alert">
          <div class="unrenewed-head">
            {tr(t.$unrenewedCount, { n: unrenewed.length })}
            <button type="button" class="note-close" aria-label={t.$close} onClick={() => setUnrenewed(null)}>
              <Icon name="x" size={14} />
            </button>
          </div>
          <ul class="unrenewed-list">
            {unrenewed.map((f, i) => (
              <li key={i}>{tr(t.$unrenewedLine, { name: f.name, reason: failureText(f.reason) })}</li>
            ))}
          </ul>
        </div>
      )}
      {/* "暂无订阅" says there are none (or none of a status); a search that
          finds nothing says so. */}
      {empty && <div class="empty">{list.length > 0 && query.trim() ? t.$noMatches : t.$noSubs}</div>}
      {rows}
      {savings !== null && <Savings figure={savings} />}
      {undoable && (
        <div class="toast" role="status">
          <span class="toast-text" title={undoable.text}>
            {undoable.text}
          </span>
          {undoable.restore && (
            <button type="button" class="toast-btn" onClick={undo}>
              {undoable.button ?? t.$undo}
            </button>
          )}
        </div>
      )}
      {draft && (
        <SubscriptionEditor
          draft={draft}
          title={isNew ? t.$subsAdd : t.$subsEdit}
          busy={saving}
          opened={isNew ? null : opened.current}
          onChange={setDraft}
          onSave={save}
          onCancel={cancel}
        />
      )}
      {history && (
        <HistoryPanel
          sub={history}
          ahead={ahead.get(history.id) ?? []}
          onChanged={load}
          onClose={() => setHistory(null)}
        />
      )}
    </div>
  );
}

import { render } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { priceText } from './format.js';
import { currentLanguage, dateText, t, tr } from './i18n.js';
import { Icon } from './icons.jsx';
import {
  canRenew,
  cancelByDue,
  categoryLabel,
  cycleLabel,
  isOverdue,
  statusRow,
  trialDaysLeft,
} from './subscriptions.js';

// The list may hold ten thousand records and more. Its rows are copies of one
// prepared row with their texts filled in, not components: a copy costs a
// fraction of building the same elements one by one. A row is reused while
// what it shows is unchanged, and clicks are handled once, on the list.
// The prepared row holds the language's texts: it is prepared again in another.

let prototype = null;
let prototypeLanguage;

function prepareRow() {
  const holder = document.createElement('div');
  render(
    <div class="row" role="listitem">
      <div class="row-text">
        <div class="row-head">
          <span class="row-name" />
          <span class="badge" />
          <span class="badge badge-overdue" hidden>
            {t.$rowOverdue}
          </span>
          <span class="badge badge-trial" hidden />
          <span class="badge badge-notice" hidden />
          <span class="badge badge-change" hidden />
          <span class="row-category" />
        </div>
        <div class="row-detail" />
      </div>
      <div class="row-amount" />
      <button type="button" class="icon-btn" title={t.$rowRenew} aria-label={t.$rowRenew} data-action="renew">
        <Icon name="rotate-cw" size={15} />
      </button>
      <button type="button" class="icon-btn" title={t.$rowHistory} aria-label={t.$rowHistory} data-action="history">
        <Icon name="history" size={15} />
      </button>
      <button type="button" class="icon-btn" title={t.$rowEdit} aria-label={t.$rowEdit} data-action="edit">
        <Icon name="pencil" size={15} />
      </button>
      <button type="button" class="icon-btn delete" title={t.$delete} aria-label={t.$delete} data-action="delete">
        <Icon name="trash-2" size={15} />
      </button>
    </div>,
    holder,
  );
  return holder.firstChild;
}

// A change of terms ahead as its row says it: "3月1日起 ¥30", with the cycle
// when that changes too.
function changeText(sub, change) {
  if (!change) return '';
  const money = change.currency + priceText(change.price);
  const cycle = change.cycle === sub.cycle ? '' : `/${cycleLabel(change.cycle)}`;
  return tr(t.$rowChangeAhead, { date: dateText(change.effective_from), money: money + cycle });
}

// What a row shows of a record, as the texts it holds; kept per record for the
// day, the language and the change ahead it was made with, so a keystroke in
// the search does not make them again.
const textsOf = new WeakMap();
function rowTexts(sub, today, change) {
  const made = today + currentLanguage();
  const kept = textsOf.get(sub);
  if (kept?.made === made && kept.change === change) return kept.texts;
  const status = statusRow(sub.status);
  const money = sub.currency + priceText(sub.price);
  const trialLeft = trialDaysLeft(sub, today);
  const cancelBy = cancelByDue(sub, today);
  const texts = [
    sub.name,
    status.value,
    status.label,
    categoryLabel(sub.category),
    tr(sub.cycle === 'once' ? t.$rowOnce : t.$rowRenews, {
      money,
      cycle: cycleLabel(sub.cycle),
      date: dateText(sub.next_billing_date),
    }),
    money,
    isOverdue(sub, today) ? 'overdue' : '',
    canRenew(sub) ? '' : 'fixed',
    trialLeft === null ? '' : tr(t.$rowTrial, { n: trialLeft }),
    cancelBy === null ? '' : tr(t.$rowCancelBy, { date: dateText(cancelBy) }),
    changeText(sub, change),
  ];
  textsOf.set(sub, { made, change, texts });
  return texts;
}

function makeRow(texts) {
  if (prototypeLanguage !== currentLanguage()) {
    prototypeLanguage = currentLanguage();
    prototype = prepareRow();
  }
  const row = prototype.cloneNode(true);
  const text = row.firstChild;
  const name = text.firstChild.firstChild;
  const badge = name.nextSibling;
  const overdue = badge.nextSibling;
  const trial = overdue.nextSibling;
  const notice = trial.nextSibling;
  const change = notice.nextSibling;
  name.textContent = texts[0];
  // A long name is cut with an ellipsis; the whole of it shows on hover.
  name.title = texts[0];
  badge.className = `badge badge-${texts[1]}`;
  badge.textContent = texts[2];
  overdue.hidden = !texts[6];
  trial.hidden = !texts[8];
  trial.textContent = texts[8];
  notice.hidden = !texts[9];
  notice.textContent = texts[9];
  change.hidden = !texts[10];
  change.textContent = texts[10];
  change.nextSibling.textContent = texts[3];
  text.lastChild.textContent = texts[4];
  row.children[1].textContent = texts[5];
  // A purchase made once, or a record whose cycle or date the program does
  // not know, is not renewed here.
  row.children[2].hidden = !!texts[7];
  return row;
}

const sameTexts = (a, b) => a.every((t, i) => t === b[i]);

// Only the rows in view are in the document, with a screenful above and below
// them; padding stands in for the others. Ten thousand rows in the document
// made every keystroke in the search and the first frame after unlocking cost
// a tenth of a second and more, while a screenful costs a few milliseconds.
// Rows are one line (long texts are cut), so they share one height, measured
// from a drawn row.
const GAP = 8;
const MARGIN = 1; // screens drawn above and below the one in view

function scroller(list) {
  return list.closest('.page') ?? list.parentNode;
}

function draw(list, state, measured = false) {
  const { items, today, changes } = state;
  const page = scroller(list);
  const pitch = state.height + GAP;
  const view = page.clientHeight || window.innerHeight;
  // How far the top of the list is above the top of the page's view.
  const above = page.getBoundingClientRect().top - list.getBoundingClientRect().top;
  // Scrolled past the end (the list just got shorter): its last screens.
  const last = Math.max(0, items.length - Math.ceil(((1 + 2 * MARGIN) * view) / pitch));
  const from = Math.min(last, Math.max(0, Math.floor((above - MARGIN * view) / pitch)));
  const to = Math.min(items.length, Math.max(from, Math.ceil((above + (1 + MARGIN) * view) / pitch)));

  const now = new Map();
  const want = [];
  const size = String(items.length);
  for (let i = from; i < to; i++) {
    const sub = items[i];
    const texts = rowTexts(sub, today, changes.get(sub.id));
    const old = state.drawn.get(sub.id);
    const row = old && !now.has(sub.id) && sameTexts(old.texts, texts) ? old.row : makeRow(texts);
    if (!now.has(sub.id)) now.set(sub.id, { row, texts });
    state.records.set(row, sub);
    const place = String(i + 1);
    if (row.getAttribute('aria-posinset') !== place) row.setAttribute('aria-posinset', place);
    if (row.getAttribute('aria-setsize') !== size) row.setAttribute('aria-setsize', size);
    want.push(row);
  }
  // Rows that stay are not moved, so a focused button keeps its focus.
  const keep = new Set(want);
  for (const child of [...list.children]) if (!keep.has(child)) child.remove();
  let cursor = list.firstChild;
  for (const row of want) {
    if (row === cursor) cursor = cursor.nextSibling;
    else list.insertBefore(row, cursor);
  }
  state.drawn = now;
  list.style.paddingTop = from ? `${from * pitch}px` : '';
  list.style.paddingBottom = to < items.length ? `${(items.length - to) * pitch}px` : '';

  // Drawn again once if the rows turned out taller or shorter than thought.
  const height = want.length ? want[0].offsetHeight : 0;
  if (height && height !== state.height && !measured) {
    state.height = height;
    draw(list, state, true);
  }
}

const NO_CHANGES = new Map();

// `changes` holds each record's first change of terms ahead, by id.
export function SubscriptionRows({ rows, shown, today, changes = NO_CHANGES, onEdit, onDelete, onRenew, onHistory }) {
  const list = useRef(null);
  // What the list shows, the rows drawn by record id with the texts they
  // show, the record behind each row element (for the click handler), and
  // the height of a row.
  const state = useRef({ items: [], today, changes, drawn: new Map(), records: new WeakMap(), height: 69 });

  useLayoutEffect(() => {
    const s = state.current;
    s.items = shown === null ? rows : rows.filter((sub) => shown.has(sub));
    s.today = today;
    s.changes = changes;
    draw(list.current, s);
  }, [rows, shown, today, changes]);

  useLayoutEffect(() => {
    const onMove = () => draw(list.current, state.current);
    const page = scroller(list.current);
    page.addEventListener('scroll', onMove, { passive: true });
    window.addEventListener('resize', onMove);
    return () => {
      page.removeEventListener('scroll', onMove);
      window.removeEventListener('resize', onMove);
    };
  }, []);

  const onClick = (e) => {
    const button = e.target.closest('button[data-action]');
    if (!button) return;
    const sub = state.current.records.get(button.parentNode);
    const action = button.dataset.action;
    if (action === 'edit') onEdit(sub);
    else if (action === 'renew') onRenew(sub);
    else if (action === 'history') onHistory(sub);
    else onDelete(sub);
  };

  return <div class="rows" role="list" ref={list} onClick={onClick} />;
}

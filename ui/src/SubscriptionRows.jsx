import { render } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { priceText } from './format.js';
import { Icon } from './icons.jsx';
import { cycleLabel, isOverdue, statusRow } from './subscriptions.js';

// The list holds every record (ten thousand and more), so its rows are copies of
// one prepared row with their texts filled in, not components: a copy costs a
// fraction of building the same elements one by one. A row is reused while
// what it shows is unchanged, and clicks are handled once, on the list.

// Rows go in groups of GROUP, and only groups skip their layout and painting
// while off screen: the browser checks each skipping element on every frame,
// and ten thousand of them made scrolling stutter where four hundred do not.
// Rows are one line (a long name is cut), so a group's height follows from the
// number of rows it shows.
const GROUP = 25;
const ROW_GAP = 8;
const ROW_PITCH = 69 + ROW_GAP; // a one-line row and the gap below it

let prototype = null;

function prepareRow() {
  const holder = document.createElement('div');
  render(
    <div class="row">
      <div class="row-text">
        <div class="row-head">
          <span class="row-name" />
          <span class="badge" />
          <span class="badge badge-overdue" hidden>
            已过期
          </span>
          <span class="row-category" />
        </div>
        <div class="row-detail" />
      </div>
      <div class="row-amount" />
      <button type="button" class="icon-btn" title="续费" aria-label="续费" data-action="renew">
        <Icon name="rotate-cw" size={15} />
      </button>
      <button type="button" class="icon-btn" title="编辑" aria-label="编辑" data-action="edit">
        <Icon name="pencil" size={15} />
      </button>
      <button type="button" class="icon-btn delete" title="删除" aria-label="删除" data-action="delete">
        <Icon name="trash-2" size={15} />
      </button>
    </div>,
    holder,
  );
  return holder.firstChild;
}

// What a row shows of a record, as the texts it holds; kept per record for the
// day it was made, so a keystroke in the search does not make them again.
const textsOf = new WeakMap();
function rowTexts(sub, today) {
  const kept = textsOf.get(sub);
  if (kept?.today === today) return kept.texts;
  const status = statusRow(sub.status);
  const money = sub.currency + priceText(sub.price);
  const texts = [
    sub.name,
    status.value,
    status.label,
    sub.category,
    `${money}/${cycleLabel(sub.cycle)} · 下次续费: ${sub.next_billing_date}`,
    money,
    isOverdue(sub, today) ? 'overdue' : '',
  ];
  textsOf.set(sub, { today, texts });
  return texts;
}

function makeRow(texts) {
  prototype ??= prepareRow();
  const row = prototype.cloneNode(true);
  const text = row.firstChild;
  const name = text.firstChild.firstChild;
  const badge = name.nextSibling;
  name.textContent = texts[0];
  // A long name is cut with an ellipsis; the whole of it shows on hover.
  name.title = texts[0];
  badge.className = `badge badge-${texts[1]}`;
  badge.textContent = texts[2];
  badge.nextSibling.hidden = !texts[6];
  badge.nextSibling.nextSibling.textContent = texts[3];
  text.lastChild.textContent = texts[4];
  row.children[1].textContent = texts[5];
  return row;
}

const sameTexts = (a, b) => a.every((t, i) => t === b[i]);

// Rows the search or the filter leaves out are hidden in place (a group that
// shows none is hidden whole): taking thousands of rows out of the document
// and putting them back cost far more than a frame, and so does hiding or
// showing thousands at once. So a change is applied at once only down to the
// end of the part of the page in view (and to SOON groups with rows to show
// at most), and the list is cut off below it; the groups further down follow
// a few per frame, and the cut goes when they are done. Each group is sized
// from the rows it shows, so the page has its height again at the end.
const SOON = 12;
const PER_FRAME = 25;
const afterFrame = (fn) => (window.requestAnimationFrame ?? setTimeout)(() => setTimeout(fn, 0));

// How many rows of group g are in `shown`, and the first of them.
function countShown(placed, g, shown) {
  if (shown === null) return { count: g.to - g.from, first: placed.entries[g.from].row };
  let count = 0;
  let first = null;
  for (let i = g.from; i < g.to; i++) {
    if (!shown.has(placed.entries[i].sub)) continue;
    count++;
    first ??= placed.entries[i].row;
  }
  return { count, first };
}

// Shows group g as `shown` has it. A group with nothing to show is only hidden:
// its rows are put right when it shows again.
function applyGroup(placed, g, shown, state, { count, first } = countShown(placed, g, shown)) {
  if (g.el.hidden !== (count === 0)) g.el.hidden = count === 0;
  if (count === 0) return;
  for (let i = g.from; i < g.to; i++) {
    const { row, sub } = placed.entries[i];
    const hide = shown !== null && !shown.has(sub);
    if (row.hidden !== hide) row.hidden = hide;
  }
  const leads = state.lead === null;
  if (leads) {
    state.lead = first;
    if (placed.lead !== first) {
      placed.lead?.classList.remove('lead');
      first.classList.add('lead');
      placed.lead = first;
    }
  }
  // Every shown row but the first has the gap above it.
  const height = count * ROW_PITCH - (leads ? ROW_GAP : 0);
  if (g.height !== height) {
    g.height = height;
    g.el.style.containIntrinsicSize = `${height}px`;
  }
  state.y += height;
}

// Applies `shown` to up to `budget` groups from state.next on; true when done.
function applyGroups(placed, shown, state, budget) {
  const { groups } = placed;
  while (state.next < groups.length && budget-- > 0) applyGroup(placed, groups[state.next++], shown, state);
  const done = state.next === groups.length;
  if (done && state.lead === null && placed.lead) {
    placed.lead.classList.remove('lead');
    placed.lead = null;
  }
  return done;
}

function applyShown(placed, shown, view, list) {
  placed.shown = shown;
  const token = {};
  placed.token = token;
  const { groups } = placed;
  const state = { next: 0, y: 0, lead: null };
  const end = view.top + 2 * view.height;
  // At once: the groups with rows to show down to the end of the view, and
  // the empty ones between them. Empty ones after the last are cut off.
  let soon = SOON;
  let next = 0;
  while (next < groups.length && state.y < end && soon > 0) {
    const g = groups[next++];
    const shows = countShown(placed, g, shown);
    if (shows.count === 0) continue;
    for (; state.next < next - 1; state.next++) applyGroup(placed, groups[state.next], shown, state, { count: 0 });
    applyGroup(placed, g, shown, state, shows);
    state.next = next;
    soon--;
  }
  if (applyGroups(placed, shown, state, 0)) {
    list.style.maxHeight = '';
    return;
  }
  list.style.maxHeight = `${state.y}px`;
  const step = () => {
    if (placed.token !== token) return;
    if (applyGroups(placed, shown, state, PER_FRAME)) list.style.maxHeight = '';
    else afterFrame(step);
  };
  afterFrame(step);
}

export function SubscriptionRows({ rows, shown, today, onEdit, onDelete, onRenew }) {
  const list = useRef(null);
  // Rows drawn so far, by record id, with the texts they show.
  const drawn = useRef(new Map());
  // The rows in the document, in order, their groups, and what they show.
  const placed = useRef({ entries: [], groups: [], lead: null, shown: null, token: null });
  // The record behind each drawn row element, for the click handler.
  const records = useRef(new WeakMap());
  // Where the page is scrolled to, kept as it scrolls (reading it while
  // showing rows could force a layout).
  const view = useRef({ top: 0, height: window.innerHeight });

  useLayoutEffect(() => {
    const page = list.current.closest('.page') ?? list.current.parentNode;
    const onScroll = () => {
      view.current = { top: page.scrollTop, height: window.innerHeight };
    };
    page.addEventListener('scroll', onScroll, { passive: true });
    return () => page.removeEventListener('scroll', onScroll);
  }, []);

  useLayoutEffect(() => {
    const before = drawn.current;
    const now = new Map();
    const fragment = document.createDocumentFragment();
    const entries = [];
    const groups = [];
    let group = null;
    for (const [i, sub] of rows.entries()) {
      if (i % GROUP === 0) {
        group = document.createElement('div');
        group.className = 'row-group';
        groups.push({ el: group, from: i, to: Math.min(i + GROUP, rows.length), height: -1 });
        fragment.appendChild(group);
      }
      const texts = rowTexts(sub, today);
      const old = before.get(sub.id);
      let row;
      if (old && !now.has(sub.id) && sameTexts(old.texts, texts)) {
        row = old.row;
      } else {
        row = makeRow(texts);
      }
      if (!now.has(sub.id)) now.set(sub.id, { row, texts });
      records.current.set(row, sub);
      entries.push({ row, sub });
      group.appendChild(row);
    }
    // A change still being applied to the rows before stops.
    placed.current.token = null;
    placed.current.lead?.classList.remove('lead');
    placed.current = { entries, groups, lead: null, shown, token: null };
    // Out of the document every row is shown or hidden at no cost.
    applyGroups(placed.current, shown, { next: 0, y: 0, lead: null }, Infinity);
    list.current.style.maxHeight = '';
    list.current.replaceChildren(fragment);
    drawn.current = now;
  }, [rows, today]);

  useLayoutEffect(() => {
    if (placed.current.shown !== shown) applyShown(placed.current, shown, view.current, list.current);
  }, [shown]);

  const onClick = (e) => {
    const button = e.target.closest('button[data-action]');
    if (!button) return;
    const sub = records.current.get(button.parentNode);
    const action = button.dataset.action;
    if (action === 'edit') onEdit(sub);
    else if (action === 'renew') onRenew(sub);
    else onDelete(sub);
  };

  return <div class="rows" ref={list} onClick={onClick} />;
}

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

export function SubscriptionRows({ rows, today, onEdit, onDelete, onRenew }) {
  const list = useRef(null);
  // Rows made so far, by record id, with the texts they show. Rows a search or
  // a filter hides are kept, so clearing it puts them back without making them
  // again.
  const drawn = useRef(new Map());
  // The record behind each drawn row element, for the click handler.
  const records = useRef(new WeakMap());

  useLayoutEffect(() => {
    const before = drawn.current;
    const now = new Map();
    const fragment = document.createDocumentFragment();
    let group = null;
    for (const [i, sub] of rows.entries()) {
      if (i % GROUP === 0) {
        group = document.createElement('div');
        group.className = 'row-group';
        const size = Math.min(GROUP, rows.length - i);
        if (size < GROUP) group.style.containIntrinsicSize = `auto ${size * ROW_PITCH - ROW_GAP}px`;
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
      group.appendChild(row);
    }
    list.current.replaceChildren(fragment);
    for (const [id, entry] of now) before.set(id, entry);
  }, [rows, today]);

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

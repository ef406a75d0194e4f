import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { delete_payment, delete_price_change, get_payments, get_price_changes, record_past_payments, save_payment } from './api.js';
import { moneyText } from './currency.js';
import { Dialog } from './Dialog.jsx';
import { nowIso, priceText } from './format.js';
import { dateText, t, tr } from './i18n.js';
import { Icon } from './icons.jsx';
import { parseTypedNumber } from './numbers.js';
import { report } from './store.js';
import { cycleLabel, isRealDate } from './subscriptions.js';

const list = (answer) => (Array.isArray(answer) ? answer : []);

// What the payments add up to, a Map by sign in the order the signs first
// come (oldest first), and the first bill paid; skipped bills count nothing
// and signs are never added together.
export function paidTotals(payments) {
  const bySign = new Map();
  let since = null;
  for (const p of [...payments].reverse()) {
    if (p.status !== 'paid' || !Number.isFinite(p.amount)) continue;
    since ??= p.due_date;
    bySign.set(p.currency, (bySign.get(p.currency) ?? 0) + p.amount);
  }
  return { since, bySign };
}

// A price and its cycle as the rows write them: "¥30/每月", "¥998 · 一次性".
const termsText = (c) => `${c.currency}${priceText(c.price)}${c.cycle === 'once' ? ' · ' : '/'}${cycleLabel(c.cycle)}`;

// An amount typed in: a number, or null for a text that is none.
const readAmount = (text) => {
  const n = parseTypedNumber(text);
  return n === null || Number.isNaN(n) ? null : n;
};

// One payment: its amount edited in place (saved when the field is left or
// on Enter), paid or skipped by its button, deleted by the last.
function PaymentRow({ payment: p, onSave, onDelete }) {
  const field = useRef(null);
  useLayoutEffect(() => {
    field.current.value = priceText(p.amount);
  }, [p.amount]);
  const commit = () => {
    const amount = readAmount(field.current.value);
    if (amount === null) field.current.value = priceText(p.amount);
    else if (amount !== p.amount) onSave({ ...p, amount });
  };
  const date = dateText(p.due_date);
  return (
    <tr class={p.status === 'skipped' ? 'skipped' : undefined}>
      <td>{date}</td>
      <td>{dateText(p.paid_on)}</td>
      <td class="amount-cell">
        <span class="amount-sign">{p.currency}</span>
        <input
          ref={field}
          class="field amount-input"
          type="text"
          inputmode="decimal"
          aria-label={tr(t.$paymentAmountOf, { date })}
          onBlur={commit}
          onKeyDown={(e) => e.key === 'Enter' && !e.isComposing && commit()}
        />
      </td>
      <td>
        <span class={`badge badge-${p.status === 'paid' ? 'active' : 'cancelled'}`}>
          {p.status === 'paid' ? t.$paymentPaid : t.$paymentSkipped}
        </span>
      </td>
      <td class="ledger-actions">
        <button
          type="button"
          class="small-btn"
          onClick={() => onSave({ ...p, status: p.status === 'paid' ? 'skipped' : 'paid' })}
        >
          {p.status === 'paid' ? t.$paymentSkip : t.$paymentMarkPaid}
        </button>
        <button
          type="button"
          class="icon-btn delete"
          title={t.$delete}
          aria-label={tr(t.$paymentDelete, { date })}
          onClick={() => onDelete(p)}
        >
          <Icon name="trash-2" size={15} />
        </button>
      </td>
    </tr>
  );
}

// A bill the store has no payment for, written in: its date, the day it was
// paid (that date when left empty) and the amount (the record's price to start with).
function AddPayment({ sub, payments, onAdd }) {
  const [due, setDue] = useState('');
  const [paidOn, setPaidOn] = useState('');
  const [amount, setAmount] = useState(priceText(sub.price));
  const [note, setNote] = useState('');
  const dueField = useRef(null);
  const add = () => {
    const value = readAmount(amount);
    const refusal = !isRealDate(due)
      ? t.$paymentNeedDue
      : payments.some((p) => p.due_date === due)
        ? t.$paymentExists
        : value === null
          ? t.$priceNotNumber
          : '';
    setNote(refusal);
    if (refusal) return;
    const now = nowIso();
    onAdd({
      subscription_id: sub.id,
      due_date: due,
      paid_on: isRealDate(paidOn) ? paidOn : due,
      amount: value,
      currency: sub.currency,
      status: 'paid',
      note: '',
      created_at: now,
      updated_at: now,
    }).then(
      () => {
        setDue('');
        setPaidOn('');
      },
      () => {}, // the banner says why; what was typed stays
    );
  };
  return (
    <div class="add-payment">
      <label class="labelled">
        <span class="field-label">{t.$paymentDue}</span>
        <input
          ref={dueField}
          class="field"
          type="date"
          value={due}
          aria-invalid={note ? 'true' : undefined}
          aria-describedby={note ? 'add-payment-note' : undefined}
          onInput={(e) => {
            setNote('');
            setDue(e.currentTarget.value);
          }}
        />
      </label>
      <label class="labelled">
        <span class="field-label">{t.$paymentPaidOn}</span>
        <input class="field" type="date" value={paidOn} onInput={(e) => setPaidOn(e.currentTarget.value)} />
      </label>
      <label class="labelled">
        <span class="field-label">{`${t.$paymentAmount} (${sub.currency})`}</span>
        <input
          class="field"
          type="text"
          inputmode="decimal"
          value={amount}
          onInput={(e) => {
            setNote('');
            setAmount(e.currentTarget.value);
          }}
        />
      </label>
      <button type="button" class="add-btn" onClick={add}>
        <Icon name="plus" size={14} />
        {` ${t.$paymentAdd}`}
      </button>
      {note && (
        <p class="field-note" id="add-payment-note" role="alert">
          {note}
        </p>
      )}
    </div>
  );
}

// A record's payments, newest first, with what they add up to, and its
// price changes, oldest first; a change not taken yet (in `ahead`) can be
// deleted. `onChanged` is told when a change is deleted: the list shows them.
export function HistoryPanel({ sub, ahead, onChanged, onClose }) {
  const [payments, setPayments] = useState(null);
  const [changes, setChanges] = useState(null);
  // The last thing done that the panel tells of, and how to take it back
  // when it can be (a deleted payment is saved again as it was).
  const [said, setSaid] = useState(null);
  const load = () => {
    get_payments({ subscription_id: sub.id }).then((answer) => setPayments(list(answer)), report);
    get_price_changes(sub.id).then((answer) => setChanges(list(answer)), report);
  };
  useLayoutEffect(load, []);

  const savePayment = (p) => save_payment({ ...p, updated_at: nowIso() }).then(load, report);
  const addPayment = (p) =>
    save_payment(p).then(load, (reason) => {
      report(reason);
      throw reason;
    });
  const deletePayment = (p) =>
    delete_payment(p.subscription_id, p.due_date).then(() => {
      setSaid({ text: tr(t.$paymentDeleted, { date: dateText(p.due_date) }), restore: () => save_payment(p) });
      load();
    }, report);
  const undo = () =>
    said.restore().then(() => {
      setSaid(null);
      load();
    }, report);
  const deleteChange = (c) =>
    delete_price_change(sub.id, c.effective_from).then(() => {
      load();
      onChanged();
    }, report);
  const recordPast = () =>
    record_past_payments(sub.id).then((n) => {
      setSaid({ text: tr(t.$pastRecorded, { n: Number(n) || 0 }) });
      load();
    }, report);

  const waiting = new Set(ahead.map((c) => c.effective_from));
  const totals = payments && paidTotals(payments);

  return (
    <Dialog class="dialog history" titleId="history-title" title={tr(t.$historyTitle, { name: sub.name })} onClose={onClose}>
      <div class="history-body">
        <section class="history-section" aria-labelledby="payments-title">
          <h4 class="section-title" id="payments-title">
            {t.$paymentsTitle}
          </h4>
          <AddPayment sub={sub} payments={payments ?? []} onAdd={addPayment} />
          {totals?.since && (
            <p class="paid-total">
              {tr(t.$paidTotal, {
                date: dateText(totals.since),
                sums: [...totals.bySign].map(([sign, x]) => moneyText(sign, x)).join(' · '),
              })}
            </p>
          )}
          {payments && payments.length === 0 && <p class="history-empty">{t.$noPayments}</p>}
          {payments && payments.length > 0 && (
            <table class="ledger-table">
              <thead>
                <tr>
                  <th>{t.$paymentDue}</th>
                  <th>{t.$paymentPaidOn}</th>
                  <th>{t.$paymentAmount}</th>
                  <th>{t.$paymentStatus}</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {payments.map((p) => (
                  <PaymentRow key={p.due_date} payment={p} onSave={savePayment} onDelete={deletePayment} />
                ))}
              </tbody>
            </table>
          )}
        </section>
        <section class="history-section" aria-labelledby="changes-title">
          <h4 class="section-title" id="changes-title">
            {t.$priceChangesTitle}
          </h4>
          {changes && changes.length === 0 && <p class="history-empty">{t.$noPriceChanges}</p>}
          {changes && changes.length > 0 && (
            <ul class="change-list">
              {changes.map((c) => (
                <li key={c.effective_from} class="change-item">
                  <span class="change-date">{dateText(c.effective_from)}</span>
                  <span class="change-terms">{termsText(c)}</span>
                  {waiting.has(c.effective_from) && (
                    <>
                      <span class="badge badge-change">{t.$changeAhead}</span>
                      <button
                        type="button"
                        class="icon-btn delete"
                        title={t.$delete}
                        aria-label={tr(t.$changeDelete, { date: dateText(c.effective_from) })}
                        onClick={() => deleteChange(c)}
                      >
                        <Icon name="trash-2" size={15} />
                      </button>
                    </>
                  )}
                </li>
              ))}
            </ul>
          )}
        </section>
      </div>
      {said && (
        <p class="history-said" role="status">
          {said.text}
          {said.restore && (
            <button type="button" class="link-btn" onClick={undo}>
              {t.$undo}
            </button>
          )}
        </p>
      )}
      <div class="dialog-buttons">
        {sub.started_on && (
          <button type="button" class="cancel-btn" onClick={recordPast}>
            {t.$pastRecord}
          </button>
        )}
        <button type="button" class="cancel-btn" onClick={onClose}>
          {t.$close}
        </button>
      </div>
    </Dialog>
  );
}

import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Dialog } from './Dialog.jsx';
import { addDays, readCount, readPrice, todayLocal } from './format.js';
import { dateText, t, tr } from './i18n.js';
import { Icon } from './icons.jsx';
import {
  categoryChoices,
  currencyOptions,
  cycleOptions,
  cycleUnits,
  cycleValues,
  isRealDate,
  readCycle,
  reminderLeads,
  statusOptions,
  writeCycle,
} from './subscriptions.js';

// A number field whose text is left alone while it still reads as the value,
// so typing "9.", "15,99" or clearing a field is not undone on every
// keystroke. It is a text field: a number field reads a decimal comma its own
// way in each engine, and `read` takes what was typed as people write it
// (NaN for text that is no number, which the editor refuses on save).
// `field`, when given, is the ref that holds the element.
function NumberField({ value, read, show, onValue, field, ...rest }) {
  const own = useRef(null);
  const input = field ?? own;
  const first = useRef(true);
  useLayoutEffect(() => {
    const el = input.current;
    if (first.current || !Object.is(read(el.value), value)) el.value = show(value);
    first.current = false;
  }, [value]);
  return <input ref={input} type="text" onInput={(e) => onValue(read(e.currentTarget.value))} {...rest} />;
}

const currencyChoices = currencyOptions.map((c) => ({ value: c, label: c }));
const CUSTOM = 'custom';
const isPreset = (cycle) => cycleValues.includes(cycle);

// A drop-down list of the choices offered; a stored value that is none of them
// (written by an import or another program) is one more choice, shown as it is
// and kept when the record is saved.
function Choice({ label, options, value, onChange }) {
  const all = options.some((o) => o.value === value) ? options : [...options, { value, label: value }];
  return (
    <select class="field" aria-label={label} value={value} onChange={onChange}>
      {all.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

const countText = (n) => (n === null || n === undefined ? '' : String(n));

// No notice period is an empty field, or 0.
const readNotice = (text) => {
  const n = readCount(text);
  return n === 0 ? null : n;
};

const inRange = (n, low, high) => Number.isInteger(n) && n >= low && n <= high;

// A reminder chip: the first lead reads 提前 N 天, the others N 天, 0 当天.
const leadText = (days, first) => (days === 0 ? t.$leadSameDay : tr(first ? t.$leadFirst : t.$leadMore, { n: days }));

// What a field of days says when it holds a number out of its range.
const daysRange = (low, high) => tr(t.$daysRange, { low, high });

// The leads as the record holds them: the largest is remind_days, the others
// extra_reminders largest first, a key the record sends only when it has some.
function withLeads({ extra_reminders, ...d }, leads) {
  const [first, ...others] = [...new Set(leads)].sort((a, b) => b - a);
  return others.length ? { ...d, remind_days: first, extra_reminders: others } : { ...d, remind_days: first };
}

// The reminders as a row of chips, each removed by its button (the last one
// stays), and a field that adds a lead on Enter, on its button or when it is
// left. `field` is the field, for the editor's check on save.
function ReminderChips({ draft, field, note, setNote, onChange }) {
  const leads = reminderLeads(draft);
  const add = () => {
    const text = field.current.value;
    if (text.trim() === '') return;
    const days = readCount(text);
    if (!inRange(days, 0, 365)) {
      setNote(daysRange(0, 365));
      return;
    }
    setNote('');
    field.current.value = '';
    // Left by closing the editor, the field has no record to add to.
    if (!leads.includes(days)) onChange((d) => d && withLeads(d, [...reminderLeads(d), days]));
  };
  const remove = (days) => onChange((d) => withLeads(d, reminderLeads(d).filter((x) => x !== days)));
  return (
    <div class="cell wide">
      <span class="field-label" id="editor-reminders">
        {t.$editorReminders}
      </span>
      <div class="chips" role="group" aria-labelledby="editor-reminders">
        {leads.map((days, i) => (
          <span class="chip" key={days}>
            {leadText(days, i === 0)}
            {leads.length > 1 && (
              <button
                type="button"
                class="chip-remove"
                aria-label={tr(t.$reminderRemove, { lead: leadText(days, false) })}
                onClick={() => remove(days)}
              >
                <Icon name="x" size={12} />
              </button>
            )}
          </span>
        ))}
        <input
          ref={field}
          class="chip-input"
          type="text"
          inputmode="numeric"
          placeholder={t.$reminderDays}
          aria-label={t.$reminderNew}
          aria-invalid={note ? 'true' : undefined}
          aria-describedby={note ? 'editor-reminder-note' : undefined}
          onInput={() => setNote('')}
          onKeyDown={(e) => {
            if (e.key !== 'Enter') return;
            e.preventDefault();
            add();
          }}
          onBlur={add}
        />
        <button type="button" class="chip-add" aria-label={t.$reminderAdd} onClick={add}>
          <Icon name="plus" size={14} />
        </button>
      </div>
      <Note id="editor-reminder-note" text={note} />
    </div>
  );
}

function Note({ id, text }) {
  return (
    text && (
      <p class="field-note" id={id} role="alert">
        {text}
      </p>
    )
  );
}

// A field under its label, with the note for it below; a wide one takes two
// of a group's three columns.
function Cell({ label, noteId, note, wide, children }) {
  return (
    <div class={wide ? 'cell wide' : 'cell'}>
      <label class="labelled">
        <span class="field-label">{label}</span>
        {children}
      </label>
      {noteId && <Note id={noteId} text={note} />}
    </div>
  );
}

// A titled group of fields, in three columns.
function Group({ title, children }) {
  return (
    <fieldset class="field-group">
      <legend class="group-title">{title}</legend>
      <div class="field-grid">{children}</div>
    </fieldset>
  );
}

// The aria attributes of a field with a note below it.
const noted = (id, text) => ({
  'aria-invalid': text ? 'true' : undefined,
  'aria-describedby': text ? id : undefined,
});

// Whether an edit changes what the record costs: its price, currency or cycle.
export const termsChanged = (draft, opened) =>
  !!opened && (draft.price !== opened.price || draft.currency !== opened.currency || draft.cycle !== opened.cycle);

// "从何时起？": the date new terms take effect, asked beside 保存 while they
// differ from the record's. The next billing date is the first choice; a date
// picked in the field picks its choice.
function PriceFrom({ from, nextDate, field, note, onFrom }) {
  const choice = (value, label, extra) => (
    <label class="from-choice">
      <input
        type="radio"
        name="price-from"
        value={value}
        checked={from.choice === value}
        onChange={() => onFrom({ ...from, choice: value })}
      />
      {label}
      {extra}
    </label>
  );
  return (
    <fieldset class="price-from">
      <legend class="from-title">{t.$priceFrom}</legend>
      <div class="from-choices">
        {choice('next', t.$priceFromNext, isRealDate(nextDate) && <span class="from-date">{dateText(nextDate)}</span>)}
        {choice('today', t.$priceFromToday)}
        {choice('date', t.$priceFromDate)}
        <input
          ref={field}
          class="field from-field"
          type="date"
          aria-label={t.$priceFromDate}
          value={from.date}
          {...noted('editor-from-note', note)}
          onInput={(e) => onFrom({ choice: 'date', date: e.currentTarget.value })}
        />
      </div>
      <Note id="editor-from-note" text={note} />
    </fieldset>
  );
}

// One record's editor; Escape does nothing while `busy.current` says a save runs.
// `opened` is the record as it was opened (null for a new one): when the
// edit changes its terms, `onSave` is given the date they take effect from.
export function SubscriptionEditor({ draft, opened = null, title, busy, onChange, onSave, onCancel }) {
  const nameField = useRef(null);
  const priceField = useRef(null);
  const dateField = useRef(null);
  const everyField = useRef(null);
  const trialField = useRef(null);
  const noticeField = useRef(null);
  const reminderField = useRef(null);
  const fromField = useRef(null);
  const [from, setFrom] = useState({ choice: 'next', date: '' });
  const asking = termsChanged(draft, opened);
  // What is wrong with a field, shown below it until it is changed.
  const [notes, setNotes] = useState({});
  const note = (field) => (text) => setNotes((n) => ({ ...n, [field]: text }));
  // An every-n cycle shows its own fields (自定义) until another cycle is picked.
  const [custom, setCustom] = useState(() => !isPreset(draft.cycle) && readCycle(draft.cycle) !== null);
  const [every, setEvery] = useState(() => readCycle(draft.cycle) ?? { n: 1, unit: 'M' });
  const set = (field) => (value) => onChange((d) => ({ ...d, [field]: value }));
  const text = (field) => (e) => set(field)(e.currentTarget.value);
  const setName = (e) => {
    note('name')('');
    text('name')(e);
  };
  const setPrice = (price) => {
    note('price')('');
    set('price')(price);
  };
  // A date the user picks is the record's new anchor day: the one it kept
  // for month ends goes.
  const moveDate = (d, value) => {
    if (value === d.next_billing_date) return d;
    const { billing_day, ...rest } = d;
    return { ...rest, next_billing_date: value };
  };
  const setDate = (e) => {
    const value = e.currentTarget.value;
    note('date')('');
    onChange((d) => moveDate(d, value));
  };

  const pickCycle = (e) => {
    const value = e.currentTarget.value;
    note('every')('');
    if (value !== CUSTOM) {
      setCustom(false);
      set('cycle')(value);
      return;
    }
    // 自定义 starts from the cycle chosen so far (a month for once).
    const start = readCycle(draft.cycle) ?? { n: 1, unit: 'M' };
    setCustom(true);
    setEvery(start);
    set('cycle')(writeCycle(start.n, start.unit));
  };
  const setEveryPart = (part) => {
    const next = { ...every, ...part };
    note('every')('');
    setEvery(next);
    if (inRange(next.n, 1, 999)) set('cycle')(writeCycle(next.n, next.unit));
  };

  // A trial ends the day before the first charge: switched on, it ends the
  // day before the billing date when that is still ahead, else in a week, and
  // a new trial end moves the first charge to the day after it.
  const trialOn = draft.trial_ends !== undefined;
  const switchTrial = (e) => {
    note('trial')('');
    if (!e.currentTarget.checked) {
      onChange(({ trial_ends, ...d }) => d);
      return;
    }
    const today = todayLocal();
    onChange((d) => {
      const ahead = isRealDate(d.next_billing_date) && d.next_billing_date > today;
      const ends = ahead ? addDays(d.next_billing_date, -1) : addDays(today, 6);
      return { ...moveDate(d, addDays(ends, 1)), trial_ends: ends };
    });
  };
  const setTrialEnd = (e) => {
    const value = e.currentTarget.value;
    note('trial')('');
    onChange((d) => {
      const first = isRealDate(value) ? addDays(value, 1) : '';
      return { ...(first ? moveDate(d, first) : d), trial_ends: value };
    });
  };

  // Without a start date the key is not sent.
  const setStarted = (e) => {
    const value = e.currentTarget.value;
    onChange(({ started_on, ...d }) => (value === '' ? d : { ...d, started_on: value }));
  };

  // Without a notice period the key is not sent.
  const setNotice = (n) => {
    note('notice')('');
    onChange(({ notice_days, ...d }) => (n === null ? d : { ...d, notice_days: n }));
  };

  const once = draft.cycle === 'once';

  // A record is not saved while a field holds what it cannot be (the date
  // field shows no date for a date that is not a real one, too); the first
  // such field gets the focus. An empty name is marked without a note.
  const save = () => {
    const reminderText = reminderField.current.value;
    const priceFrom = !asking
      ? undefined
      : from.choice === 'today'
        ? todayLocal()
        : from.choice === 'date'
          ? from.date
          : draft.next_billing_date;
    const checks = [
      ['name', nameField, !draft.name, true], // marked, with no note
      ['price', priceField, Number.isNaN(draft.price), t.$priceNotNumber],
      ['every', everyField, custom && !inRange(every.n, 1, 999), t.$everyRange],
      ['date', dateField, !isRealDate(draft.next_billing_date), once ? t.$needPaidDate : t.$needDate],
      ['trial', trialField, trialOn && !isRealDate(draft.trial_ends), t.$needTrialEnd],
      [
        'notice',
        noticeField,
        draft.notice_days !== undefined && !inRange(draft.notice_days, 1, 365),
        daysRange(1, 365),
      ],
      [
        'reminder',
        reminderField,
        reminderText.trim() !== '' && !inRange(readCount(reminderText), 0, 365),
        daysRange(0, 365),
      ],
      ['from', fromField, asking && from.choice === 'date' && !isRealDate(from.date), t.$priceFromNeedDate],
    ];
    const failed = checks.filter(([, , bad]) => bad);
    if (failed.length) {
      setNotes(Object.fromEntries(failed.map(([field, , , message]) => [field, message])));
      failed[0][1].current.focus();
      return;
    }
    onSave(priceFrom);
  };

  return (
    <Dialog class="dialog editor" titleId="editor-title" title={title} busy={busy} onClose={onCancel}>
      <div class="fields">
        <Group title={t.$editorWhat}>
          <Cell label={t.$editorName} wide>
            <input
              ref={nameField}
              class="field"
              aria-label={t.$editorName}
              aria-invalid={notes.name ? 'true' : undefined}
              value={draft.name}
              onInput={setName}
              // Enter saves as 保存 does; not the Enter that ends an input method's composition.
              onKeyDown={(e) => e.key === 'Enter' && !e.isComposing && e.keyCode !== 229 && save()}
            />
          </Cell>
          <Cell label={t.$editorCategory}>
            <Choice
              label={t.$editorCategory}
              options={categoryChoices()}
              value={draft.category}
              onChange={text('category')}
            />
          </Cell>
        </Group>

        <Group title={t.$editorMoney}>
          <div class="cell">
            <label class="field-label" for="editor-price">
              {t.$subsPrice}
            </label>
            {/* A sign of several letters (HK$, CHF) gets a wider list. */}
            <div class={draft.currency.length > 1 ? 'field-row money wide' : 'field-row money'}>
              <Choice
                label={t.$editorCurrency}
                options={currencyChoices}
                value={draft.currency}
                onChange={text('currency')}
              />
              <NumberField
                field={priceField}
                id="editor-price"
                class="field"
                inputmode="decimal"
                placeholder="0"
                aria-label={t.$subsPrice}
                value={draft.price}
                read={readPrice}
                show={(p) => (p === 0 ? '' : String(p))}
                onValue={setPrice}
                {...noted('editor-price-note', notes.price)}
              />
            </div>
            <Note id="editor-price-note" text={notes.price} />
          </div>
          <Cell label={t.$editorCycle}>
            <Choice
              label={t.$editorCycle}
              options={[...cycleOptions(), { value: CUSTOM, label: t.$cycleCustom }]}
              value={custom ? CUSTOM : draft.cycle}
              onChange={pickCycle}
            />
          </Cell>
          {custom && (
            <div class="cell">
              <span class="field-label every-word">{t.$editorEvery}</span>
              <div class="field-row every">
                <NumberField
                  field={everyField}
                  class="field"
                  inputmode="numeric"
                  aria-label={t.$editorEveryCount}
                  value={every.n}
                  read={readCount}
                  show={countText}
                  onValue={(n) => setEveryPart({ n })}
                  {...noted('editor-every-note', notes.every)}
                />
                <select
                  class="field"
                  aria-label={t.$editorEveryUnit}
                  value={every.unit}
                  onChange={(e) => setEveryPart({ unit: e.currentTarget.value })}
                >
                  {cycleUnits(every.n).map((u) => (
                    <option key={u.value} value={u.value}>
                      {u.label}
                    </option>
                  ))}
                </select>
              </div>
              <Note id="editor-every-note" text={notes.every} />
            </div>
          )}
        </Group>

        <Group title={t.$editorDates}>
          <Cell label={once ? t.$editorPaidOn : t.$editorNextDate} noteId="editor-date-note" note={notes.date}>
            <input
              ref={dateField}
              class="field"
              type="date"
              value={draft.next_billing_date}
              {...noted('editor-date-note', notes.date)}
              onInput={setDate}
            />
          </Cell>
          <Cell label={t.$editorTrial}>
            <span class="switch-box">
              <input type="checkbox" role="switch" class="switch" checked={trialOn} onChange={switchTrial} />
            </span>
          </Cell>
          {trialOn ? (
            <Cell label={t.$editorTrialEnd} noteId="editor-trial-note" note={notes.trial}>
              <input
                ref={trialField}
                class="field"
                type="date"
                value={draft.trial_ends}
                {...noted('editor-trial-note', notes.trial)}
                onInput={setTrialEnd}
              />
            </Cell>
          ) : (
            <div class="cell" />
          )}
          <Cell label={t.$editorNotice} noteId="editor-notice-note" note={notes.notice}>
            <NumberField
              field={noticeField}
              class="field"
              inputmode="numeric"
              placeholder={t.$editorNoNotice}
              value={draft.notice_days ?? null}
              read={readNotice}
              show={countText}
              onValue={setNotice}
              {...noted('editor-notice-note', notes.notice)}
            />
          </Cell>
          <ReminderChips
            draft={draft}
            field={reminderField}
            note={notes.reminder}
            setNote={note('reminder')}
            onChange={onChange}
          />
          <Cell label={t.$editorStartedOn}>
            <input
              class="field"
              type="date"
              value={draft.started_on ?? ''}
              onInput={setStarted}
            />
          </Cell>
        </Group>

        {/* Room for more of a record's particulars, before the notes. */}
        <Group title={t.$editorMore}>
          <Cell label={t.$editorStatus}>
            <Choice label={t.$editorStatus} options={statusOptions()} value={draft.status} onChange={text('status')} />
          </Cell>
          <Cell label={t.$editorNotes} wide>
            <textarea
              class="field notes"
              rows={2}
              aria-label={t.$editorNotes}
              value={draft.notes}
              onInput={text('notes')}
            />
          </Cell>
        </Group>
      </div>
      {asking && (
        <PriceFrom
          from={from}
          nextDate={draft.next_billing_date}
          field={fromField}
          note={notes.from}
          onFrom={(next) => {
            note('from')('');
            setFrom(next);
          }}
        />
      )}
      <div class="dialog-buttons">
        <button type="button" class="cancel-btn" onClick={onCancel}>
          {t.$cancel}
        </button>
        <button type="button" class="save-btn" onClick={save}>
          {t.$save}
        </button>
      </div>
    </Dialog>
  );
}

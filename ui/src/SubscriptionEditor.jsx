import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Dialog } from './Dialog.jsx';
import { readPrice, readWhole } from './format.js';
import { categoryOptions, currencyOptions, cycleOptions, isRealDate, statusOptions } from './subscriptions.js';

// A number field whose text is left alone while it still reads as the value,
// so typing "9." or clearing a field is not undone on every keystroke.
function NumberField({ value, read, show, onValue, ...rest }) {
  const input = useRef(null);
  const first = useRef(true);
  useLayoutEffect(() => {
    const el = input.current;
    if (first.current || read(el.value) !== value) el.value = show(value);
    first.current = false;
  }, [value]);
  return <input ref={input} type="number" onInput={(e) => onValue(read(e.currentTarget.value))} {...rest} />;
}

const categoryChoices = categoryOptions.map((c) => ({ value: c, label: c }));
const currencyChoices = currencyOptions.map((c) => ({ value: c, label: c }));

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

const DATE_MISSING = '请选择下次续费日期';

// One record's editor; Escape does nothing while `busy.current` says a save runs.
export function SubscriptionEditor({ draft, title, defaultRemindDays, busy, onChange, onSave, onCancel }) {
  const dateField = useRef(null);
  const [dateNote, setDateNote] = useState('');
  const set = (field) => (value) => onChange((d) => ({ ...d, [field]: value }));
  const text = (field) => (e) => set(field)(e.currentTarget.value);
  // A date the user picks is the record's new anchor day: the one it kept
  // for month ends goes.
  const setDate = (e) => {
    const value = e.currentTarget.value;
    setDateNote('');
    onChange(({ billing_day, ...d }) => ({ ...d, next_billing_date: value }));
  };

  // A record is not saved without a date (the field shows none for a date
  // that is not a real one, too).
  const save = () => {
    if (!isRealDate(draft.next_billing_date)) {
      setDateNote(DATE_MISSING);
      dateField.current.focus();
      return;
    }
    onSave();
  };

  return (
    <Dialog class="dialog" titleId="editor-title" title={title} busy={busy} onClose={onCancel}>
      <div class="fields">
        <input
          class="field"
          placeholder="订阅名称"
          aria-label="订阅名称"
          value={draft.name}
          onInput={text('name')}
          // Enter saves as 保存 does; not the Enter that ends an input method's composition.
          onKeyDown={(e) => e.key === 'Enter' && !e.isComposing && e.keyCode !== 229 && save()}
        />
        <div class="field-row halves">
          <Choice label="分类" options={categoryChoices} value={draft.category} onChange={text('category')} />
          <Choice label="计费周期" options={cycleOptions} value={draft.cycle} onChange={text('cycle')} />
        </div>
        {/* A sign of several letters (HK$, CHF) gets a wider list. */}
        <div class={draft.currency.length > 1 ? 'field-row money wide' : 'field-row money'}>
          <Choice label="货币" options={currencyChoices} value={draft.currency} onChange={text('currency')} />
          <NumberField
            class="field"
            placeholder="价格"
            aria-label="价格"
            step="any"
            value={draft.price}
            read={readPrice}
            show={(p) => (p === 0 ? '' : String(p))}
            onValue={set('price')}
          />
        </div>
        <div class="field-row halves">
          <div>
            <label class="labelled">
              <span class="field-label">下次续费日期</span>
              <input
                ref={dateField}
                class="field"
                type="date"
                value={draft.next_billing_date}
                aria-invalid={dateNote ? 'true' : undefined}
                aria-describedby={dateNote ? 'editor-date-note' : undefined}
                onInput={setDate}
              />
            </label>
            {dateNote && (
              <p class="field-note" id="editor-date-note" role="alert">
                {dateNote}
              </p>
            )}
          </div>
          <label class="labelled">
            <span class="field-label">提前提醒天数</span>
            <NumberField
              class="field"
              min="0"
              max="30"
              value={draft.remind_days}
              read={(t) => readWhole(t, defaultRemindDays)}
              show={String}
              onValue={set('remind_days')}
            />
          </label>
        </div>
        <Choice label="状态" options={statusOptions} value={draft.status} onChange={text('status')} />
        <textarea
          class="field notes"
          rows={2}
          placeholder="备注"
          aria-label="备注"
          value={draft.notes}
          onInput={text('notes')}
        />
      </div>
      <div class="dialog-buttons">
        <button type="button" class="cancel-btn" onClick={onCancel}>
          取消
        </button>
        <button type="button" class="save-btn" onClick={save}>
          保存
        </button>
      </div>
    </Dialog>
  );
}

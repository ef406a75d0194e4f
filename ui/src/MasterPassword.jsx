import { useRef, useState } from 'preact/hooks';
import { change_master_password } from './api.js';
import { failureText } from './failures.js';
import { t } from './i18n.js';

const EMPTY = { current: '', next: '', again: '' };
const fieldsShown = () => [
  ['current', t.$pwCurrent, 'current-password'],
  ['next', t.$pwNew, 'new-password'],
  ['again', t.$pwAgain, 'new-password'],
];

// What the form says of a refusal, and the field it is about.
function refusal(fields) {
  if (!fields.current) return { field: 'current', text: t.$pwEnterCurrent };
  if (!fields.next) return { field: 'next', text: t.$pwEnterNew };
  if (fields.next !== fields.again) return { field: 'again', text: t.$pwMismatch };
  return null;
}

// 主密码: changing the master password. Nothing is sent while a field is
// empty or the two new fields differ; the form says which. The core checks
// the current password and takes a moment (two key derivations), so a second
// press meanwhile is ignored. Every answer is shown at the form and stays
// until the fields are typed in again.
export function MasterPassword() {
  const [fields, setFields] = useState(EMPTY);
  const [note, setNote] = useState(null);
  const busy = useRef(false);
  const inputs = useRef({});

  const refuse = (field, text) => {
    setNote({ ok: false, field, text });
    inputs.current[field]?.focus();
  };

  const submit = (e) => {
    e.preventDefault();
    if (busy.current) return;
    const wrong = refusal(fields);
    if (wrong) {
      refuse(wrong.field, wrong.text);
      return;
    }
    busy.current = true;
    change_master_password(fields.current, fields.next)
      .then(
        () => {
          setFields(EMPTY);
          setNote({ ok: true, text: t.$pwChanged });
        },
        (reason) => {
          const text = String(reason);
          if (text === '密码错误') refuse('current', t.$pwWrongCurrent);
          else setNote({ ok: false, text: failureText(text) });
        },
      )
      .finally(() => (busy.current = false));
  };

  return (
    <section class="card">
      <h3 class="card-title">{t.$masterPassword}</h3>
      <form class="password-form" onSubmit={submit}>
        {fieldsShown().map(([key, label, autocomplete]) => (
          <label class="password-line" key={key}>
            <span class="input-after">{label}</span>
            <input
              ref={(el) => (inputs.current[key] = el)}
              type="password"
              class="setting-input password-input"
              autocomplete={autocomplete}
              aria-invalid={note?.field === key ? 'true' : undefined}
              value={fields[key]}
              onInput={(e) => {
                const value = e.currentTarget.value;
                setFields((f) => ({ ...f, [key]: value }));
                setNote(null);
              }}
            />
          </label>
        ))}
        <div class="input-row">
          <button type="submit" class="export-btn">
            {t.$pwChange}
          </button>
          {note && (
            <span class={note.ok ? 'note-ok' : 'note-bad'} role={note.ok ? 'status' : 'alert'}>
              {note.text}
            </span>
          )}
        </div>
      </form>
    </section>
  );
}

import { useRef, useState } from 'preact/hooks';
import { change_master_password } from './api.js';
import { report } from './store.js';

const EMPTY = { current: '', next: '', again: '' };
const FIELDS = [
  ['current', '当前密码', 'current-password'],
  ['next', '新密码', 'new-password'],
  ['again', '确认新密码', 'new-password'],
];

// 主密码: changing the master password. The two new fields must agree before
// anything is sent; an empty field sends nothing, as on the unlock screen.
// The core checks the current password and takes a moment (two key
// derivations), so a second press meanwhile is ignored.
export function MasterPassword() {
  const [fields, setFields] = useState(EMPTY);
  const [note, setNote] = useState(null);
  const busy = useRef(false);

  const submit = (e) => {
    e.preventDefault();
    if (busy.current) return;
    if (fields.next !== fields.again) {
      setNote({ ok: false, text: '两次输入的新密码不一致' });
      return;
    }
    if (!fields.current || !fields.next) return;
    busy.current = true;
    change_master_password(fields.current, fields.next)
      .then(
        () => {
          setFields(EMPTY);
          setNote({ ok: true, text: '主密码已修改' });
        },
        report,
      )
      .finally(() => (busy.current = false));
  };

  return (
    <section class="card">
      <h3 class="card-title">主密码</h3>
      <form class="password-form" onSubmit={submit}>
        {FIELDS.map(([key, label, autocomplete]) => (
          <label class="password-line" key={key}>
            <span class="input-after">{label}</span>
            <input
              type="password"
              class="setting-input password-input"
              autocomplete={autocomplete}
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
            修改密码
          </button>
          {note && (
            <span class={note.ok ? 'note-ok' : 'note-bad'} role="status">
              {note.text}
            </span>
          )}
        </div>
      </form>
    </section>
  );
}

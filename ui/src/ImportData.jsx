import { useRef, useState } from 'preact/hooks';
import { import_data } from './api.js';
import { Dialog } from './Dialog.jsx';
import { download } from './download.js';
import { failureText } from './failures.js';
import { t, tr } from './i18n.js';
import { Icon } from './icons.jsx';
import { report } from './store.js';

// How many records a backup holds, for the confirmation: the length of a JSON
// array or of a full backup's subscriptions, or the CSV's rows after the
// header (line breaks inside quotes belong to their cell; blank lines hold no
// record). null when it cannot be told; the core then gives the reason.
export function countRecords(text) {
  const body = text.replace(/^\uFEFF/, '');
  const first = body.trimStart()[0];
  if (first === '[' || first === '{') {
    try {
      const value = JSON.parse(body);
      if (value?.format === 'quillory-backup' && Array.isArray(value.subscriptions)) return value.subscriptions.length;
      return Array.isArray(value) ? value.length : null;
    } catch {
      return null;
    }
  }
  let rows = 0;
  let quoted = false;
  let filled = false;
  for (let i = 0; i < body.length; i++) {
    const c = body[i];
    if (c === '"') quoted = !quoted;
    else if (!quoted && (c === '\n' || c === '\r')) {
      if (filled) rows++;
      filled = false;
      continue;
    }
    filled = true;
  }
  if (filled) rows++;
  return Math.max(0, rows - 1);
}

// The file's text as UTF-8 (a byte-order mark is dropped).
export const readText = (file) =>
  new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(tr(t.$importUnreadable, { name: file.name }));
    reader.readAsText(file);
  });

// A spreadsheet to fill in: the headers an import reads, in the language in
// use, and one example row whose values it takes. With a byte-order mark, as
// the CSV export writes it, so a spreadsheet program reads it as UTF-8.
export const templateText = () => `\uFEFF${t.$templateHeader}\r\n${t.$templateExample}\r\n`;
const saveTemplate = () => download(templateText(), t.$templateFile, 'text/csv');

// 导入数据: a backup or spreadsheet (.json or .csv) chosen from the file
// chooser, then merged into the list or replacing it after a confirmation.
// The dialog stays open while the import runs; a refusal (the core names the
// line and what is wrong with it) is shown in it until the user closes it.
// What an import did: the records, and the payments and price changes a full
// backup restored.
export function importResult({ added, updated, payments, price_changes: changes }) {
  const n = added + updated;
  if (payments === undefined && changes === undefined) return tr(t.$importDone, { n, added, updated });
  return tr(t.$importDoneBackup, { n, added, updated, payments: payments ?? 0, changes: changes ?? 0 });
}

export function ImportData() {
  const input = useRef(null);
  const [chosen, setChosen] = useState(null);
  const [result, setResult] = useState('');
  const running = useRef(false);

  const choose = async (e) => {
    const file = e.currentTarget.files?.[0];
    e.currentTarget.value = '';
    if (!file) return;
    try {
      const text = await readText(file);
      setResult('');
      setChosen({ name: file.name, text, count: countRecords(text) });
    } catch (reason) {
      report(reason);
    }
  };

  const run = (mode) => {
    if (running.current) return;
    if (mode === 'replace' && !window.confirm(t.$importReplaceQuestion)) return;
    running.current = true;
    setChosen((c) => ({ ...c, refusal: '' }));
    import_data(chosen.text, mode)
      .then(
        (counts) => {
          setChosen(null);
          setResult(importResult(counts));
        },
        (reason) => setChosen((c) => c && { ...c, refusal: String(reason) }),
      )
      .finally(() => (running.current = false));
  };

  return (
    <>
      <button type="button" class="export-btn" data-menu="import" onClick={() => input.current.click()}>
        <Icon name="upload" size={16} />
        {` ${t.$importData}`}
      </button>
      <input ref={input} type="file" accept=".json,.csv,application/json,text/csv" hidden onChange={choose} />
      <button type="button" class="export-btn" onClick={saveTemplate}>
        <Icon name="download" size={16} />
        {` ${t.$csvTemplate}`}
      </button>
      {result && (
        <p class="data-result" role="status">
          {result}
        </p>
      )}
      {chosen && (
        <ImportDialog
          chosen={chosen}
          busy={running}
          onMerge={() => run('merge')}
          onReplace={() => run('replace')}
          onCancel={() => setChosen(null)}
        />
      )}
    </>
  );
}

function ImportDialog({ chosen, busy, onMerge, onReplace, onCancel }) {
  const { name, count, refusal } = chosen;
  return (
    <Dialog class="import-dialog" titleId="import-title" title={t.$importData} busy={busy} onClose={onCancel}>
      <p class="import-what">
        {tr(count === null ? t.$importUncounted : t.$importCount, { name, n: count })}
      </p>
      <p class="import-hint">{t.$importMergeHint}</p>
      <p class="wipe-warning">{t.$importReplaceHint}</p>
      {/* Keyed: unkeyed, it would take over the buttons' row, whose buttons (and focus) would be drawn anew. */}
      {refusal && (
        <div key="refusal" class="import-refusal" role="alert">
          <p class="import-refusal-title">{t.$importFailed}</p>
          <p class="import-refusal-text">{failureText(refusal)}</p>
        </div>
      )}
      <div class="import-buttons">
        <button type="button" class="cancel-btn" onClick={onCancel}>
          {t.$cancel}
        </button>
        <button type="button" class="merge-btn" onClick={onMerge}>
          {t.$importMerge}
        </button>
        <button type="button" class="replace-btn" onClick={onReplace}>
          {t.$importReplace}
        </button>
      </div>
    </Dialog>
  );
}

import { useRef, useState } from 'preact/hooks';
import { import_data } from './api.js';
import { Dialog } from './Dialog.jsx';
import { Icon } from './icons.jsx';
import { report } from './store.js';

// How many records a backup holds, for the confirmation: the length of a JSON
// array, or the CSV's rows after the header (line breaks inside quotes belong
// to their cell; blank lines hold no record). null when it cannot be told; the
// core then gives the reason.
export function countRecords(text) {
  const body = text.replace(/^\uFEFF/, '');
  const first = body.trimStart()[0];
  if (first === '[' || first === '{') {
    try {
      const value = JSON.parse(body);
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
    reader.onerror = () => reject(`无法读取文件「${file.name}」`);
    reader.readAsText(file);
  });

const REPLACE_QUESTION = '确定替换全部订阅？现有的所有订阅记录将被删除，此操作不可逆！';

// 导入数据: a backup or spreadsheet (.json or .csv) chosen from the file
// chooser, then merged into the list or replacing it after a confirmation.
// The dialog stays open while the import runs; a refusal (the core names the
// line and what is wrong with it) is shown in it until the user closes it.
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
    if (mode === 'replace' && !window.confirm(REPLACE_QUESTION)) return;
    running.current = true;
    setChosen((c) => ({ ...c, refusal: '' }));
    import_data(chosen.text, mode)
      .then(
        ({ added, updated }) => {
          setChosen(null);
          setResult(`已导入 ${added + updated} 条（新增 ${added}，更新 ${updated}）`);
        },
        (reason) => setChosen((c) => c && { ...c, refusal: String(reason) }),
      )
      .finally(() => (running.current = false));
  };

  return (
    <>
      <button type="button" class="export-btn" data-menu="import" onClick={() => input.current.click()}>
        <Icon name="upload" size={16} />
        {' 导入数据'}
      </button>
      <input ref={input} type="file" accept=".json,.csv,application/json,text/csv" hidden onChange={choose} />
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
    <Dialog class="import-dialog" titleId="import-title" title="导入数据" busy={busy} onClose={onCancel}>
      <p class="import-what">
        {count === null ? `文件「${name}」，无法读出记录数。` : `文件「${name}」包含 ${count} 条记录。`}
      </p>
      <p class="import-hint">合并：id 相同的记录由文件中的替换，其余新增。</p>
      <p class="wipe-warning">替换全部：先删除现有的所有订阅记录，不可恢复。</p>
      {/* Keyed: unkeyed, it would take over the buttons' row, whose buttons (and focus) would be drawn anew. */}
      {refusal && (
        <div key="refusal" class="import-refusal" role="alert">
          <p class="import-refusal-title">导入失败，没有导入任何记录：</p>
          <p class="import-refusal-text">{refusal}</p>
        </div>
      )}
      <div class="import-buttons">
        <button type="button" class="cancel-btn" onClick={onCancel}>
          取消
        </button>
        <button type="button" class="merge-btn" onClick={onMerge}>
          合并
        </button>
        <button type="button" class="replace-btn" onClick={onReplace}>
          替换全部
        </button>
      </div>
    </Dialog>
  );
}

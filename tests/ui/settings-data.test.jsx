import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/preact';
import { todayLocal } from '../../ui/src/format.js';
import { applyLanguage } from '../../ui/src/i18n.js';
import { countRecords } from '../../ui/src/ImportData.jsx';
import { SettingsPage } from '../../ui/src/SettingsPage.jsx';
import { ui } from '../../ui/src/store.js';
import { answerAll } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
// Watched at the call: a banner timer left by an earlier test may empty the banner.
let banner;
beforeEach(() => {
  api = answerAll();
  api.get_settings.mockResolvedValue({ auto_lock_minutes: 10, default_currency: '¥', remind_days: 4 });
  api.get_reminder_notifications.mockResolvedValue('off');
  banner = vi.spyOn(ui, 'setError');
});
afterEach(() => banner.mockRestore());

async function showPage() {
  render(<SettingsPage />);
  await vi.waitFor(() => expect(screen.getByLabelText('自动锁定分钟数').value).toBe('10'));
}

const saved = () => api.save_settings.mock.calls.map(([s]) => s.auto_lock_minutes);

describe('number fields while typing', () => {
  it('select-all, delete, "20" saves 5, 2, 20 and leaves the text alone until focus leaves', async () => {
    await showPage();
    const field = screen.getByLabelText('自动锁定分钟数');
    field.focus();
    for (const text of ['', '2', '20']) {
      fireEvent.input(field, { target: { value: text } });
      await vi.waitFor(() => expect(api.save_settings).toHaveBeenCalledTimes(saved().length));
      await new Promise((r) => setTimeout(r, 0));
      expect(field.value).toBe(text);
    }
    expect(saved()).toEqual([5, 2, 20]);
    fireEvent.input(field, { target: { value: '' } });
    await new Promise((r) => setTimeout(r, 0));
    expect(field.value).toBe('');
    field.blur();
    await vi.waitFor(() => expect(field.value).toBe('5'));
  });
});

describe('the default currency', () => {
  it('offers ¥ and $ first, then the other signs, and a stored unknown sign as it is', async () => {
    api.get_settings.mockResolvedValue({ auto_lock_minutes: 10, default_currency: 'kr', remind_days: 4 });
    render(<SettingsPage />);
    const list = screen.getByLabelText('默认货币');
    await vi.waitFor(() => expect(list.value).toBe('kr'));
    expect([...list.options].map((o) => o.value)).toEqual([
      '¥', '$', '€', '£', '₩', '₹', '₽', 'HK$', 'NT$', 'A$', 'C$', 'CHF', 'kr',
    ]);
    expect(list.options[0].textContent).toBe('¥ 人民币');
    expect(list.options[12].textContent).toBe('kr');
    fireEvent.change(list, { target: { value: 'CHF' } });
    await vi.waitFor(() =>
      expect(api.save_settings).toHaveBeenCalledWith({ auto_lock_minutes: 10, default_currency: 'CHF', remind_days: 4 }),
    );
  });
});

describe('the reminder switch', () => {
  it('shows the stored value, saves a change, and goes back when the save fails', async () => {
    await showPage();
    const toggle = screen.getByRole('switch', { name: '到期前发送桌面通知' });
    await vi.waitFor(() => expect(toggle.checked).toBe(false));
    fireEvent.click(toggle);
    expect(api.save_reminder_notifications).toHaveBeenCalledWith('on');
    await vi.waitFor(() => expect(toggle.checked).toBe(true));
    api.save_reminder_notifications.mockRejectedValue('应用已锁定');
    fireEvent.click(toggle);
    await vi.waitFor(() => expect(banner).toHaveBeenCalledWith('应用已锁定'));
    expect(toggle.checked).toBe(true);
  });
});

describe('the master password', () => {
  const fill = (values) => {
    for (const [label, value] of Object.entries(values)) {
      fireEvent.input(screen.getByLabelText(label, { exact: true }), { target: { value } });
    }
    fireEvent.click(screen.getByRole('button', { name: '修改密码' }));
  };

  it.each([
    ['an empty current password', { 当前密码: '', 新密码: 'n', 确认新密码: 'n' }, '当前密码', '请输入当前密码'],
    ['an empty new password', { 当前密码: 'old', 新密码: '', 确认新密码: '' }, '新密码', '请输入新密码'],
    ['new passwords that differ', { 当前密码: 'old', 新密码: 'new one', 确认新密码: 'new on' }, '确认新密码', '两次输入的新密码不一致'],
  ])('%s is refused at the form, at its field, and nothing is sent', async (_, values, field, text) => {
    await showPage();
    fill(values);
    expect(screen.getByRole('alert').textContent).toBe(text);
    const input = screen.getByLabelText(field, { exact: true });
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(document.activeElement).toBe(input);
    expect(api.change_master_password).not.toHaveBeenCalled();
    // Typing again takes the message away.
    fireEvent.input(input, { target: { value: 'x' } });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('success clears the fields and says so', async () => {
    await showPage();
    fill({ 当前密码: 'old', 新密码: 'new one', 确认新密码: 'new one' });
    expect(api.change_master_password).toHaveBeenCalledWith('old', 'new one');
    await screen.findByText('主密码已修改');
    expect(['当前密码', '新密码', '确认新密码'].map((l) => screen.getByLabelText(l, { exact: true }).value)).toEqual(['', '', '']);
  });

  it('a wrong current password, or any other failure, is said at the form and keeps the fields', async () => {
    await showPage();
    api.change_master_password.mockRejectedValueOnce('密码错误');
    fill({ 当前密码: 'wrong', 新密码: 'n', 确认新密码: 'n' });
    expect((await screen.findByRole('alert')).textContent).toBe('当前密码错误');
    const current = screen.getByLabelText('当前密码');
    expect(current.getAttribute('aria-invalid')).toBe('true');
    expect(current.value).toBe('wrong');

    api.change_master_password.mockRejectedValueOnce('应用已锁定');
    fill({ 当前密码: 'right' });
    await screen.findByText('应用已锁定', { selector: '[role=alert]' });
    expect(screen.getByLabelText('新密码', { exact: true }).value).toBe('n');
    expect(banner).not.toHaveBeenCalled();
  });
});

describe('import', () => {
  const choose = async (name, text) => {
    const input = document.querySelector('input[type=file]');
    Object.defineProperty(input, 'files', { configurable: true, value: [new File([text], name)] });
    fireEvent.change(input);
    return screen.findByRole('dialog');
  };

  it.each([
    ['a JSON array', '[{"id":"a"},{"id":"b"}]', 2],
    ['JSON of another shape', '{"id":"a"}', null],
    ['broken JSON', '[{', null],
    ['CSV with a BOM, CRLF and a quoted line break', '\uFEFFid,name\r\n1,"a\r\nb"\r\n2,c\r\n', 2],
    ['CSV without a last line end, blank lines left out', 'id,name\n\n1,a\n2,"x ""y"""', 2],
    ['a header alone', 'id,name\r\n', 0],
    ['a full backup, by its records', '{"format":"quillory-backup","version":1,"subscriptions":[{},{}],"payments":[{},{},{}]}', 2],
  ])('counts %s', (_, text, count) => {
    expect(countRecords(text)).toBe(count);
  });

  it('names the file and its records, merges, and reports the result', async () => {
    await showPage();
    api.import_data.mockResolvedValue({ added: 2, updated: 1 });
    const dialog = await choose('backup.json', '[{},{},{}]');
    expect(dialog.textContent).toContain('文件「backup.json」包含 3 条记录。');
    expect([...dialog.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['取消', '合并', '替换全部']);
    // The dialog stays while the import runs; a second press sends nothing.
    fireEvent.click(screen.getByRole('button', { name: '合并' }));
    fireEvent.click(screen.getByRole('button', { name: '合并' }));
    expect(api.import_data.mock.calls).toEqual([['[{},{},{}]', 'merge']]);
    expect(await screen.findByRole('status')).toHaveProperty('textContent', '已导入 3 条（新增 2，更新 1）');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it.each([
    ['zh-CN', '已导入 2 条（新增 2，更新 0），恢复付款记录 5 条、价格变动 1 条'],
    ['en', 'Imported 2 records (2 new, 0 updated); payments restored: 5, price changes: 1'],
  ])('in %s, says what a full backup restored besides the records', async (code, said) => {
    applyLanguage(code);
    try {
      render(<SettingsPage />);
      api.import_data.mockResolvedValue({ added: 2, updated: 0, payments: 5, price_changes: 1 });
      const text = '{"format":"quillory-backup","version":1,"subscriptions":[{},{}]}';
      const dialog = await choose('quillory-backup-2026-03-10.json', text);
      expect(dialog.textContent).toContain(code === 'en' ? 'holds 2 records' : '包含 2 条记录');
      fireEvent.click(within(dialog).getAllByRole('button')[1]);
      expect(api.import_data).toHaveBeenCalledWith(text, 'merge');
      expect(await screen.findByRole('status')).toHaveProperty('textContent', said);
    } finally {
      applyLanguage('zh-CN');
    }
  });

  it('replaces only after the second confirmation; a refusal stays in the dialog until it is closed', async () => {
    await showPage();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    await choose('list.csv', 'id,name\r\n1,a\r\n');
    fireEvent.click(screen.getByRole('button', { name: '替换全部' }));
    expect(confirm).toHaveBeenCalledWith('确定替换全部订阅？现有的所有订阅记录将被删除，此操作不可逆！');
    expect(api.import_data).not.toHaveBeenCalled();
    confirm.mockReturnValue(true);
    const refused = '第 2 行: 缺少名称';
    api.import_data.mockRejectedValue(refused);
    fireEvent.click(screen.getByRole('button', { name: '替换全部' }));
    expect(api.import_data).toHaveBeenCalledWith('id,name\r\n1,a\r\n', 'replace');
    const alert = await within(screen.getByRole('dialog')).findByRole('alert');
    expect(alert.textContent).toBe(`导入失败，没有导入任何记录：${refused}`);
    expect(banner).not.toHaveBeenCalled();
    expect(screen.queryByRole('status')).toBeNull();
    // Still there later; 取消 closes it.
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.getByRole('dialog').contains(alert)).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    confirm.mockRestore();
  });

  it('starts on 取消, keeps Tab among its buttons, and Esc cancels without sending', async () => {
    await showPage();
    await choose('backup.json', '[]');
    const [cancel, merge, replace] = screen.getByRole('dialog').querySelectorAll('button');
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: 'Tab' });
    expect(document.activeElement).toBe(merge);
    fireEvent.keyDown(merge, { key: 'Tab' });
    fireEvent.keyDown(replace, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    fireEvent.keyDown(cancel, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(replace);
    fireEvent.keyDown(replace, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(api.import_data).not.toHaveBeenCalled();
  });
});

describe('saved files', () => {
  let files;
  beforeEach(() => {
    files = [];
    URL.createObjectURL = vi.fn((blob) => {
      files.push({ blob });
      return 'blob:file';
    });
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function click() {
      files.at(-1).name = this.download;
    });
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.webkit;
    applyLanguage('zh-CN');
  });
  const toast = () => document.querySelector('.toast')?.textContent ?? null;

  it.each([
    ['zh-CN', '下载 CSV 模板', '名称,价格,周期,货币,下次续费,分类,状态,备注\r\n视频会员,25,每月,¥,2027-01-15,流媒体,活跃,', '已保存「subscriptions_template.csv」'],
    ['en', 'Download CSV template', 'Name,Price,Cycle,Currency,Next billing,Category,Status,Notes\r\nVideo service,15.99,monthly,$,2027-01-15,,active,', 'Saved “subscriptions_template.csv”'],
  ])('in %s, gives a CSV template with the headers an import reads and one example row, then names the file', async (code, button, start, note) => {
    applyLanguage(code);
    render(<SettingsPage />);
    fireEvent.click(await screen.findByRole('button', { name: button }));
    const [{ blob, name }] = files;
    const bytes = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsArrayBuffer(blob);
    });
    const text = new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
    expect([name, blob.type, text.startsWith(`\uFEFF${start}`), text.trimEnd().split('\r\n').length]).toEqual([
      'subscriptions_template.csv', 'text/csv', true, 2,
    ]);
    // Eight cells a row, and no quotes to get wrong.
    expect(text.trimEnd().split('\r\n').map((line) => line.split(',').length)).toEqual([8, 8]);
    expect(text).not.toContain('"');
    expect(toast()).toBe(note);
  });

  it.each([
    ['完整备份', 'export_backup', '{\n  "format": "quillory-backup"\n}', 'application/json', /^quillory-backup-\d{4}-\d\d-\d\d\.json$/],
    ['导出付款记录 CSV', 'export_payments_csv', '\uFEFFsubscription_id,name\r\n', 'text/csv', /^quillory-payments-\d{4}-\d\d-\d\d\.csv$/],
  ])('%s saves the text %s answers, as it is, named by the local date', async (button, command, text, type, name) => {
    api[command].mockResolvedValue(text);
    await showPage();
    fireEvent.click(screen.getByRole('button', { name: button }));
    await vi.waitFor(() => expect(files).toHaveLength(1));
    const [{ blob, name: saved }] = files;
    expect(saved).toMatch(name);
    expect(saved).toContain(todayLocal());
    expect(blob.type).toBe(type);
    const bytes = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(new Uint8Array(reader.result));
      reader.readAsArrayBuffer(blob);
    });
    expect([...bytes]).toEqual([...new TextEncoder().encode(text)]);
    // The list's own JSON export is another button and was not asked.
    expect(api.export_data).not.toHaveBeenCalled();
  });

  it('in the window, names the file only when the window says it was written', async () => {
    window.webkit = { messageHandlers: { quillory: {} } };
    api.export_csv.mockResolvedValue('name\r\n');
    await showPage();
    fireEvent.click(screen.getByRole('button', { name: '导出 CSV' }));
    await vi.waitFor(() => expect(files).toHaveLength(1));
    expect(toast()).toBeNull();
    window.dispatchEvent(new CustomEvent('app-saved', { detail: '我的订阅.csv' }));
    await vi.waitFor(() => expect(toast()).toBe('已保存「我的订阅.csv」'));
  });
});

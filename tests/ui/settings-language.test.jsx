import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { App } from '../../ui/src/App.jsx';
import { applyLanguage, currentLanguage } from '../../ui/src/i18n.js';
import { SettingsPage } from '../../ui/src/SettingsPage.jsx';
import { ui } from '../../ui/src/store.js';
import { answerAll } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
beforeEach(() => {
  api = answerAll();
  api.get_language.mockResolvedValue('auto');
  ui.setError('');
});
afterEach(() => {
  cleanup();
  applyLanguage('zh-CN');
});

describe('the language choice', () => {
  const showApp = async () => {
    ui.setView('main');
    ui.setPage('settings');
    render(<App />);
    const choice = screen.getByRole('combobox', { name: '语言 / Language' });
    await vi.waitFor(() => expect(api.get_language).toHaveBeenCalled());
    return choice;
  };

  it('shows the stored choice and switches everything drawn at once, without a reload', async () => {
    api.get_language.mockResolvedValue('zh-CN');
    const choice = await showApp();
    await vi.waitFor(() => expect(choice.value).toBe('zh-CN'));
    expect([...choice.options].map((o) => o.textContent)).toEqual(['自动', '中文', 'English']);

    api.get_language.mockResolvedValue('en');
    fireEvent.change(choice, { target: { value: 'en' } });
    expect(api.save_language).toHaveBeenCalledWith('en');
    await screen.findByRole('heading', { name: 'Settings' });
    expect(document.documentElement.lang).toBe('en');
    expect(ui.get()).toMatchObject({ view: 'main', page: 'settings' });
    expect(screen.getByRole('button', { name: 'Dashboard' })).toBeTruthy();
    const drawn = screen.getByRole('combobox', { name: '语言 / Language' });
    expect([...drawn.options].map((o) => o.textContent)).toEqual(['Automatic', '中文', 'English']);
    await vi.waitFor(() => expect(drawn.value).toBe('en'));
    expect(document.activeElement).toBe(drawn);

    // Automatic follows the browser's languages: jsdom's are English.
    fireEvent.change(drawn, { target: { value: 'auto' } });
    await vi.waitFor(() => expect(api.save_language).toHaveBeenLastCalledWith('auto'));
    await vi.waitFor(() => expect(drawn.value).toBe('auto'));
    expect(currentLanguage()).toBe('en');
    // Nothing was drawn anew, so a later visit leaves the focus alone.
    fireEvent.click(screen.getByRole('button', { name: 'Dashboard' }));
    fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await screen.findByRole('heading', { name: 'Settings' });
    expect(document.activeElement).not.toBe(screen.getByRole('combobox', { name: '语言 / Language' }));
  });

  it('keeps the language and the shown choice when the save fails, and says why in it', async () => {
    applyLanguage('en');
    const choice = await showApp();
    api.save_language.mockRejectedValue('应用已锁定');
    fireEvent.change(choice, { target: { value: 'zh-CN' } });
    expect((await screen.findByRole('alert')).textContent).toBe('The app is locked');
    expect(choice.value).toBe('auto');
    expect(currentLanguage()).toBe('en');
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeTruthy();
  });
});

describe('the settings in English', () => {
  const showPage = async () => {
    applyLanguage('en');
    render(<SettingsPage />);
    await vi.waitFor(() => expect(screen.getByLabelText('Auto-lock minutes').value).toBe('5'));
  };

  it('names every section, field and button in English', async () => {
    await showPage();
    for (const name of ['Auto-lock', 'Default currency', 'Default reminder lead time', 'Renewal reminders', 'Master password']) {
      expect(screen.getByRole('heading', { name })).toBeTruthy();
    }
    for (const name of ['Export backup', 'Export CSV', 'Export calendar', 'Import data', 'Erase all data', 'Change password']) {
      expect(screen.getByRole('button', { name })).toBeTruthy();
    }
    expect(screen.getByRole('switch', { name: 'Desktop notifications before renewals' })).toBeTruthy();
    expect(screen.getByLabelText('Default reminder lead time').nextSibling.textContent).toBe('days');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(screen.getByRole('button', { name: 'Erase all data' }));
    expect(confirm).toHaveBeenCalledWith('Erase all data? This cannot be undone!');
    confirm.mockRestore();
  });

  it('the password form says its refusals in English, the core’s too', async () => {
    await showPage();
    const fill = (values) => {
      for (const [label, value] of Object.entries(values)) {
        fireEvent.input(screen.getByLabelText(label), { target: { value } });
      }
      fireEvent.click(screen.getByRole('button', { name: 'Change password' }));
    };
    fill({ 'Current password': 'old', 'New password': 'a', 'Confirm new password': 'b' });
    expect(screen.getByRole('alert').textContent).toBe('The new passwords do not match');
    api.change_master_password.mockRejectedValueOnce('密码错误');
    fill({ 'Confirm new password': 'a' });
    await vi.waitFor(() => expect(screen.getByRole('alert').textContent).toBe('The current password is wrong'));
    api.change_master_password.mockRejectedValueOnce('加密错误: 密钥派生失败: out of memory');
    fill({ 'Current password': 'right' });
    await vi.waitFor(() =>
      expect(screen.getByRole('alert').textContent).toBe('Encryption error: Key derivation failed: out of memory'),
    );
  });

  it.each([
    [1, { added: 1, updated: 0 }, '"one.json" holds 1 record.', 'Imported 1 record (1 new, 0 updated)'],
    [3, { added: 2, updated: 1 }, '"one.json" holds 3 records.', 'Imported 3 records (2 new, 1 updated)'],
  ])('import of %i records counts them in English', async (n, outcome, holds, imported) => {
    await showPage();
    api.import_data.mockResolvedValue(outcome);
    const input = document.querySelector('input[type=file]');
    Object.defineProperty(input, 'files', { configurable: true, value: [new File([JSON.stringify(Array(n).fill({}))], 'one.json')] });
    fireEvent.change(input);
    const dialog = await screen.findByRole('dialog', { name: 'Import data' });
    expect(dialog.querySelector('.import-what').textContent).toBe(holds);
    expect([...dialog.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Cancel', 'Merge', 'Replace all']);
    api.import_data.mockRejectedValueOnce('第 2 条记录无效: missing field `name`');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Merge' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe(
      'Import failed, nothing was imported:Record 2 is invalid: missing field `name`',
    );
    fireEvent.click(within(dialog).getByRole('button', { name: 'Merge' }));
    expect((await screen.findByRole('status')).textContent).toBe(imported);
  });
});

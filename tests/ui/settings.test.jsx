import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/preact';
import { createSettingsStore, settings } from '../../ui/src/settings.js';
import { SettingsPage } from '../../ui/src/SettingsPage.jsx';
import { ui } from '../../ui/src/store.js';
import { answerAll } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
beforeEach(() => {
  api = answerAll();
  api.get_settings.mockResolvedValue({ auto_lock_minutes: 10, default_currency: '¥', remind_days: 4 });
  ui.setError('');
});

async function showPage() {
  render(<SettingsPage />);
  await vi.waitFor(() => expect(screen.getByLabelText('自动锁定分钟数').value).toBe('10'));
}

describe('the settings page', () => {
  it.each([
    ['自动锁定分钟数', '15', { auto_lock_minutes: 15 }],
    ['自动锁定分钟数', '', { auto_lock_minutes: 5 }],
    ['自动锁定分钟数', '0', { auto_lock_minutes: 5 }],
    ['自动锁定分钟数', '90', { auto_lock_minutes: 90 }],
    ['自动锁定分钟数', '-2', { auto_lock_minutes: -2 }],
    ['自动锁定分钟数', '2.7', { auto_lock_minutes: 2 }],
    ['默认提前提醒天数', '', { remind_days: 3 }],
    ['默认提前提醒天数', '0', { remind_days: 3 }],
    ['默认提前提醒天数', '31', { remind_days: 31 }],
  ])('%s typed as %j saves %o and shows it', async (label, text, change) => {
    await showPage();
    const field = screen.getByLabelText(label);
    fireEvent.input(field, { target: { value: text } });
    const saved = { auto_lock_minutes: 10, default_currency: '¥', remind_days: 4, ...change };
    await vi.waitFor(() => expect(api.save_settings).toHaveBeenCalledWith(saved));
    await vi.waitFor(() => expect(settings.get()).toEqual(saved));
    expect(field.value).toBe(String(Object.values(change)[0]));
  });

  it('saves the chosen currency at once', async () => {
    await showPage();
    fireEvent.change(screen.getByLabelText('默认货币'), { target: { value: '$' } });
    await vi.waitFor(() =>
      expect(api.save_settings).toHaveBeenCalledWith({ auto_lock_minutes: 10, default_currency: '$', remind_days: 4 }),
    );
  });

  it('keeps typed text while a save is unanswered', async () => {
    await showPage();
    let answer;
    api.save_settings.mockReturnValueOnce(new Promise((r) => (answer = r)));
    const field = screen.getByLabelText('自动锁定分钟数');
    fireEvent.input(field, { target: { value: '1' } });
    fireEvent.input(field, { target: { value: '15' } });
    answer(null);
    await vi.waitFor(() => expect(api.save_settings).toHaveBeenCalledTimes(2));
    expect(field.value).toBe('15');
  });

  it('sends a quick run of edits one at a time, in order, each over the last', async () => {
    await showPage();
    let answer;
    api.save_settings.mockReturnValueOnce(new Promise((r) => (answer = r)));
    fireEvent.change(screen.getByLabelText('默认货币'), { target: { value: '$' } });
    const field = screen.getByLabelText('自动锁定分钟数');
    fireEvent.input(field, { target: { value: '2' } });
    fireEvent.input(field, { target: { value: '20' } });
    await new Promise((r) => setTimeout(r, 0));
    expect(api.save_settings).toHaveBeenCalledTimes(1);
    answer(null);
    await vi.waitFor(() => expect(api.save_settings).toHaveBeenCalledTimes(3));
    expect(api.save_settings.mock.calls.map(([s]) => [s.default_currency, s.auto_lock_minutes])).toEqual([
      ['$', 10],
      ['$', 2],
      ['$', 20],
    ]);
    await vi.waitFor(() => expect(settings.get()).toEqual({ auto_lock_minutes: 20, default_currency: '$', remind_days: 4 }));
  });

  it('a failed save shows the text and the control returns to its previous value', async () => {
    await showPage();
    api.save_settings.mockRejectedValue('应用已锁定');
    const field = screen.getByLabelText('自动锁定分钟数');
    fireEvent.input(field, { target: { value: '30' } });
    await vi.waitFor(() => expect(ui.get().error).toBe('应用已锁定'));
    expect(field.value).toBe('10');
    const currency = screen.getByLabelText('默认货币');
    fireEvent.change(currency, { target: { value: '$' } });
    await vi.waitFor(() => expect(currency.value).toBe('¥'));
  });

  it('keeps the initial values when the load fails', async () => {
    api.get_settings.mockRejectedValue('应用已锁定');
    render(<SettingsPage />);
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getByLabelText('自动锁定分钟数').value).toBe('5');
    expect(screen.getByLabelText('默认货币').value).toBe('¥');
    expect(screen.getByLabelText('默认提前提醒天数').value).toBe('3');
    expect(ui.get().error).toBe('');
  });

  it('wipes only after confirmation', async () => {
    await showPage();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    fireEvent.click(screen.getByRole('button', { name: '清除所有数据' }));
    expect(confirm).toHaveBeenCalledWith('确定清除所有数据？此操作不可逆！');
    expect(api.wipe_all_data).not.toHaveBeenCalled();
    confirm.mockReturnValue(true);
    api.wipe_all_data.mockRejectedValue('应用已锁定');
    // Watched at the call: a banner timer left by an earlier test may empty the banner.
    const setError = vi.spyOn(ui, 'setError');
    fireEvent.click(screen.getByRole('button', { name: '清除所有数据' }));
    await vi.waitFor(() => expect(setError).toHaveBeenCalledWith('应用已锁定'));
    setError.mockRestore();
    confirm.mockRestore();
  });
});

describe('the held settings', () => {
  const stored = { auto_lock_minutes: 10, default_currency: '¥', remind_days: 4 };

  it('are read by their first user, shared by the others, and dropped with the last', async () => {
    const store = createSettingsStore();
    const releases = [store.use(), store.use()];
    await vi.waitFor(() => expect(store.get()).toEqual(stored));
    expect(api.get_settings).toHaveBeenCalledTimes(1);
    releases[0]();
    expect(store.get()).toEqual(stored);
    releases[1]();
    expect(store.get()).toBeNull();

    // An answer that arrives after the drop is not kept, and the next user reads afresh.
    let answer;
    api.get_settings.mockReturnValueOnce(new Promise((r) => (answer = r)));
    store.use()();
    store.use();
    answer({ ...stored, remind_days: 9 });
    await vi.waitFor(() => expect(store.get()).toEqual(stored));
    expect(api.get_settings).toHaveBeenCalledTimes(3);
  });

  it('a failed read is tried again by the next user; a refused save keeps what is held', async () => {
    const store = createSettingsStore();
    api.get_settings.mockRejectedValueOnce('应用已锁定');
    store.use();
    await vi.waitFor(() => expect(api.get_settings).toHaveBeenCalledTimes(1));
    await new Promise((r) => setTimeout(r, 0));
    expect(store.get()).toBeNull();
    store.use();
    await vi.waitFor(() => expect(store.get()).toEqual(stored));

    api.save_settings.mockRejectedValueOnce('应用已锁定');
    await expect(store.save({ ...stored, remind_days: 1 })).rejects.toBe('应用已锁定');
    expect(store.get()).toEqual(stored);
    await store.save({ ...stored, remind_days: 2 });
    expect(store.get()).toEqual({ ...stored, remind_days: 2 });
  });
});

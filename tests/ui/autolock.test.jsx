import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/preact';
import { App } from '../../ui/src/App.jsx';
import { ui } from '../../ui/src/store.js';
import { answerAll } from './fake-api.js';

vi.mock('../../ui/src/api.js');

const MINUTE = 60_000;
let api;

// Lets answers arrive and effects run (the hooks run effects after a frame,
// up to 100 ms later).
const settle = () => vi.advanceTimersByTimeAsync(200);

beforeEach(() => {
  vi.useFakeTimers();
  api = answerAll();
  ui.setError('');
  ui.setPage('subscriptions');
});
afterEach(() => vi.useRealTimers());

// The main view as right after an unlock, with the stored minutes given.
async function unlocked(minutes) {
  api.get_settings.mockResolvedValue({ auto_lock_minutes: minutes, default_currency: '¥', remind_days: 3 });
  ui.setView('main');
  render(<App />);
  await settle();
  expect(screen.getByText('订阅管理')).toBeTruthy();
}

describe('auto-lock', () => {
  it('locks after the stored minutes without activity, as the lock button does', async () => {
    await unlocked(2);
    await vi.advanceTimersByTimeAsync(2 * MINUTE - 1000);
    expect(api.lock).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(api.lock).toHaveBeenCalledTimes(1);
    expect(ui.get().view).toBe('unlock');
    expect(screen.getByText('输入主密码解锁')).toBeTruthy();
    expect(screen.queryByText('订阅管理')).toBeNull();
  });

  it.each(['pointermove', 'pointerdown', 'keydown', 'wheel', 'touchstart'])('%s counts as activity', async (type) => {
    await unlocked(1);
    await vi.advanceTimersByTimeAsync(50_000);
    window.dispatchEvent(new Event(type));
    await vi.advanceTimersByTimeAsync(59_999);
    expect(api.lock).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(api.lock).toHaveBeenCalledTimes(1);
  });

  it.each([0, -5])('is off for %s minutes', async (minutes) => {
    await unlocked(minutes);
    await vi.advanceTimersByTimeAsync(24 * 60 * MINUTE);
    expect(api.lock).not.toHaveBeenCalled();
    expect(ui.get().view).toBe('main');
  });

  it('is off when the settings cannot be read at unlock', async () => {
    api.get_settings.mockRejectedValue('应用已锁定');
    ui.setView('main');
    render(<App />);
    await vi.advanceTimersByTimeAsync(24 * 60 * MINUTE);
    expect(api.lock).not.toHaveBeenCalled();
  });

  it('does not fire early for minutes beyond the longest timer delay', async () => {
    await unlocked(60 * 24 * 30);
    await vi.advanceTimersByTimeAsync(29 * 24 * 60 * MINUTE);
    expect(api.lock).not.toHaveBeenCalled();
  });

  it('follows the minutes saved on the settings page', async () => {
    await unlocked(30);
    fireEvent.click(screen.getByRole('button', { name: '设置' }));
    await settle();
    fireEvent.input(screen.getByLabelText('自动锁定分钟数'), { target: { value: '1' } });
    await settle();
    await vi.advanceTimersByTimeAsync(MINUTE - 1000);
    expect(api.lock).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1000);
    expect(api.lock).toHaveBeenCalledTimes(1);
  });

  it('stops watching once locked', async () => {
    await unlocked(1);
    fireEvent.click(screen.getByRole('button', { name: '锁定' }));
    expect(api.lock).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(10 * MINUTE);
    expect(api.lock).toHaveBeenCalledTimes(1);
  });
});

describe('locking', () => {
  it('app-locked shows the unlock screen at once and drops the page', async () => {
    await unlocked(5);
    window.dispatchEvent(new CustomEvent('app-locked'));
    await settle();
    expect(ui.get().view).toBe('unlock');
    expect(screen.queryByText('订阅管理')).toBeNull();
    expect(api.lock).not.toHaveBeenCalled();
  });

  it('the lock button does not wait for the answer, and a failed lock is not shown', async () => {
    await unlocked(5);
    api.lock.mockRejectedValue('whatever');
    fireEvent.click(screen.getByRole('button', { name: '锁定' }));
    expect(ui.get().view).toBe('unlock');
    await settle();
    expect(ui.get().error).toBe('');
  });

  it('reads the settings once per unlock, whichever pages are opened', async () => {
    await unlocked(5);
    for (const page of ['设置', '订阅', '设置']) {
      fireEvent.click(screen.getByRole('button', { name: page }));
      await settle();
    }
    expect(api.get_settings).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: '锁定' }));
    await settle();
    fireEvent.input(screen.getByLabelText('主密码'), { target: { value: ' ' } });
    fireEvent.click(screen.getByRole('button', { name: '解锁' }));
    await settle();
    expect(api.get_settings).toHaveBeenCalledTimes(2);
  });

  it('returns to the last page after unlocking, loaded afresh', async () => {
    await unlocked(5);
    fireEvent.click(screen.getByRole('button', { name: '仪表盘' }));
    await settle();
    expect(api.get_dashboard).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: '锁定' }));
    await settle();
    fireEvent.input(screen.getByLabelText('主密码'), { target: { value: ' ' } });
    fireEvent.click(screen.getByRole('button', { name: '解锁' }));
    await settle();
    expect(api.unlock).toHaveBeenCalledWith(' ');
    expect(screen.getByRole('button', { name: '仪表盘' }).getAttribute('aria-current')).toBe('page');
    expect(api.get_dashboard).toHaveBeenCalledTimes(2);
  });
});

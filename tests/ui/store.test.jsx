import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/preact';
import { createUiStore, ui } from '../../ui/src/store.js';
import { ErrorBanner } from '../../ui/src/ErrorBanner.jsx';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the banner message', () => {
  it('is cleared by the first message timer even when a newer one shows', () => {
    const store = createUiStore();
    store.setError('first');
    vi.advanceTimersByTime(2000);
    store.setError('second');
    expect(store.get().error).toBe('second');
    vi.advanceTimersByTime(999);
    expect(store.get().error).toBe('second');
    vi.advanceTimersByTime(1);
    expect(store.get().error).toBe('');
  });

  it('an empty text clears at once and starts no timer', () => {
    const store = createUiStore();
    store.setError('shown');
    store.setError('');
    expect(store.get().error).toBe('');
    expect(vi.getTimerCount()).toBe(1);
  });

  it('a click removes the banner; that message timer still clears a newer one', async () => {
    render(<ErrorBanner />);
    ui.setError('应用已锁定');
    await vi.advanceTimersByTimeAsync(0);
    fireEvent.click(screen.getByRole('alert'));
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.queryByRole('alert')).toBeNull();

    await vi.advanceTimersByTimeAsync(1000);
    ui.setError('密码错误');
    await vi.advanceTimersByTimeAsync(0);
    expect(screen.getByRole('alert').textContent).toBe('密码错误');
    await vi.advanceTimersByTimeAsync(2000);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the view and page', () => {
  it('start on the unlock view with the subscriptions page', () => {
    expect(createUiStore().get()).toEqual({ view: 'unlock', page: 'subscriptions', error: '', asked: null });
  });

  it('notify only on a real change', () => {
    const store = createUiStore();
    const listener = vi.fn();
    store.subscribe(listener);
    store.setPage('subscriptions');
    store.setView('unlock');
    expect(listener).not.toHaveBeenCalled();
    store.setPage('settings');
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

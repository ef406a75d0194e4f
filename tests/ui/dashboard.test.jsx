import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { DashboardPage } from '../../ui/src/DashboardPage.jsx';
import { applyLanguage } from '../../ui/src/i18n.js';
import { ui } from '../../ui/src/store.js';
import { answerAll, sub } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
beforeEach(() => {
  api = answerAll();
  ui.setError('');
});

const stats = (fields) => ({
  total_subscriptions: 0,
  active_count: 0,
  monthly_total: 0,
  yearly_total: 0,
  upcoming_renewals: [],
  category_stats: [],
  ...fields,
});
const renewal = { id: 'r1', name: 'Netflix', currency: '¥', price: 15, next_billing_date: '2025-03-02' };
const category = { category: '流媒体', count: 3, monthly_cost: 45 };

const cardValues = () => [...document.querySelectorAll('.stat-value')].map((e) => e.textContent);
const headings = () => [...document.querySelectorAll('h3')].map((e) => e.textContent);

describe('the dashboard', () => {
  it.each([
    ['empty store', stats({}), ['0', '0', '0元', '0元'], []],
    [
      'categories but nothing due soon',
      stats({ total_subscriptions: 4, active_count: 3, monthly_total: 99.5, yearly_total: 1194.4, category_stats: [category] }),
      ['4', '3', '100元', '1194元'],
      ['分类统计'],
    ],
    [
      'renewals and categories',
      stats({ total_subscriptions: 1, active_count: 1, monthly_total: 15, yearly_total: 180, upcoming_renewals: [renewal], category_stats: [category] }),
      ['1', '1', '15元', '180元'],
      ['即将续费（7天内）', '分类统计'],
    ],
    ['renewals only', stats({ upcoming_renewals: [renewal] }), ['0', '0', '0元', '0元'], ['即将续费（7天内）']],
  ])('%s', async (_, answer, values, sections) => {
    api.get_dashboard.mockResolvedValue(answer);
    render(<DashboardPage />);
    await screen.findByText('仪表盘');
    expect([...document.querySelectorAll('.stat-label')].map((e) => e.textContent)).toEqual([
      '订阅总数',
      '活跃订阅',
      '月度支出',
      '年度支出',
    ]);
    expect(cardValues()).toEqual(values);
    expect(headings()).toEqual(sections);
  });

  it('writes renewal lines and category cards with their parts run together', async () => {
    api.get_dashboard.mockResolvedValue(
      stats({ upcoming_renewals: [renewal, { ...renewal, id: 'r2', name: 'B', currency: '$', price: 9.9 }], category_stats: [category] }),
    );
    render(<DashboardPage />);
    await screen.findByText('仪表盘');
    expect([...document.querySelectorAll('.renewal')].map((e) => e.textContent)).toEqual([
      'Netflix¥15 · 2025-03-02',
      'B$9.9 · 2025-03-02',
    ]);
    expect(document.querySelector('.category-card').textContent).toBe('流媒体3个 · 月均45元');
  });

  it('stays on 加载中... without a message when the load fails', async () => {
    api.get_dashboard.mockRejectedValue('应用已锁定');
    render(<DashboardPage />);
    await new Promise((r) => setTimeout(r, 0));
    expect(screen.getByText('加载中...')).toBeTruthy();
    expect(ui.get().error).toBe('');
  });
});

describe('the overdue records on the dashboard', () => {
  // Today is 2025-11-20: three records passed their date unrenewed; the others
  // are paused, bought once, or due from today on.
  const records = () => [
    sub({ id: 'a', name: 'Netflix', next_billing_date: '2025-11-10' }),
    sub({ id: 'b', name: 'iCloud', next_billing_date: '2025-11-19', cycle: 'yearly' }),
    sub({ id: 'c', name: 'Gym', next_billing_date: '2025-11-10', cycle: 'P2W' }),
    sub({ id: 'd', name: 'Paused', next_billing_date: '2025-10-01', status: 'paused' }),
    sub({ id: 'e', name: 'Once', next_billing_date: '2025-10-01', cycle: 'once' }),
    sub({ id: 'f', name: 'Today', next_billing_date: '2025-11-20' }),
  ];
  const lines = () => [...document.querySelectorAll('.overdue-item')].map((e) => e.textContent);
  let stored;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2025-11-20T12:00:00'));
    stored = records();
    api.get_all_subscriptions.mockResolvedValue(stored);
    api.get_dashboard.mockResolvedValue(stats({ upcoming_renewals: [renewal] }));
  });
  afterEach(() => {
    vi.useRealTimers();
    applyLanguage('zh-CN');
  });

  it('lists them above the renewals, by date then name, in both languages', async () => {
    render(<DashboardPage />);
    await screen.findByText('仪表盘');
    await vi.waitFor(() => expect(lines()).toHaveLength(3));
    expect(lines()).toEqual(['已过续费日: Gym 2025-11-10续费', '已过续费日: Netflix 2025-11-10续费', '已过续费日: iCloud 2025-11-19续费']);
    expect(document.querySelector('.overdue').nextElementSibling.className).toBe('renewals');
    cleanup();
    applyLanguage('en');
    render(<DashboardPage />);
    await vi.waitFor(() => expect(lines()).toHaveLength(3));
    expect(lines()[0]).toBe('Overdue: Gym, due Nov 10, 2025Renew');
    expect(screen.getByRole('button', { name: 'Renew “Netflix”' })).toBeTruthy();
  });

  it('renews one by its button and draws the page again from the answers', async () => {
    api.renew_subscription.mockImplementation(async (id) => {
      const s = stored.find((r) => r.id === id);
      s.next_billing_date = '2025-12-10';
      return s;
    });
    render(<DashboardPage />);
    const renew = await screen.findByRole('button', { name: '续费「Netflix」' });
    fireEvent.click(renew);
    fireEvent.click(renew);
    await vi.waitFor(() => expect(lines()).toHaveLength(2));
    expect(api.renew_subscription.mock.calls).toEqual([['a']]);
    expect(api.get_dashboard).toHaveBeenCalledTimes(2);
    expect(lines().map((l) => l.split(' ')[1])).toEqual(['Gym', 'iCloud']);
  });

  it.each([
    ['an unknown command', () => api.get_overdue.mockRejectedValue('Command get_overdue not found')],
    ['a locked store', () => api.get_overdue.mockRejectedValue('应用已锁定')],
    ['an answer that is no list', () => api.get_overdue.mockResolvedValue({ overdue: 1 })],
  ])('shows none, and no message, after %s', async (_, answer) => {
    answer();
    render(<DashboardPage />);
    await screen.findByText('即将续费（7天内）');
    await new Promise((r) => setTimeout(r, 0));
    expect([document.querySelector('.overdue'), ui.get().error]).toEqual([null, '']);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/preact';
import { DashboardPage } from '../../ui/src/DashboardPage.jsx';
import { ui } from '../../ui/src/store.js';
import { answerAll } from './fake-api.js';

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

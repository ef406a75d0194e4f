import { beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/preact';
import { DashboardPage } from '../../ui/src/DashboardPage.jsx';
import { answerAll } from './fake-api.js';

vi.mock('../../ui/src/api.js');

let api;
beforeEach(() => {
  api = answerAll();
  api.get_dashboard.mockResolvedValue({
    total_subscriptions: 3,
    active_count: 3,
    monthly_total: 109,
    yearly_total: 1308,
    upcoming_renewals: [],
    category_stats: [],
  });
});

const months = (currency, totals) =>
  totals.map((total, i) => ({ month: `2026-${String(i + 1).padStart(2, '0')}`, currency, total }));

const twoSigns = {
  currencies: [
    { currency: '¥', active_count: 2, monthly_total: 89, yearly_total: 1068 },
    { currency: '$', active_count: 1, monthly_total: 20, yearly_total: 240 },
  ],
  categories: [
    { category: '音乐', currency: '¥', count: 1, monthly_total: 15 },
    { category: 'AI工具', currency: '$', count: 1, monthly_total: 20 },
    { category: '流媒体', currency: '¥', count: 1, monthly_total: 74 },
  ],
  months: [...months('$', Array(12).fill(20)), ...months('¥', [89, 89, 89, 89, 89, 89, 89, 89, 89, 89, 89, 157.5])],
};

async function showDashboard(spending) {
  api.get_spending.mockResolvedValue(spending);
  render(<DashboardPage />);
  await screen.findByText('仪表盘');
  await new Promise((r) => setTimeout(r, 0));
}

const all = (selector) => [...document.querySelectorAll(selector)];
const texts = (selector) => all(selector).map((e) => e.textContent);

describe('the dashboard with spend per sign', () => {
  it('without rates, shows only each sign’s own totals in the monthly and yearly cards', async () => {
    await showDashboard(twoSigns);
    expect(texts('.stat-value')).toEqual(['3', '3']);
    expect(texts('.stat-signs')).toEqual(['¥89.00 · $20.00 每月', '¥1,068.00 · $240.00 每年']);
    expect(api.get_spending).toHaveBeenCalledTimes(1);
  });

  it('with one sign, or no answer, draws no per-sign line', async () => {
    await showDashboard({ ...twoSigns, currencies: twoSigns.currencies.slice(0, 1) });
    expect(all('.stat-signs')).toEqual([]);
    cleanup();
    await showDashboard(null);
    expect(all('.stat-signs')).toEqual([]);
    expect(all('svg[role="img"]')).toEqual([]);
  });

  it('draws bars per sign, largest first, labelled and summed up for assistive technology', async () => {
    await showDashboard(twoSigns);
    expect(texts('h3')).toEqual(['支出分布', '未来 12 个月']);
    const [yuanBars, dollarBars] = all('.chart-section')[0].querySelectorAll('svg');
    expect(yuanBars.getAttribute('aria-label')).toBe('¥ 每月支出按分类：流媒体 ¥74.00，音乐 ¥15.00');
    expect([...yuanBars.querySelectorAll('text')].map((t) => t.textContent)).toEqual(['流媒体', '¥74.00', '音乐', '¥15.00']);
    expect([...yuanBars.querySelectorAll('title')].map((t) => t.textContent)).toEqual([
      '流媒体：¥74.00 每月，1 个订阅',
      '音乐：¥15.00 每月，1 个订阅',
    ]);
    // The largest bar is full width; the others in proportion.
    expect([...yuanBars.querySelectorAll('rect.chart-bar')].map((r) => r.getAttribute('width'))).toEqual([
      '100.000%',
      '20.270%',
    ]);
    expect(dollarBars.getAttribute('aria-label')).toBe('$ 每月支出按分类：AI工具 $20.00');
  });

  it('draws twelve columns per sign with the exact figures of each month', async () => {
    await showDashboard(twoSigns);
    const [yuan, dollar] = all('.chart-section')[1].querySelectorAll('svg');
    expect(yuan.getAttribute('aria-label')).toMatch(/^¥ 未来 12 个月的扣费：2026年1月 ¥89.00，2026年2月 ¥89.00，.*2026年12月 ¥157.50$/);
    expect(yuan.querySelectorAll('rect.chart-bar')).toHaveLength(12);
    expect(yuan.querySelector('g:last-of-type title').textContent).toBe('2026年12月：¥157.50');
    expect(dollar.querySelectorAll('title')).toHaveLength(12);
    expect(texts('.chart-caption')).toEqual(['¥ · 每月 ¥89.00', '$ · 每月 $20.00', '¥ · 12 个月合计 ¥1,136.50', '$ · 12 个月合计 $240.00']);
  });

  it('months missing from the answer count as nothing, and the year shows where it turns', async () => {
    await showDashboard({
      currencies: [{ currency: '€', active_count: 1, monthly_total: 10, yearly_total: 120 }],
      categories: [{ category: '其他', currency: '€', count: 1, monthly_total: 10 }],
      months: [{ month: '2026-11', currency: '€', total: 10 }, { month: '2027-02', currency: '€', total: 10 }],
    });
    const svg = all('.chart-section')[1].querySelector('svg');
    expect(svg.getAttribute('aria-label')).toContain('2026年11月 €10.00，2026年12月 €0.00，2027年1月 €0.00，2027年2月 €10.00');
    expect([...svg.querySelectorAll('.chart-tick')].map((t) => t.textContent).slice(0, 6)).toEqual([
      '最高 €10.00', '11月', '2026', '12月', '1月', '2027',
    ]);
  });

  it('with nothing active shows one plain line instead of the charts', async () => {
    await showDashboard({ currencies: [], categories: [], months: [] });
    expect(texts('h3')).toEqual([]);
    expect(all('svg')).toEqual([]);
    expect(texts('.chart-empty')).toEqual(['没有活跃的订阅，支出分布和未来 12 个月的扣费会在这里显示。']);
  });
});

import { useLayoutEffect, useState } from 'preact/hooks';
import { get_dashboard } from './api.js';
import { priceText, wholeText } from './format.js';

// Asks once per visit; a failed answer leaves the page loading until it is left.
export function DashboardPage() {
  const [stats, setStats] = useState(null);
  useLayoutEffect(() => {
    get_dashboard().then(setStats, () => {});
  }, []);

  if (!stats) return <div class="loading">加载中...</div>;

  const cards = [
    ['订阅总数', String(stats.total_subscriptions)],
    ['活跃订阅', String(stats.active_count)],
    ['月度支出', `${wholeText(stats.monthly_total)}元`],
    ['年度支出', `${wholeText(stats.yearly_total)}元`],
  ];
  const renewals = stats.upcoming_renewals;
  const categories = stats.category_stats;

  return (
    <div class="page">
      <h2 class="page-title">仪表盘</h2>
      <div class="stat-grid">
        {cards.map(([label, value]) => (
          <div class="stat-card" key={label}>
            <div class="stat-label">{label}</div>
            <div class="stat-value">{value}</div>
          </div>
        ))}
      </div>
      {renewals.length > 0 && (
        <section class="renewals">
          <h3 class="section-title">即将续费（7天内）</h3>
          {renewals.map((r) => (
            <div class="renewal" key={r.id}>
              <span>{r.name}</span>
              <span class="renewal-due">{`${r.currency}${priceText(r.price)} · ${r.next_billing_date}`}</span>
            </div>
          ))}
        </section>
      )}
      {categories.length > 0 && (
        <section>
          <h3 class="section-title">分类统计</h3>
          <div class="category-grid">
            {categories.map((c) => (
              <div class="category-card" key={c.category}>
                <div class="category-name">{c.category}</div>
                <div class="category-line">{`${c.count}个 · 月均${wholeText(c.monthly_cost)}元`}</div>
              </div>
            ))}
          </div>
        </section>
      )}
    </div>
  );
}

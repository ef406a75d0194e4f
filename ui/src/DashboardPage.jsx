import { useLayoutEffect, useState } from 'preact/hooks';
import { get_dashboard, get_spending } from './api.js';
import { priceText, wholeText } from './format.js';
import { PerSignLine, SpendingCharts } from './SpendingCharts.jsx';

// A figure of six digits or more stays on one line: where the card is too
// narrow for it at 24px, it is drawn smaller (a bold digit is about 0.7em).
function fitting(value) {
  const digits = value.length - (value.endsWith('元') ? 1 : 0);
  if (digits < 6) return undefined;
  const em = digits * 0.7 + (digits < value.length ? 1.05 : 0);
  return { fontSize: `min(24px, ${(100 / em).toFixed(2)}cqi)` };
}

// The lines of the dashboard's optional keys, each only when its answer has
// it: the records on trial with the earliest end, and the nearest date a
// contract must be cancelled by.
function termLines(stats) {
  const lines = [];
  const { trials, cancel_by: cancelBy } = stats;
  if (trials && typeof trials === 'object' && Number.isInteger(trials.count) && typeof trials.ends === 'string') {
    lines.push(['trials', `试用中: ${trials.count} 个，最早 ${trials.ends} 结束`]);
  }
  if (cancelBy && typeof cancelBy === 'object' && typeof cancelBy.date === 'string' && typeof cancelBy.name === 'string') {
    lines.push(['cancel-by', `需在 ${cancelBy.date} 前取消: ${cancelBy.name}`]);
  }
  return lines;
}

// Asks once per visit; a failed answer leaves the page loading until it is left.
// The spend per sign comes with a second call; without its answer the page
// draws what the dashboard's figures alone give.
export function DashboardPage() {
  const [stats, setStats] = useState(null);
  const [spending, setSpending] = useState(null);
  useLayoutEffect(() => {
    get_dashboard().then(setStats, () => {});
    get_spending().then((s) => setSpending(s && typeof s === 'object' ? s : null), () => {});
  }, []);

  if (!stats) return <div class="loading">加载中...</div>;

  const cards = [
    ['订阅总数', String(stats.total_subscriptions)],
    ['活跃订阅', String(stats.active_count)],
    ['月度支出', `${wholeText(stats.monthly_total)}元`, ['monthly_total', '每月']],
    ['年度支出', `${wholeText(stats.yearly_total)}元`, ['yearly_total', '每年']],
  ];
  const renewals = stats.upcoming_renewals;
  const categories = stats.category_stats;
  const terms = termLines(stats);

  return (
    <div class="page">
      <h2 class="page-title">仪表盘</h2>
      <div class="stat-grid">
        {cards.map(([label, value, perSign]) => (
          <div class="stat-card" key={label}>
            <div class="stat-label">{label}</div>
            <div class="stat-value" style={fitting(value)}>
              {value}
            </div>
            {perSign && <PerSignLine spending={spending} field={perSign[0]} unit={perSign[1]} />}
          </div>
        ))}
      </div>
      {terms.length > 0 && (
        <section class="terms">
          {terms.map(([kind, line]) => (
            <div class={`term term-${kind}`} key={kind}>
              {line}
            </div>
          ))}
        </section>
      )}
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
      {spending && <SpendingCharts spending={spending} />}
    </div>
  );
}

// Writes docs/dashboard-past-{zh,en}-{light,dark}.png: the dashboard with a
// year of payments, "今年已付" among the cards, the price increases of the
// year, and the past twelve months beside the next twelve.
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node tests/e2e/history_screenshots.mjs
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { rateFile } from './rate_file.mjs';
import { launchChromium, localDate, sourceDir, startDevServer } from './support.mjs';

const docs = join(sourceDir, 'docs');
mkdirSync(docs, { recursive: true });

const base = { category: '其他', cycle: 'monthly', remind_days: 3, status: 'active', notes: '' };
// Each record's bills are filled in from `since` days back; `raise` records
// a higher price from the first day of this year's month `month`.
const year = localDate(0).slice(0, 4);
const demo = [
  { name: 'Netflix', category: '流媒体', price: 15.99, currency: '$', next_billing_date: localDate(9), since: -400, raise: { price: 17.99, month: '06' } },
  { name: '网盘', category: '云存储', price: 21, currency: '¥', next_billing_date: localDate(12), since: -400 },
  { name: '音乐', category: '音乐', price: 15, currency: '¥', next_billing_date: localDate(-3), since: -300, raise: { price: 18, month: '03' } },
  { name: 'AI 助手', category: 'AI工具', price: 20, currency: '$', next_billing_date: localDate(4), since: -200 },
  { name: '健身房', category: '健身', price: 199, currency: '¥', next_billing_date: localDate(20), since: -120 },
  { name: '外文报纸', category: '其他', price: 89, currency: '€', cycle: 'yearly', next_billing_date: localDate(40), since: -800 },
];

const server = await startDevServer();
const browser = await launchChromium();
try {
  await server.invoke('setup_master_password', { password: 'demo' });
  const now = new Date().toISOString();
  for (const [i, { since, raise, ...record }] of demo.entries()) {
    const subscription = { id: `past-${i}`, ...base, ...record, created_at: now, updated_at: now };
    await server.invoke('create_subscription', { subscription });
    if (raise) {
      await server.invoke('update_subscription', {
        subscription: { ...subscription, price: raise.price },
        price_from: `${year}-${raise.month}-01`,
      });
    }
    await server.invoke('record_past_payments', { id: subscription.id, from: localDate(since) });
  }
  // One bill skipped, and the gym's first month paid at a discount.
  const bills = await server.invoke('get_payments', { subscription_id: 'past-1' });
  await server.invoke('save_payment', { payment: { ...bills[3], status: 'skipped', amount: 0 } });
  const gym = await server.invoke('get_payments', { subscription_id: 'past-4' });
  await server.invoke('save_payment', { payment: { ...gym.at(-1), amount: 99 } });
  await server.invoke('import_rates', { text: rateFile(localDate(0)) });
  await server.invoke('lock');

  for (const [language, locale, t] of [
    ['zh', 'zh-CN', { password: '主密码', unlock: '解锁', dashboard: '仪表盘' }],
    ['en', 'en-US', { password: 'Master password', unlock: 'Unlock', dashboard: 'Dashboard' }],
  ]) {
    for (const scheme of ['light', 'dark']) {
      const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, colorScheme: scheme, locale });
      const page = await context.newPage();
      await page.goto(server.origin);
      await page.getByLabel(t.password).fill('demo');
      await page.getByRole('button', { name: t.unlock }).click();
      await page.locator('.row').nth(demo.length - 1).waitFor();
      await page.getByRole('button', { name: t.dashboard, exact: true }).click();
      await page.locator('.past-months svg[role="img"]').first().waitFor();
      await page.locator('.increase').first().waitFor();
      await page.mouse.move(0, 0);
      // The whole dashboard: the window as tall as the page, so that the
      // cards, the increases and the two charts side by side are all seen.
      const height = await page.locator('.page').evaluate((e) => e.scrollHeight);
      await page.setViewportSize({ width: 1000, height: Math.max(700, height) });
      await page.locator('.past-months svg[role="img"]').first().waitFor();
      await page.screenshot({ path: join(docs, `dashboard-past-${language}-${scheme}.png`) });
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.stop();
}

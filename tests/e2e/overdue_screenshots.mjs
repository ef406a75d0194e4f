// Writes docs/dashboard-overdue-{zh,en}-light.png: the dashboard's overdue
// records above the renewals. With SHOTS_DIR set, also writes there, in both
// languages light and dark, the dashboard, the list ordered by price the
// other way round, and the rates with a figure that is none marked.
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node tests/e2e/overdue_screenshots.mjs
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { rateFile } from './rate_file.mjs';
import { launchChromium, localDate, sourceDir, startDevServer } from './support.mjs';

const docs = join(sourceDir, 'docs');
mkdirSync(docs, { recursive: true });
const shots = process.env.SHOTS_DIR;
if (shots) mkdirSync(shots, { recursive: true });

const base = { category: '其他', cycle: 'monthly', remind_days: 3, status: 'active', notes: '' };
const demo = [
  { name: 'Netflix', category: '流媒体', price: 15.99, currency: '$', next_billing_date: localDate(-8) },
  { name: '网盘', category: '云存储', price: 21, currency: '¥', next_billing_date: localDate(-2) },
  { name: 'AI 助手', category: 'AI工具', price: 20, currency: '$', next_billing_date: localDate(3) },
  { name: '外文报纸', category: '其他', price: 89, currency: '€', cycle: 'yearly', next_billing_date: localDate(40) },
  { name: '俄语课程', category: '其他', price: 990, currency: '₽', next_billing_date: localDate(12) },
];

const server = await startDevServer();
const browser = await launchChromium();
try {
  await server.invoke('setup_master_password', { password: 'demo' });
  const now = new Date().toISOString();
  for (const [i, record] of demo.entries()) {
    await server.invoke('create_subscription', { subscription: { id: `overdue-${i}`, ...base, ...record, created_at: now, updated_at: now } });
  }
  await server.invoke('import_rates', { text: rateFile(localDate(0)) });
  await server.invoke('lock');

  for (const [language, locale, t] of [
    ['zh', 'zh-CN', { password: '主密码', unlock: '解锁', dashboard: '仪表盘', list: '订阅', settings: '设置', order: '排序', reverse: '倒序' }],
    ['en', 'en-US', { password: 'Master password', unlock: 'Unlock', dashboard: 'Dashboard', list: 'Subscriptions', settings: 'Settings', order: 'Sort', reverse: 'Reverse order' }],
  ]) {
    for (const scheme of shots ? ['light', 'dark'] : ['light']) {
      const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, colorScheme: scheme, locale });
      const page = await context.newPage();
      await page.goto(server.origin);
      await page.getByLabel(t.password).fill('demo');
      await page.getByRole('button', { name: t.unlock }).click();
      await page.locator('.row').nth(demo.length - 1).waitFor();
      await page.getByRole('button', { name: t.dashboard, exact: true }).click();
      await page.locator('.overdue-item').nth(1).waitFor();
      await page.locator('svg[role="img"]').first().waitFor();
      await page.mouse.move(0, 0);
      const name = `dashboard-overdue-${language}-${scheme}.png`;
      if (scheme === 'light') await page.screenshot({ path: join(docs, name) });
      if (!shots) {
        await context.close();
        continue;
      }
      await page.screenshot({ path: join(shots, name) });

      await page.getByRole('button', { name: t.list, exact: true }).click();
      await page.getByLabel(t.order).selectOption('price');
      await page.getByRole('button', { name: t.reverse }).click();
      await page.mouse.move(0, 0);
      await page.screenshot({ path: join(shots, `list-price-${language}-${scheme}.png`) });

      await page.getByRole('button', { name: t.settings, exact: true }).click();
      const rate = page.getByLabel(/^USD /);
      await rate.fill('abc');
      await rate.press('Enter');
      await rate.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(shots, `rates-${language}-${scheme}.png`) });
      await page.locator('.settings').evaluate((e) => e.scrollIntoView());
      await page.getByRole('button', { name: language === 'en' ? 'Download CSV template' : '下载 CSV 模板' }).click();
      await page.locator('.toast').waitFor();
      await page.screenshot({ path: join(shots, `settings-${language}-${scheme}.png`) });
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.stop();
}

// Writes docs/currency-*.png: the dashboard converting ¥, $ and € into the
// main currency with ₽ left out for want of a rate, and the settings'
// currencies and rates, light and dark.
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node tests/e2e/currency_screenshots.mjs
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { rateFile } from './rate_file.mjs';
import { launchChromium, localDate, sourceDir, startDevServer } from './support.mjs';

const docs = join(sourceDir, 'docs');
mkdirSync(docs, { recursive: true });

const base = { category: '其他', cycle: 'monthly', remind_days: 3, status: 'active', notes: '' };
const demo = [
  { name: '视频会员', category: '流媒体', price: 30, currency: '¥', next_billing_date: localDate(3) },
  { name: '网盘', category: '云存储', price: 21, currency: '¥', next_billing_date: localDate(12) },
  { name: 'AI 助手', category: 'AI工具', price: 20, currency: '$', next_billing_date: localDate(5) },
  { name: '海外影视', category: '流媒体', price: 15.49, currency: '$', next_billing_date: localDate(18) },
  { name: '外文报纸', category: '阅读', price: 119, currency: '€', cycle: 'yearly', next_billing_date: localDate(40) },
  { name: '俄语课程', category: '学习', price: 990, currency: '₽', next_billing_date: localDate(9) },
];
// The bank's rates of nine days ago: out of date by two days.
const rates = { USD: '1.0437', CNY: '7.6123', GBP: '0.82845', JPY: '162.51' };

const server = await startDevServer();
const browser = await launchChromium();
try {
  await server.invoke('setup_master_password', { password: 'demo' });
  const now = new Date().toISOString();
  for (const [i, record] of demo.entries()) {
    await server.invoke('create_subscription', {
      subscription: { id: `currency-${i}`, ...base, ...record, created_at: now, updated_at: now },
    });
  }
  await server.invoke('import_rates', { text: rateFile(localDate(-9), rates) });
  await server.invoke('lock');

  for (const scheme of ['light', 'dark']) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 1500 }, colorScheme: scheme });
    await page.goto(server.origin);
    await page.getByLabel('主密码').fill('demo');
    await page.getByRole('button', { name: '解锁' }).click();
    await page.locator('.row').nth(demo.length - 1).waitFor();
    await page.getByRole('button', { name: '仪表盘', exact: true }).click();
    await page.locator('.rates-note').waitFor();
    await page.locator('svg[role="img"]').first().waitFor();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(docs, `currency-dashboard-${scheme}.png`) });

    await page.setViewportSize({ width: 1000, height: 700 });
    await page.getByRole('button', { name: '设置汇率' }).click();
    await page.getByLabel('RUB 汇率').waitFor();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(docs, `currency-settings-${scheme}.png`) });
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
}

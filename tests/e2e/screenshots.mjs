// Writes the README's screenshots into docs/: the main view in light and dark,
// the dashboard with its charts, and the editor, from the built interface on a throwaway store.
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node tests/e2e/screenshots.mjs
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, localDate, sourceDir, startDevServer } from './support.mjs';

const docs = join(sourceDir, 'docs');
mkdirSync(docs, { recursive: true });

const demo = [
  ['影音会员', '流媒体', 25, 'monthly', '¥', 2, 'active'],
  ['云盘 2TB', '云存储', 68, 'yearly', '¥', 40, 'active'],
  ['AI 写作助手', 'AI工具', 20, 'monthly', '$', 5, 'active'],
  ['无损音乐', '音乐', 15, 'monthly', '¥', 12, 'active'],
  ['健身房月卡', '健身', 299, 'monthly', '¥', 20, 'paused'],
  ['文档协作', '办公', 9.9, 'weekly', '¥', 3, 'active'],
  ['游戏通行证', '游戏', 30, 'monthly', '¥', 60, 'cancelled'],
];

const server = await startDevServer();
const browser = await launchChromium();
try {
  await server.invoke('setup_master_password', { password: 'demo' });
  const now = new Date().toISOString();
  for (const [i, [name, category, price, cycle, currency, days, status]] of demo.entries()) {
    await server.invoke('create_subscription', {
      subscription: {
        id: `demo-${i}`, name, category, price, cycle, currency, next_billing_date: localDate(days),
        remind_days: 3, status, notes: '', created_at: now, updated_at: now,
      },
    });
  }
  await server.invoke('lock');

  for (const scheme of ['light', 'dark']) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 780 }, colorScheme: scheme });
    await page.goto(server.origin);
    await page.getByLabel('主密码').fill('demo');
    await page.getByRole('button', { name: '解锁' }).click();
    await page.locator('.row').nth(demo.length - 1).waitFor();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(docs, `subscriptions-${scheme}.png`) });

    // The dashboard whole, its charts included.
    await page.setViewportSize({ width: 1000, height: 1420 });
    await page.getByRole('button', { name: '仪表盘', exact: true }).click();
    await page.locator('.category-card').first().waitFor();
    await page.locator('svg[role="img"]').first().waitFor();
    await page.screenshot({ path: join(docs, `dashboard-${scheme}.png`) });
    await page.setViewportSize({ width: 1000, height: 780 });

    await page.getByRole('button', { name: '订阅', exact: true }).click();
    await page.locator('.row').first().waitFor();
    await page.locator('.row', { hasText: 'AI 写作助手' }).getByRole('button', { name: '编辑' }).click();
    await page.getByLabel('备注').fill('团队版，按月付');
    await page.screenshot({ path: join(docs, `editor-${scheme}.png`) });
    await page.close();
  }
} finally {
  await browser.close();
  await server.stop();
}

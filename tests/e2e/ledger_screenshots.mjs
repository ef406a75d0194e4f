// Writes payments and price history as the default window shows them,
// 1024×700, into docs/: a record's history panel (its payments, one skipped
// and one of another amount, the total paid, its price changes with one still
// ahead) and the editor asking "从何时起？" for a new price, Chinese and
// English, light and dark (docs/history-panel-<zh|en>-<light|dark>.png,
// docs/price-from-<zh|en>-<light|dark>.png), from the built interface on a
// throwaway store.
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node tests/e2e/ledger_screenshots.mjs
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, localDate, sourceDir, startDevServer } from './support.mjs';

const docs = join(sourceDir, 'docs');
mkdirSync(docs, { recursive: true });

const languages = {
  zh: { code: 'zh-CN', names: ['视频会员', '云盘', '音乐会员'], note: '年中促销，便宜 5 元' },
  en: { code: 'en', names: ['Video Plus', 'Cloud Drive', 'Music'], note: 'Summer deal, 5 off' },
};

async function seed(server, { names, note }) {
  const now = new Date().toISOString();
  const record = (id, name, fields) => ({
    id, name, category: '流媒体', price: 25, cycle: 'monthly', currency: '¥', next_billing_date: localDate(12),
    remind_days: 3, status: 'active', notes: '', created_at: now, updated_at: now, ...fields,
  });
  const video = record('video', names[0], { started_on: localDate(-200) });
  await server.invoke('create_subscription', { subscription: video });
  await server.invoke('create_subscription', {
    subscription: record('cloud', names[1], { category: '云存储', price: 21, cycle: 'yearly', next_billing_date: localDate(30) }),
  });
  await server.invoke('create_subscription', {
    subscription: record('music', names[2], { category: '音乐', price: 15, next_billing_date: localDate(5) }),
  });
  // A rise taken some months ago, another announced; the cloud's next year dearer.
  await server.invoke('update_subscription', { subscription: { ...video, price: 30 }, price_from: localDate(-90) });
  await server.invoke('update_subscription', { subscription: { ...video, price: 35 }, price_from: localDate(40) });
  const cloud = (await server.invoke('get_all_subscriptions')).find((s) => s.id === 'cloud');
  await server.invoke('update_subscription', { subscription: { ...cloud, price: 25 }, price_from: localDate(30) });
  await server.invoke('record_past_payments', { id: 'video' });
  const [latest, skipped] = await server.invoke('get_payments', { subscription_id: 'video' });
  await server.invoke('save_payment', { payment: { ...latest, amount: 25, note, updated_at: now } });
  await server.invoke('save_payment', { payment: { ...skipped, status: 'skipped', updated_at: now } });
}

const browser = await launchChromium();
try {
  for (const [prefix, language] of Object.entries(languages)) {
    const server = await startDevServer();
    try {
      await server.invoke('setup_master_password', { password: 'demo' });
      await server.invoke('save_language', { value: language.code });
      await seed(server, language);
      await server.invoke('lock');

      for (const scheme of ['light', 'dark']) {
        const page = await browser.newPage({ viewport: { width: 1024, height: 700 }, colorScheme: scheme });
        await page.goto(server.origin);
        await page.locator('.auth-input').fill('demo');
        await page.locator('.auth-btn').click();
        const row = page.locator('.row', { has: page.locator('.row-name', { hasText: language.names[0] }) });
        await row.locator('.badge-change:not([hidden])').waitFor();

        await row.locator('[data-action="history"]').click();
        await page.locator('.history .ledger-table').waitFor();
        await page.locator('.history .change-item').first().waitFor();
        await page.mouse.move(0, 0);
        await page.screenshot({ path: join(docs, `history-panel-${prefix}-${scheme}.png`) });
        await page.keyboard.press('Escape');

        await row.locator('[data-action="edit"]').click();
        await page.locator('#editor-price').fill('32');
        await page.locator('.price-from').waitFor();
        await page.locator('.price-from input[type="radio"]').first().focus();
        await page.mouse.move(0, 0);
        await page.screenshot({ path: join(docs, `price-from-${prefix}-${scheme}.png`) });
        await page.close();
      }
    } finally {
      await server.stop();
    }
  }
} finally {
  await browser.close();
}

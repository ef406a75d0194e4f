// Writes docs/backup-data-{zh,en}-{light,dark}.png: the settings' data
// section with 完整备份 and the payments' CSV beside the other exports, just
// after a full backup was imported back (the note says what it restored).
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node tests/e2e/backup_screenshots.mjs
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, localDate, sourceDir, startDevServer } from './support.mjs';

const docs = join(sourceDir, 'docs');
mkdirSync(docs, { recursive: true });
const files = mkdtempSync(join(tmpdir(), 'quillory-backup-shots-'));

const record = (id, name, price) => ({
  id, name, category: '其他', price, cycle: 'monthly', currency: '¥', next_billing_date: localDate(12),
  remind_days: 3, status: 'active', notes: '', created_at: '2026-01-02T03:04:05.678Z', updated_at: '2026-01-02T03:04:05.678Z',
});

const server = await startDevServer();
const browser = await launchChromium();
try {
  await server.invoke('setup_master_password', { password: 'demo' });
  for (const [id, name, price] of [['cloud', '云盘', 21], ['video', '视频会员', 25]]) {
    await server.invoke('create_subscription', { subscription: record(id, name, price) });
    for (const due of ['2026-01-05', '2026-02-05', '2026-03-05']) {
      await server.invoke('save_payment', {
        payment: {
          subscription_id: id, due_date: due, paid_on: due, amount: price, currency: '¥', status: 'paid', note: '',
          created_at: '2026-01-05T00:00:00.000Z', updated_at: '2026-01-05T00:00:00.000Z',
        },
      });
    }
  }
  const backup = join(files, `quillory-backup-${localDate(0)}.json`);
  writeFileSync(backup, await server.invoke('export_backup'));
  for (const [language, title, merge, done] of [
    ['zh-CN', '设置', '合并', '恢复付款记录'],
    ['en', 'Settings', 'Merge', 'payments restored'],
  ]) {
    for (const scheme of ['light', 'dark']) {
      await server.invoke('save_language', { value: language });
      await server.invoke('lock');
      const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, colorScheme: scheme, locale: language });
      const page = await context.newPage();
      await page.goto(server.origin);
      await page.locator('input[type=password]').fill('demo');
      await page.locator('input[type=password]').press('Enter');
      await page.getByRole('button', { name: title, exact: true }).click();
      await page.locator('input[type=file][accept*=".json"]').setInputFiles(backup);
      await page.getByRole('dialog').getByRole('button', { name: merge }).click();
      await page.getByText(done).waitFor();
      const card = page.locator('.card', { has: page.locator('[data-menu=import]') });
      await card.scrollIntoViewIfNeeded();
      await page.mouse.move(0, 0);
      const code = language === 'en' ? 'en' : 'zh';
      await card.screenshot({ path: join(docs, `backup-data-${code}-${scheme}.png`) });
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.stop();
  rmSync(files, { recursive: true, force: true });
}

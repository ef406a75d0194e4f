// Writes the editor as the default window shows it, 1024×700, into docs/:
// a record with every field it can show (a cycle of its own, a trial, a notice
// period, several reminders, notes), Chinese and English, light and dark
// (docs/editor-1024x700-<zh|en>-<light|dark>.png), from the built interface on
// a throwaway store.
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node tests/e2e/editor_screenshots.mjs
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, localDate, sourceDir, startDevServer } from './support.mjs';

const docs = join(sourceDir, 'docs');
mkdirSync(docs, { recursive: true });

const languages = {
  zh: { code: 'zh-CN', name: '健身房会员', notes: '含游泳馆，合约满一年可退' },
  en: { code: 'en', name: 'Gym Membership', notes: 'Pool included; can leave after a year' },
};

const browser = await launchChromium();
try {
  for (const [prefix, language] of Object.entries(languages)) {
    const server = await startDevServer();
    try {
      await server.invoke('setup_master_password', { password: 'demo' });
      await server.invoke('save_language', { value: language.code });
      const now = new Date().toISOString();
      await server.invoke('create_subscription', {
        subscription: {
          id: 'demo', name: language.name, category: '健身', price: 299, cycle: 'P4W', currency: '¥',
          next_billing_date: localDate(7), trial_ends: localDate(6), notice_days: 30, remind_days: 7,
          extra_reminders: [1], status: 'active', notes: language.notes, created_at: now, updated_at: now,
        },
      });
      await server.invoke('lock');

      for (const scheme of ['light', 'dark']) {
        const page = await browser.newPage({ viewport: { width: 1024, height: 700 }, colorScheme: scheme });
        await page.goto(server.origin);
        await page.locator('.auth-input').fill('demo');
        await page.locator('.auth-btn').click();
        await page.locator('.row [data-action="edit"]').click();
        await page.locator('[aria-modal="true"] .save-btn').waitFor();
        await page.mouse.move(0, 0);
        await page.screenshot({ path: join(docs, `editor-1024x700-${prefix}-${scheme}.png`) });
        await page.close();
      }
    } finally {
      await server.stop();
    }
  }
} finally {
  await browser.close();
}

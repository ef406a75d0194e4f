// Writes the README's pages in both languages into docs/: the lock screen, the
// dashboard, the subscriptions, the editor and the settings, Chinese and
// English, light and dark (docs/<zh|en>-<page>-<light|dark>.png), from the
// built interface on a throwaway store whose records are named as a user of
// that language would name them.
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node tests/e2e/language_screenshots.mjs
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, localDate, sourceDir, startDevServer } from './support.mjs';

const docs = join(sourceDir, 'docs');
mkdirSync(docs, { recursive: true });

// [name, category, price, cycle, sign, days to the next bill, status, more]
const kinds = [
  ['流媒体', 25, 'monthly', '¥', 2, 'active'],
  ['云存储', 68, 'yearly', '¥', 40, 'active'],
  ['AI工具', 20, 'monthly', '$', 5, 'active', { extra_reminders: [1] }],
  ['音乐', 15, 'monthly', '¥', 12, 'active', { trial_ends: localDate(11) }],
  ['健身', 299, 'P3M', '¥', 20, 'paused', { notice_days: 30 }],
  ['办公', 9.9, 'weekly', '€', 3, 'active'],
  ['游戏', 30, 'monthly', '¥', 60, 'cancelled'],
];
const languages = {
  zh: {
    code: 'zh-CN',
    names: ['影音会员', '云盘 2TB', 'AI 写作助手', '无损音乐', '健身房季卡', '文档协作', '游戏通行证'],
    note: '团队版，按月付',
  },
  en: {
    code: 'en',
    names: ['Movie Club', 'Cloud 2 TB', 'Writing Assistant', 'Lossless Music', 'Gym Quarterly', 'Team Docs', 'Game Pass'],
    note: 'Team plan, billed monthly',
  },
};

const browser = await launchChromium();
try {
  for (const [prefix, language] of Object.entries(languages)) {
    const server = await startDevServer();
    try {
      await server.invoke('setup_master_password', { password: 'demo' });
      await server.invoke('save_language', { value: language.code });
      const now = new Date().toISOString();
      for (const [i, [category, price, cycle, currency, days, status, more]] of kinds.entries()) {
        await server.invoke('create_subscription', {
          subscription: {
            id: `demo-${i}`, name: language.names[i], category, price, cycle, currency,
            next_billing_date: localDate(days), remind_days: 3, status, notes: '', created_at: now,
            updated_at: now, ...more,
          },
        });
      }
      await server.invoke('lock');

      for (const scheme of ['light', 'dark']) {
        const page = await browser.newPage({ viewport: { width: 1000, height: 780 }, colorScheme: scheme });
        const shot = async (name) => {
          await page.mouse.move(0, 0);
          await page.screenshot({ path: join(docs, `${prefix}-${name}-${scheme}.png`) });
        };
        // A long page whole: the window as tall as its content.
        const whole = async () => {
          const height = await page.locator('.content').evaluate((e) => (e.querySelector('.page') ?? e).scrollHeight);
          await page.setViewportSize({ width: 1000, height: Math.max(780, height) });
        };
        const nav = (n) => page.locator('.nav-item').nth(n).click();

        await page.goto(server.origin);
        await page.locator('.auth-form').waitFor();
        await shot('lock');
        await page.locator('.auth-input').fill('demo');
        await page.locator('.auth-btn').click();
        await page.locator('.row').nth(kinds.length - 1).waitFor();
        await shot('subscriptions');

        await page.locator('.row').nth(2).locator('[data-action="edit"]').click();
        await page.locator('[aria-modal="true"] textarea').fill(language.note);
        await shot('editor');
        // Leaving the change unsaved, as asked.
        page.once('dialog', (d) => d.accept());
        await page.locator('[aria-modal="true"] .cancel-btn').click();

        await nav(0);
        await page.locator('.category-card').first().waitFor();
        await page.locator('svg[role="img"]').first().waitFor();
        await whole();
        await shot('dashboard');

        await page.setViewportSize({ width: 1000, height: 780 });
        await nav(2);
        await page.locator('.settings').waitFor();
        await whole();
        await shot('settings');
        await page.close();
      }
    } finally {
      await server.stop();
    }
  }
} finally {
  await browser.close();
}

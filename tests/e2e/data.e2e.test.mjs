// The dashboard's charts and the settings page's data tools, in Chromium
// against a real quillory-devserver: every test starts from an empty data
// directory at the window's minimum size.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchChromium, localDate, startDevServer } from './support.mjs';

const PASSWORD = 'correct horse';
let browser;
let files;

before(async () => {
  browser = await launchChromium();
  files = mkdtempSync(join(tmpdir(), 'quillory-e2e-files-'));
});
after(async () => {
  await browser?.close();
  rmSync(files, { recursive: true, force: true });
});

// A fresh server, set up and unlocked, with `records` stored; the page on `entry`.
async function withApp({ colorScheme = 'light', contrast = 'no-preference', records = [], entry, heading }, body) {
  const server = await startDevServer();
  const context = await browser.newContext({
    viewport: { width: 800, height: 560 }, colorScheme, contrast, acceptDownloads: true,
  });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) pageErrors.push(m.text());
  });
  try {
    await server.invoke('setup_master_password', { password: PASSWORD });
    for (const subscription of records) await server.invoke('create_subscription', { subscription });
    await server.invoke('lock');
    await page.goto(server.origin);
    await page.getByLabel('主密码').fill(PASSWORD);
    await page.getByRole('button', { name: '解锁' }).click();
    await page.getByRole('heading', { name: '订阅管理' }).waitFor();
    await page.getByRole('button', { name: entry, exact: true }).click();
    await page.getByRole('heading', { name: heading, exact: true }).waitFor();
    await body({ server, page });
    assert.deepEqual(pageErrors, []);
  } finally {
    await context.close();
    await server.stop();
  }
}

async function eventually(check, { tries = 400, every = 50 } = {}) {
  for (let i = 1; ; i++) {
    try {
      return await check();
    } catch (e) {
      if (i >= tries) throw e;
      await new Promise((r) => setTimeout(r, every));
    }
  }
}

let seq = 0;
function record(fields) {
  seq += 1;
  return {
    id: `seed-${seq}`,
    category: '其他',
    price: 10,
    cycle: 'monthly',
    currency: '¥',
    next_billing_date: localDate(10),
    remind_days: 3,
    status: 'active',
    notes: '',
    created_at: '2026-01-02T03:04:05.678Z',
    updated_at: '2026-01-02T03:04:05.678Z',
    ...fields,
  };
}

const texts = (locator) => locator.allTextContents();

describe('the dashboard charts', () => {
  const records = [
    record({ name: '影音', category: '流媒体', price: 25 }),
    record({ name: '音乐', category: '音乐', price: 15 }),
    record({ name: '写作', category: 'AI工具', price: 20, currency: '$' }),
    record({ name: '暂停', category: '游戏', price: 99, status: 'paused' }),
  ];
  for (const [scheme, accent, info] of [
    ['light', 'rgb(16, 185, 129)', 'rgb(0, 122, 255)'],
    ['dark', 'rgb(52, 211, 153)', 'rgb(10, 132, 255)'],
  ]) {
    it(`are drawn with their labels and the theme's colours (${scheme})`, async () => {
      await withApp({ colorScheme: scheme, records, entry: '仪表盘', heading: '仪表盘' }, async ({ page }) => {
        await page.locator('svg[role="img"]').first().waitFor();
        assert.deepEqual(await texts(page.locator('.stat-signs')), ['¥40.00 · $20.00 每月', '¥480.00 · $240.00 每年']);
        assert.deepEqual(await texts(page.locator('h3')), ['分类统计', '支出分布', '未来 12 个月']);
        const labels = await page.locator('svg[role="img"]').evaluateAll((all) => all.map((s) => s.getAttribute('aria-label')));
        assert.deepEqual(labels.slice(0, 2), ['¥ 每月支出按分类：流媒体 ¥25.00，音乐 ¥15.00', '$ 每月支出按分类：AI工具 $20.00']);
        // Every month has both monthly charges (the first may fall next month).
        assert.match(labels[2], /^¥ 未来 12 个月的扣费：(\d{4}年\d{1,2}月 ¥(40|0)\.00，){11}\d{4}年\d{1,2}月 ¥40\.00$/);
        assert.match(labels[3], /^\$ 未来 12 个月的扣费：/);
        const bars = page.locator('.chart-section').first().locator('svg').first();
        assert.deepEqual(await texts(bars.locator('text')), ['流媒体', '¥25.00', '音乐', '¥15.00']);
        const look = await page.evaluate(() => {
          const fill = (el) => getComputedStyle(el).fill;
          const [yuan, dollar] = document.querySelector('.chart-section').querySelectorAll('svg');
          const box = yuan.getBoundingClientRect();
          return {
            yuan: fill(yuan.querySelector('.chart-bar')),
            dollar: fill(dollar.querySelector('.chart-bar')),
            label: fill(yuan.querySelector('.chart-label')) === getComputedStyle(document.body).color,
            inside: box.left >= document.querySelector('.content').getBoundingClientRect().left && box.right <= innerWidth,
          };
        });
        assert.deepEqual(look, { yuan: accent, dollar: info, label: true, inside: true });
      });
    });
  }

  it('with nothing active shows one plain line and no chart', async () => {
    await withApp({ records: [record({ name: '暂停', status: 'paused' })], entry: '仪表盘', heading: '仪表盘' }, async ({ page }) => {
      await page.locator('.chart-empty').waitFor();
      assert.equal(await page.locator('svg[role="img"]').count(), 0);
      assert.equal(await page.locator('.stat-signs').count(), 0);
    });
  });
});

describe('the dashboard’s overdue records', () => {
  it('shows each above the renewals with its renew button, which moves it on', async () => {
    const late = record({ name: '网盘', next_billing_date: localDate(-3) });
    const records = [late, record({ name: '报纸', next_billing_date: localDate(2) }), record({ name: '健身', next_billing_date: localDate(-9), status: 'paused' })];
    await withApp({ records, entry: '仪表盘', heading: '仪表盘' }, async ({ server, page }) => {
      const line = page.locator('.overdue-item');
      await line.waitFor();
      assert.deepEqual(await texts(line), [`已过续费日: 网盘 ${localDate(-3)}续费`]);
      assert.deepEqual(await page.locator('.overdue + .renewals .renewal > span:first-child').allTextContents(), ['报纸']);
      await line.getByRole('button', { name: '续费「网盘」' }).click();
      await eventually(async () => assert.equal(await line.count(), 0));
      const moved = (await server.invoke('get_all_subscriptions')).find((s) => s.id === late.id);
      assert.ok(moved.next_billing_date > localDate(0), moved.next_billing_date);
      assert.deepEqual(await server.invoke('get_overdue'), []);
    });
  });
});

describe('more contrast', () => {
  for (const scheme of ['light', 'dark']) {
    it(`puts white text on a darker green that reaches 4.5:1 (${scheme})`, async () => {
      await withApp({ colorScheme: scheme, contrast: 'more', entry: '订阅', heading: '订阅管理' }, async ({ page }) => {
        const look = await page.evaluate(() => {
          const css = (selector) => getComputedStyle(document.querySelector(selector));
          return { fill: css('.add-btn').backgroundColor, text: css('.add-btn').color };
        });
        // #047857 under #fff: 5.48:1.
        assert.deepEqual(look, { fill: 'rgb(4, 120, 87)', text: 'rgb(255, 255, 255)' });
      });
    });
  }
});

describe('data in and out', () => {
  it('exports the CSV and the calendar as the core writes them', async () => {
    const records = [record({ name: 'Comma, "quote"', notes: '=1+1' })];
    await withApp({ records, entry: '设置', heading: '设置' }, async ({ server, page }) => {
      for (const [button, name, command] of [
        ['导出 CSV', `subscriptions_backup_${new Date().toISOString().slice(0, 10)}.csv`, 'export_csv'],
        ['导出日历', 'quillory_renewals.ics', 'export_calendar'],
      ]) {
        const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: button }).click()]);
        assert.equal(download.suggestedFilename(), name);
        // The calendar is stamped with the second it was written: the two
        // writes may fall in different seconds.
        const unstamped = (text) => text.replace(/^DTSTAMP:\d{8}T\d{6}Z\r$/gm, 'DTSTAMP');
        const saved = readFileSync(await download.path(), 'utf8');
        assert.equal(unstamped(saved), unstamped(await server.invoke(command)), button);
        assert.ok(Buffer.from(saved, 'utf8').equals(readFileSync(await download.path())), `${button}: not UTF-8`);
      }
    });
  });

  it('imports a backup: the confirmation, merge, then replace all after the warning', async () => {
    const kept = record({ name: '已有' });
    const changed = record({ name: '旧名' });
    await withApp({ records: [kept, changed], entry: '设置', heading: '设置' }, async ({ server, page }) => {
      const backup = join(files, 'backup.json');
      const incoming = [{ ...changed, name: '新名' }, record({ name: '新增' })];
      writeFileSync(backup, JSON.stringify(incoming));
      const names = async () => (await server.invoke('get_all_subscriptions')).map((s) => s.name).sort();

      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: '导入数据' }).click()]);
      assert.equal(chooser.isMultiple(), false);
      await chooser.setFiles(backup);
      const dialog = page.getByRole('dialog');
      assert.match(await dialog.textContent(), /文件「backup\.json」包含 2 条记录。/);
      await dialog.getByRole('button', { name: '合并' }).click();
      await page.getByText('已导入 2 条（新增 1，更新 1）').waitFor();
      assert.deepEqual(await names(), ['已有', '新名', '新增']);

      const questions = [];
      page.on('dialog', (d) => {
        questions.push(d.message());
        if (questions.length === 1) d.dismiss();
        else d.accept();
      });
      await page.locator('input[type=file][accept*=".json"]').setInputFiles(backup);
      await dialog.getByRole('button', { name: '替换全部' }).click();
      assert.deepEqual(await names(), ['已有', '新名', '新增']);
      await dialog.getByRole('button', { name: '替换全部' }).click();
      await page.getByText('已导入 2 条（新增 2，更新 0）').waitFor();
      assert.deepEqual(await names(), ['新名', '新增']);
      assert.deepEqual(questions, Array(2).fill('确定替换全部订阅？现有的所有订阅记录将被删除，此操作不可逆！'));

      // A broken file: the core's reason in the dialog, past the banner's
      // few seconds and until it is closed; nothing changed.
      writeFileSync(backup, JSON.stringify([{ ...incoming[0], price: 'free' }]));
      await page.locator('input[type=file][accept*=".json"]').setInputFiles(backup);
      await dialog.getByRole('button', { name: '合并' }).click();
      const refusal = dialog.getByRole('alert');
      await refusal.waitFor();
      assert.match(await refusal.textContent(), /^导入失败，没有导入任何记录：第 1 条记录无效/);
      await page.waitForTimeout(3500);
      assert.equal(await refusal.isVisible(), true);
      assert.deepEqual(await names(), ['新名', '新增']);
      await dialog.getByRole('button', { name: '取消' }).click();
      assert.equal(await dialog.count(), 0);
    });
  });

  it('saves a full backup that, after a wipe and a new password, brings back the list and its payments', async () => {
    const cloud = record({ name: '网盘', price: 21 });
    await withApp({ records: [cloud], entry: '设置', heading: '设置' }, async ({ server, page }) => {
      for (const [due, status] of [['2026-01-05', 'paid'], ['2026-02-05', 'skipped']]) {
        const payment = {
          subscription_id: cloud.id, due_date: due, paid_on: due, amount: 21, currency: '¥', status,
          note: '', created_at: '2026-01-05T00:00:00.000Z', updated_at: '2026-01-05T00:00:00.000Z',
        };
        await server.invoke('save_payment', { payment });
      }
      const payments = await server.invoke('get_payments', { subscription_id: cloud.id });
      const unstamped = (text) => text.replace(/"exported_at": "[^"]*"/, '"exported_at"');

      const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '完整备份' }).click()]);
      assert.equal(download.suggestedFilename(), `quillory-backup-${localDate(0)}.json`);
      const backup = join(files, download.suggestedFilename());
      await download.saveAs(backup);
      const saved = readFileSync(backup, 'utf8');
      assert.equal(unstamped(saved), unstamped(await server.invoke('export_backup')));

      page.on('dialog', (d) => d.accept());
      await page.getByRole('button', { name: '清除所有数据' }).click();
      await page.getByRole('button', { name: '设置密码' }).waitFor();
      await page.getByLabel('主密码').fill('another horse');
      await page.getByRole('button', { name: '设置密码' }).click();
      await page.getByRole('heading', { name: '订阅管理' }).waitFor();
      assert.deepEqual(await server.invoke('get_all_subscriptions'), []);

      await page.getByRole('button', { name: '设置', exact: true }).click();
      await page.locator('input[type=file][accept*=".json"]').setInputFiles(backup);
      const dialog = page.getByRole('dialog');
      assert.match(await dialog.textContent(), /包含 1 条记录。/);
      await dialog.getByRole('button', { name: '替换全部' }).click();
      await page.getByText('已导入 1 条（新增 1，更新 0），恢复付款记录 2 条、价格变动 0 条').waitFor();

      await page.getByRole('button', { name: '订阅', exact: true }).click();
      await page.getByText('网盘').first().waitFor();
      assert.deepEqual(await server.invoke('get_payments', { subscription_id: cloud.id }), payments);
      assert.equal(unstamped(await server.invoke('export_backup')), unstamped(saved));
    });
  });

  it('gives a CSV template in the language in use, which imports as its example row; a note names the saved file', async () => {
    await withApp({ entry: '设置', heading: '设置' }, async ({ server, page }) => {
      const stored = async () =>
        (await server.invoke('get_all_subscriptions')).map((s) => [s.name, s.price, s.cycle, s.currency, s.next_billing_date, s.status]);
      for (const [language, button, note, done] of [
        ['zh-CN', '下载 CSV 模板', '已保存「subscriptions_template.csv」', '已导入 1 条（新增 1，更新 0）'],
        ['en', 'Download CSV template', 'Saved “subscriptions_template.csv”', 'Imported 1 record (1 new, 0 updated)'],
      ]) {
        await page.getByLabel('语言 / Language').selectOption(language);
        const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: button }).click()]);
        assert.equal(download.suggestedFilename(), 'subscriptions_template.csv');
        await page.locator('.toast').filter({ hasText: note }).waitFor();
        const template = join(files, `template-${language}.csv`);
        await download.saveAs(template);
        await page.locator('input[type=file][accept*=".json"]').setInputFiles(template);
        await page.getByRole('dialog').getByRole('button', { name: language === 'en' ? 'Merge' : '合并' }).click();
        await page.getByText(done).waitFor();
      }
      assert.deepEqual((await stored()).sort(), [
        ['Video service', 15.99, 'monthly', '$', '2027-01-15', 'active'],
        ['视频会员', 25, 'monthly', '¥', '2027-01-15', 'active'],
      ]);
    });
  });

  it('changes the master password: empty fields and a mismatch send nothing; success clears the fields', async () => {
    await withApp({ entry: '设置', heading: '设置' }, async ({ server, page }) => {
      const sent = [];
      page.on('request', (r) => r.url().endsWith('/invoke/change_master_password') && sent.push(r.postData()));
      const field = (label) => page.getByLabel(label, { exact: true });
      const note = page.locator('.password-form').getByRole('alert');
      await page.getByRole('button', { name: '修改密码' }).click();
      assert.equal(await note.textContent(), '请输入当前密码');
      await field('当前密码').fill(PASSWORD);
      await page.getByRole('button', { name: '修改密码' }).click();
      assert.equal(await note.textContent(), '请输入新密码');
      assert.equal(await field('新密码').evaluate((el) => el === document.activeElement), true);
      await field('新密码').fill('new horse');
      await field('确认新密码').fill('new hors');
      await page.getByRole('button', { name: '修改密码' }).click();
      await page.getByText('两次输入的新密码不一致').waitFor();
      assert.deepEqual(sent, []);

      await field('确认新密码').fill('new horse');
      await page.getByRole('button', { name: '修改密码' }).click();
      await page.getByText('主密码已修改').waitFor();
      for (const label of ['当前密码', '新密码', '确认新密码']) assert.equal(await field(label).inputValue(), '');
      await server.invoke('lock');
      await assert.rejects(server.invoke('unlock', { password: PASSWORD }), /密码错误/);
      await server.invoke('unlock', { password: 'new horse' });

      await field('当前密码').fill('wrong');
      await field('新密码').fill('x');
      await field('确认新密码').fill('x');
      await page.getByRole('button', { name: '修改密码' }).click();
      await note.waitFor();
      assert.equal(await note.textContent(), '当前密码错误');
      assert.equal(await field('当前密码').getAttribute('aria-invalid'), 'true');
      assert.equal(await field('当前密码').inputValue(), 'wrong');
    });
  });

  it('a number field keeps what is typed: select-all, delete, "20" saves 20', async () => {
    await withApp({ entry: '设置', heading: '设置' }, async ({ server, page }) => {
      const minutes = page.getByLabel('自动锁定分钟数');
      await eventually(async () => assert.equal(await minutes.inputValue(), '5'));
      await minutes.press('Control+A');
      await minutes.press('Delete');
      await minutes.pressSequentially('20');
      await eventually(async () => assert.equal((await server.invoke('get_settings')).auto_lock_minutes, 20));
      assert.equal(await minutes.inputValue(), '20');
      await minutes.press('Control+A');
      await minutes.press('Delete');
      await eventually(async () => assert.equal((await server.invoke('get_settings')).auto_lock_minutes, 5));
      assert.equal(await minutes.inputValue(), '');
      await minutes.blur();
      assert.equal(await minutes.inputValue(), '5');
    });
  });
});

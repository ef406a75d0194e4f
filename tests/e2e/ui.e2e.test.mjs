// The built interface in Chromium against a real quillory-devserver: every test
// starts from an empty data directory, so every first page is the setup screen.
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { distDir, launchChromium, startDevServer } from './support.mjs';

const PASSWORD = 'correct horse';
let browser;

before(async () => {
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
});

// Runs body with a fresh server and page; both are gone afterwards.
async function withApp(options, body) {
  const server = await startDevServer();
  const context = await browser.newContext({
    viewport: { width: 1000, height: 700 },
    colorScheme: options.colorScheme ?? 'light',
    acceptDownloads: true,
  });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  // A refused command is a 400 answer, which the browser logs; anything else is a fault.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) pageErrors.push(m.text());
  });
  try {
    if (options.clock) await page.clock.install();
    await page.goto(server.origin);
    await body({ server, page });
    assert.deepEqual(pageErrors, []);
  } finally {
    await context.close();
    await server.stop();
  }
}

// First start: the setup screen, a new master password, the subscriptions page.
async function setUp(page) {
  await page.getByText('设置主密码以保护数据').waitFor();
  await page.getByLabel('主密码').fill(PASSWORD);
  await page.getByRole('button', { name: '设置密码' }).click();
  await page.getByRole('heading', { name: '订阅管理' }).waitFor();
}

// Waits (boundedly) until check passes; the last failure is rethrown.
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

const texts = (locator) => locator.allTextContents();
// The names of the rows the list shows.
const rowNames = (page) => texts(page.locator('.row-name:visible'));
const banner = (page) => page.getByRole('alert');

function localDate(daysAhead) {
  const d = new Date();
  d.setDate(d.getDate() + daysAhead);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

let seq = 0;
function record(fields) {
  const now = new Date().toISOString();
  seq += 1;
  return {
    id: `seed-${seq}`,
    category: '其他',
    price: 10,
    cycle: 'monthly',
    currency: '¥',
    next_billing_date: localDate(30),
    remind_days: 3,
    status: 'active',
    notes: '',
    created_at: now,
    updated_at: now,
    ...fields,
  };
}

async function seed(server, records) {
  for (const subscription of records) await server.invoke('create_subscription', { subscription });
}

async function goTo(page, entry, heading) {
  await page.getByRole('button', { name: entry, exact: true }).click();
  await page.getByRole('heading', { name: heading }).waitFor();
}

describe('the served document', () => {
  it('is the built bundle: one module script, one style sheet, nothing inline', async () => {
    await withApp({}, async ({ server, page }) => {
      const assets = readdirSync(join(distDir, 'assets'));
      const served = await fetch(server.origin).then((r) => r.text());
      assert.equal(served, readFileSync(join(distDir, 'index.html'), 'utf8'));
      for (const name of assets) {
        const body = Buffer.from(await fetch(`${server.origin}/assets/${name}`).then((r) => r.arrayBuffer()));
        assert.ok(body.equals(readFileSync(join(distDir, 'assets', name))), name);
      }
      assert.deepEqual(await page.evaluate(() => document.querySelectorAll('script').length), 1);
      assert.deepEqual(await page.evaluate(() => document.querySelectorAll('head style, body style').length), 0);
      assert.equal(await page.title(), 'Quillory');
    });
  });
});

describe('setup and unlock', () => {
  it('first start sets the password and shows the subscriptions page, its entry highlighted', async () => {
    await withApp({}, async ({ server, page }) => {
      await setUp(page);
      assert.equal(await server.invoke('check_has_master_password'), true);
      const current = page.locator('nav button[aria-current="page"]');
      assert.equal((await current.textContent()).trim(), '订阅');
      assert.equal(await page.getByText('暂无订阅').count(), 1);
    });
  });

  it('a wrong password shows 密码错误 over the unlock screen and keeps the text', async () => {
    await withApp({}, async ({ page }) => {
      await setUp(page);
      await page.getByRole('button', { name: '锁定' }).click();
      await page.getByText('输入主密码解锁').waitFor();
      await page.getByLabel('主密码').fill('wrong');
      await page.getByLabel('主密码').press('Enter');
      await banner(page).waitFor();
      assert.equal(await banner(page).textContent(), '密码错误');
      assert.equal(await page.getByLabel('主密码').inputValue(), 'wrong');
      assert.equal(await page.getByRole('button', { name: '解锁' }).count(), 1);
    });
  });

  it('lock, then unlock, returns to the last page with fresh values; app-locked locks too', async () => {
    await withApp({}, async ({ server, page }) => {
      await setUp(page);
      await goTo(page, '设置', '设置');
      await page.getByRole('button', { name: '锁定' }).click();
      await page.getByText('输入主密码解锁').waitFor();
      await assert.rejects(server.invoke('get_settings'), /应用已锁定/);
      assert.equal(await page.getByLabel('主密码').inputValue(), '');

      // Changed behind the page's back: the settings page must load it again.
      await server.invoke('unlock', { password: PASSWORD });
      await server.invoke('save_settings', { settings: { auto_lock_minutes: 42, default_currency: '$', remind_days: 9 } });
      await page.getByLabel('主密码').fill(PASSWORD);
      await page.getByRole('button', { name: '解锁' }).click();
      await page.getByRole('heading', { name: '设置' }).waitFor();
      await eventually(async () => assert.equal(await page.getByLabel('自动锁定分钟数').inputValue(), '42'));

      await page.evaluate(() => window.dispatchEvent(new CustomEvent('app-locked')));
      await page.getByText('输入主密码解锁').waitFor();
      assert.equal(await page.locator('.layout').count(), 0);
    });
  });
});

describe('subscriptions', () => {
  it('adds, edits (id and created_at kept), filters and deletes', async () => {
    await withApp({}, async ({ server, page }) => {
      await setUp(page);
      await page.getByRole('button', { name: '添加订阅' }).click();
      const dialog = page.getByRole('dialog', { name: '添加订阅' });
      await dialog.getByLabel('订阅名称').fill('Netflix');
      await dialog.getByLabel('分类').selectOption('流媒体');
      await dialog.getByLabel('价格').fill('15.5');
      await dialog.getByLabel('下次续费日期').fill('2030-01-31');
      // The settings' lead (3) gives way to one on the day itself.
      await dialog.getByLabel('添加提醒天数').fill('0');
      await dialog.getByLabel('添加提醒天数').press('Enter');
      await dialog.getByRole('button', { name: '删除提醒 3 天' }).click();
      await dialog.getByLabel('备注').fill('family plan');
      await dialog.getByRole('button', { name: '保存' }).click();
      await page.getByText('¥15.5/每月 · 下次续费: 2030-01-31').waitFor();
      assert.equal(await dialog.count(), 0);

      const [created] = await server.invoke('get_all_subscriptions');
      assert.match(created.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      assert.equal(created.updated_at, created.created_at);
      assert.deepEqual(
        { ...created, id: '', created_at: '', updated_at: '' },
        {
          id: '', name: 'Netflix', category: '流媒体', price: 15.5, cycle: 'monthly', currency: '¥',
          next_billing_date: '2030-01-31', remind_days: 0, status: 'active', notes: 'family plan',
          created_at: '', updated_at: '',
        },
      );

      await page.getByRole('button', { name: '编辑' }).click();
      const editor = page.getByRole('dialog', { name: '编辑订阅' });
      assert.equal(await editor.getByLabel('订阅名称').inputValue(), 'Netflix');
      await editor.getByLabel('状态').selectOption('paused');
      await editor.getByLabel('计费周期').selectOption('yearly');
      // A new cycle asks from when: from today, the record takes it at once.
      await editor.getByRole('radio', { name: '今天' }).check();
      await editor.getByRole('button', { name: '保存' }).click();
      await page.getByText('¥15.5/每年 · 下次续费: 2030-01-31').waitFor();
      const [edited] = await server.invoke('get_all_subscriptions');
      assert.equal(edited.id, created.id);
      assert.equal(edited.created_at, created.created_at);
      assert.notEqual(edited.updated_at, created.updated_at);
      assert.equal(edited.status, 'paused');

      await seed(server, [record({ name: 'Active one', next_billing_date: '2030-02-01' })]);
      await goTo(page, '仪表盘', '仪表盘');
      await goTo(page, '订阅', '订阅管理');
      await eventually(async () => assert.deepEqual(await rowNames(page), ['Netflix', 'Active one']));
      await page.getByRole('button', { name: '暂停' }).click();
      assert.deepEqual(await rowNames(page), ['Netflix']);
      await page.getByRole('button', { name: '已取消' }).click();
      await page.getByText('暂无订阅').waitFor();
      assert.equal(await page.locator('.savings strong').textContent(), '120');
      await page.getByRole('button', { name: '全部' }).click();

      await page.locator('.row', { hasText: 'Netflix' }).getByRole('button', { name: '删除' }).click();
      await eventually(async () => assert.deepEqual(await rowNames(page), ['Active one']));
      assert.deepEqual((await server.invoke('get_all_subscriptions')).map((s) => s.name), ['Active one']);
    });
  });

  it('a long list scrolls inside its page while the document and sidebar stay', async () => {
    await withApp({}, async ({ server, page }) => {
      await setUp(page);
      await seed(server, Array.from({ length: 40 }, (_, i) => record({ name: `Row ${i}` })));
      await goTo(page, '仪表盘', '仪表盘');
      await goTo(page, '订阅', '订阅管理');
      await eventually(async () => assert.equal(await page.locator('.row').first().getAttribute('aria-setsize'), '40'));
      await page.mouse.move(600, 400);
      await page.mouse.wheel(0, 2000);
      await eventually(async () => assert.ok((await page.locator('.page').evaluate((e) => e.scrollTop)) > 0));
      const still = await page.evaluate(() => ({
        document: document.scrollingElement.scrollTop,
        sidebar: document.querySelector('.sidebar').getBoundingClientRect().top,
      }));
      assert.deepEqual(still, { document: 0, sidebar: 0 });
    });
  });

  it('a long list draws the rows in view, each where the whole list would have it', async () => {
    await withApp({}, async ({ server, page }) => {
      await setUp(page);
      await seed(server, Array.from({ length: 300 }, (_, i) => record({ name: `Row ${i}` })));
      await goTo(page, '仪表盘', '仪表盘');
      await goTo(page, '订阅', '订阅管理');
      await eventually(async () => assert.equal(await page.locator('.row').first().getAttribute('aria-setsize'), '300'));
      // Each drawn row's top, from the list's top, against its place × 77 px.
      const layout = () =>
        page.evaluate(() => {
          const list = document.querySelector('.rows');
          const top = list.getBoundingClientRect().top;
          const rows = [...list.children].map((r) => ({
            place: Number(r.getAttribute('aria-posinset')),
            top: Math.round(r.getBoundingClientRect().top - top),
            height: r.getBoundingClientRect().height,
          }));
          const page = document.querySelector('.page');
          const view = page.getBoundingClientRect();
          const seen = rows.filter((r) => r.top + top < view.bottom && r.top + top + r.height > view.top);
          return { height: list.getBoundingClientRect().height, drawn: rows.length, rows, seen: seen.map((r) => r.place) };
        });
      const placed = (l) => l.rows.every((r) => r.top === (r.place - 1) * 77 && r.height === 69);
      let l = await layout();
      assert.equal(l.height, 300 * 77 - 8);
      assert.ok(l.drawn < 40 && placed(l), JSON.stringify(l));
      assert.equal(l.seen[0], 1);

      // The keyboard walks on past the rows first drawn: four buttons a row.
      await page.locator('.row').first().getByRole('button', { name: '续费' }).focus();
      for (let i = 0; i < 4 * 60; i++) await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => [
        document.activeElement.getAttribute('aria-label'),
        document.activeElement.closest('.row')?.getAttribute('aria-posinset'),
      ]);
      assert.deepEqual(focused, ['续费', '61']);

      await page.locator('.page').evaluate((e) => {
        e.scrollTop = e.scrollHeight;
      });
      await eventually(async () => {
        l = await layout();
        assert.ok(placed(l) && l.seen.at(-1) === 300 && l.seen.length > 5, JSON.stringify(l));
      });

      // Found from far down the list: drawn from the top of what is found.
      await page.getByLabel('搜索订阅').fill('Row 29');
      await eventually(async () => {
        l = await layout();
        assert.deepEqual(l.rows.map((r) => r.place), [...Array(11).keys()].map((i) => i + 1));
        assert.ok(placed(l) && l.height === 11 * 77 - 8, JSON.stringify(l));
      });
      assert.deepEqual(await rowNames(page), ['Row 29', ...Array.from({ length: 10 }, (_, i) => `Row ${290 + i}`)]);
    });
  });
});

describe('dashboard', () => {
  it('shows the figures, the renewals within seven days and the categories', async () => {
    await withApp({}, async ({ server, page }) => {
      await setUp(page);
      await seed(server, [
        record({ name: 'Weekly', price: 10, cycle: 'weekly', category: '流媒体', next_billing_date: localDate(0) }),
        record({ name: 'Music', price: 30, cycle: 'monthly', category: '音乐', currency: '$', next_billing_date: localDate(3) }),
        record({ name: 'Cloud', price: 120, cycle: 'yearly', category: '流媒体', next_billing_date: localDate(8) }),
        record({ name: 'Paused', price: 999, status: 'paused', next_billing_date: localDate(1) }),
      ]);
      await goTo(page, '仪表盘', '仪表盘');
      await page.locator('.stat-card').first().waitFor();
      assert.deepEqual(await texts(page.locator('.stat-label')), ['订阅总数', '活跃订阅', '月度支出', '年度支出']);
      // Two signs and no rates: the spend cards hold each sign's own totals
      // only (¥ and $ are never added up), and the charts come after the lists.
      await page.locator('svg[role="img"]').first().waitFor();
      assert.deepEqual(await texts(page.locator('.stat-value')), ['4', '3']);
      assert.deepEqual(await texts(page.locator('.stat-signs')), ['¥53.30 · $30.00 每月', '¥639.60 · $360.00 每年']);
      assert.deepEqual(await texts(page.locator('h3')), ['即将续费（7天内）', '分类统计', '支出分布', '未来 12 个月']);
      assert.deepEqual(await texts(page.locator('.renewal')), [
        `Weekly¥10 · ${localDate(0)}`,
        `Music$30 · ${localDate(3)}`,
      ]);
      assert.deepEqual(await texts(page.locator('.category-card')), ['流媒体2个 · 月均53元', '音乐1个 · 月均 $30.00']);
    });
  });

  it('with nothing stored shows four zero cards and neither section', async () => {
    await withApp({}, async ({ page }) => {
      await setUp(page);
      await goTo(page, '仪表盘', '仪表盘');
      await page.locator('.stat-card').first().waitFor();
      assert.deepEqual(await texts(page.locator('.stat-value')), ['0', '0', '0元', '0元']);
      assert.equal(await page.locator('h3').count(), 0);
    });
  });
});

describe('settings', () => {
  it('saves every change at once: "15", clearing, "$ 美元"; new records start from them', async () => {
    await withApp({}, async ({ server, page }) => {
      await setUp(page);
      await goTo(page, '设置', '设置');
      const minutes = page.getByLabel('自动锁定分钟数');
      await eventually(async () => assert.equal(await minutes.inputValue(), '5'));
      const stored = () => server.invoke('get_settings');

      const saves = [];
      page.on('request', (r) => r.url().endsWith('/invoke/save_settings') && saves.push(JSON.parse(r.postData())));
      await minutes.press('Control+A');
      await minutes.pressSequentially('15');
      await eventually(async () => assert.equal((await stored()).auto_lock_minutes, 15));
      assert.equal(await minutes.inputValue(), '15');
      assert.deepEqual(saves.map((s) => s.settings.auto_lock_minutes), [1, 15]);

      // Cleared, the field saves 5 and shows it once the focus leaves.
      await minutes.fill('');
      await eventually(async () => assert.equal((await stored()).auto_lock_minutes, 5));
      await minutes.blur();
      await eventually(async () => assert.equal(await minutes.inputValue(), '5'));

      await page.getByLabel('默认货币').selectOption({ label: '$ 美元' });
      await eventually(async () => assert.equal((await stored()).default_currency, '$'));
      const days = page.getByLabel('默认提前提醒天数');
      await days.fill('7');
      await eventually(async () => assert.deepEqual(await stored(), { auto_lock_minutes: 5, default_currency: '$', remind_days: 7 }));

      await goTo(page, '订阅', '订阅管理');
      await eventually(async () => {
        await page.getByRole('button', { name: '添加订阅' }).click();
        const dialog = page.getByRole('dialog');
        try {
          assert.equal(await dialog.getByLabel('货币').inputValue(), '$');
          assert.equal(await dialog.getByRole('group', { name: '到期提醒' }).textContent(), '提前 7 天');
        } finally {
          await dialog.getByRole('button', { name: '取消' }).click();
        }
      });
    });
  });

  it('exports subscriptions_backup_<UTC date>.json holding export_data byte for byte', async () => {
    await withApp({}, async ({ server, page }) => {
      await setUp(page);
      await seed(server, [record({ name: '导出 "quoted"', notes: 'line\nbreak' })]);
      await goTo(page, '设置', '设置');
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.getByRole('button', { name: '导出数据备份' }).click(),
      ]);
      assert.equal(download.suggestedFilename(), `subscriptions_backup_${new Date().toISOString().slice(0, 10)}.json`);
      const bytes = readFileSync(await download.path());
      assert.ok(bytes.equals(Buffer.from(await server.invoke('export_data'), 'utf8')));
    });
  });

  it('wipes only after confirmation, then shows the setup screen', async () => {
    await withApp({}, async ({ server, page }) => {
      await setUp(page);
      await seed(server, [record({ name: 'Keep me' })]);
      await goTo(page, '设置', '设置');
      const messages = [];
      page.once('dialog', (d) => {
        messages.push(d.message());
        d.dismiss();
      });
      await page.getByRole('button', { name: '清除所有数据' }).click();
      await eventually(async () => assert.equal(messages.length, 1));
      assert.equal((await server.invoke('get_all_subscriptions')).length, 1);

      page.once('dialog', (d) => d.accept());
      await page.getByRole('button', { name: '清除所有数据' }).click();
      await page.getByText('设置主密码以保护数据').waitFor();
      assert.deepEqual(messages, ['确定清除所有数据？此操作不可逆！']);
      assert.equal(await server.invoke('check_has_master_password'), false);
    });
  });
});

describe('auto-lock', () => {
  it('locks the page and the core after the saved minutes without activity', async () => {
    await withApp({ clock: true }, async ({ server, page }) => {
      await setUp(page);
      await goTo(page, '设置', '设置');
      const minutes = page.getByLabel('自动锁定分钟数');
      await eventually(async () => assert.equal(await minutes.inputValue(), '5'));
      await minutes.fill('1');
      await eventually(async () => assert.equal((await server.invoke('get_settings')).auto_lock_minutes, 1));
      await page.clock.runFor(30_000);
      assert.equal(await page.getByText('输入主密码解锁').count(), 0);
      // The core holds the new minutes a moment before the page has the save's
      // answer and starts counting them, so the page may start a little later
      // than this test's clock: it is given up to three more minutes, well short
      // of the five it had before.
      const unlockScreen = page.getByText('输入主密码解锁');
      for (let minute = 0; minute < 3 && (await unlockScreen.count()) === 0; minute++) {
        await page.clock.runFor(61_000);
      }
      await unlockScreen.waitFor({ timeout: 5_000 });
      await eventually(() => assert.rejects(server.invoke('get_settings'), /应用已锁定/));
    });
  });
});

describe('theme', () => {
  const colours = (page) =>
    page.evaluate(() => {
      const css = (selector, property) => getComputedStyle(document.querySelector(selector))[property];
      document.querySelector('.banner')?.remove();
      return {
        page: css('.layout', 'backgroundColor'),
        text: css('.layout', 'color'),
        sidebar: css('.sidebar', 'backgroundColor'),
        border: css('.sidebar', 'borderRightColor'),
        brand: css('.brand', 'color'),
        current: css('nav .current', 'backgroundColor'),
        inactive: css('nav button:not(.current)', 'color'),
        addText: css('.add-btn', 'color'),
        scrollbarTrack: getComputedStyle(document.documentElement).getPropertyValue('--text-tertiary').trim(),
      };
    });

  for (const [scheme, expected] of [
    ['light', {
      page: 'rgb(255, 255, 255)', text: 'rgb(29, 29, 31)', sidebar: 'rgb(245, 245, 247)', border: 'rgb(210, 210, 215)',
      brand: 'rgb(16, 185, 129)', current: 'rgb(236, 253, 245)', inactive: 'rgb(110, 110, 115)',
      addText: 'rgb(255, 255, 255)', scrollbarTrack: '#aeaeb2',
    }],
    ['dark', {
      page: 'rgb(28, 28, 30)', text: 'rgb(245, 245, 247)', sidebar: 'rgb(44, 44, 46)', border: 'rgb(58, 58, 60)',
      brand: 'rgb(52, 211, 153)', current: 'rgb(26, 58, 46)', inactive: 'rgb(152, 152, 157)',
      addText: 'rgb(255, 255, 255)', scrollbarTrack: '#636366',
    }],
  ]) {
    it(`takes the ${scheme} values, while the fixed reds stay`, async () => {
      await withApp({ colorScheme: scheme }, async ({ page }) => {
        await setUp(page);
        assert.deepEqual(await colours(page), expected);
        await seed_row_and_banner(page);
        const fixed = await page.evaluate(() => ({
          banner: getComputedStyle(document.querySelector('.banner')).backgroundColor,
          remove: getComputedStyle(document.querySelector('.icon-btn.delete')).color,
          badge: getComputedStyle(document.querySelector('.badge')).color,
        }));
        assert.deepEqual(fixed, { banner: 'rgb(255, 59, 48)', remove: 'rgb(255, 59, 48)', badge: 'rgb(52, 199, 89)' });
      });
    });
  }
});

// A row (through the editor) and a banner (a save while the core is locked).
async function seed_row_and_banner(page) {
  await page.getByRole('button', { name: '添加订阅' }).click();
  await page.getByLabel('订阅名称').fill('Row');
  await page.getByRole('button', { name: '保存' }).click();
  await page.locator('.row').waitFor();
  await page.evaluate(() => fetch('/invoke/lock', { method: 'POST', body: '{}' }));
  await page.getByRole('button', { name: '添加订阅' }).click();
  await page.getByLabel('订阅名称').fill('Refused');
  await page.getByRole('button', { name: '保存' }).click();
  await banner(page).waitFor();
  assert.equal(await banner(page).textContent(), '应用已锁定');
}

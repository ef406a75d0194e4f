// One total in the main currency, in Chromium against a real quillory-devserver:
// the dashboard's converted line and the settings' currencies and rates. The
// rates come from a small file in the bank's daily format, typed by hand, or
// from a loopback server standing in for the bank: never the network.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { rateFile } from './rate_file.mjs';
import { launchChromium, localDate, startDevServer } from './support.mjs';

const PASSWORD = 'correct horse';

const record = (name, currency, price) => ({
  id: name, name, category: '其他', price, cycle: 'monthly', currency, next_billing_date: localDate(20),
  remind_days: 3, status: 'active', notes: '', created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z',
});
// ¥100 + $10 (¥60) + €2 (¥15) a month converts to ¥175; the rouble has no rate.
const fourSigns = [record('网盘', '¥', 100), record('AI 助手', '$', 10), record('报纸', '€', 2), record('影音', '₽', 300)];

// The bank's stand-in: /daily.xml answers `served.text`, anything else 404.
const served = { text: '' };
let bank;
let browser;
let files;

before(async () => {
  bank = createServer((req, res) => {
    res.writeHead(req.url === '/daily.xml' ? 200 : 404, { 'Content-Type': 'text/xml' });
    res.end(req.url === '/daily.xml' ? served.text : 'not here');
  });
  await new Promise((r) => bank.listen(0, '127.0.0.1', r));
  browser = await launchChromium();
  files = mkdtempSync(join(tmpdir(), 'quillory-e2e-rates-'));
});
after(async () => {
  await browser?.close();
  await new Promise((r) => bank?.close(r));
  rmSync(files, { recursive: true, force: true });
});

// A fresh server whose update asks the stand-in at `path`, set up with
// `records` and `prepare` done through the commands, the page unlocked on `entry`.
async function withApp({ colorScheme = 'light', records = fourSigns, prepare, entry, path = '/daily.xml' }, body) {
  process.env.QUILLORY_RATES_URL = `http://127.0.0.1:${bank.address().port}${path}`;
  const server = await startDevServer();
  const context = await browser.newContext({ viewport: { width: 800, height: 560 }, colorScheme });
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  try {
    await server.invoke('setup_master_password', { password: PASSWORD });
    for (const subscription of records) await server.invoke('create_subscription', { subscription });
    await prepare?.(server);
    await server.invoke('lock');
    await page.goto(server.origin);
    await page.getByLabel('主密码').fill(PASSWORD);
    await page.getByRole('button', { name: '解锁' }).click();
    await page.getByRole('heading', { name: '订阅管理' }).waitFor();
    await page.getByRole('button', { name: entry, exact: true }).click();
    await body({ server, page });
    assert.deepEqual(pageErrors, []);
  } finally {
    await context.close();
    await server.stop();
  }
}

const texts = (locator) => locator.allTextContents();

describe('the dashboard in the main currency', () => {
  it('converts three signs, dates the rates, says they are old and sends to the settings for the one left out', async () => {
    const day = localDate(-12);
    await withApp({ entry: '仪表盘', prepare: (s) => s.invoke('import_rates', { text: rateFile(day) }) }, async ({ page }) => {
      const values = page.locator('.stat-value');
      await page.locator('.rates-note').waitFor();
      assert.deepEqual(await texts(values), ['4', '4', '≈ ¥175.00/月', '≈ ¥2,100.00/年']);
      assert.equal(await page.locator('.rates-date').textContent(), `按 ${day} 汇率 (ECB)`);
      const stale = page.locator('.rates-stale');
      assert.equal(await stale.textContent(), '汇率已 12 天未更新');
      // In the warning colour, not the note's grey.
      assert.equal(await stale.evaluate((e) => getComputedStyle(e).color), 'rgb(255, 149, 0)');
      assert.equal(await page.locator('.rates-missing').textContent(), '₽ 无汇率设置汇率');
      // The twelve months: the converted sum first, then each sign on its own.
      const captions = await texts(page.locator('.chart-section').nth(1).locator('.chart-caption'));
      assert.match(captions[0], /^合计 \(CNY\) · 12 个月合计 ¥[\d,]+\.\d\d$/);
      assert.equal(captions.length, 5);

      // The link opens the section; a rouble rate typed there, in yuan and
      // with a decimal comma, brings ₽ in.
      await page.getByRole('button', { name: '设置汇率' }).click();
      const rub = page.getByLabel('RUB 汇率');
      await rub.waitFor();
      assert.ok(await page.getByRole('heading', { name: '货币与汇率' }).isVisible());
      await rub.fill('0,075');
      await rub.press('Enter');
      await page.locator('tr', { has: rub }).getByText('手动').waitFor();
      await page.getByRole('button', { name: '仪表盘', exact: true }).click();
      // 300 roubles at ¥0.075 (100 a euro) are ¥22.50.
      await page.getByText('≈ ¥197.50/月').waitFor();
      assert.equal(await page.locator('.rates-missing').count(), 0);
      assert.equal(await page.locator('.rates-date').textContent(), `按 ${day} 汇率 (ECB, 手动)`);
    });
  });

  it('with one sign and no rates draws the cards as they always were', async () => {
    await withApp({ entry: '仪表盘', records: [record('网盘', '¥', 100), record('音乐', '¥', 15)] }, async ({ page }) => {
      await page.locator('svg[role="img"]').first().waitFor();
      assert.deepEqual(await texts(page.locator('.stat-value')), ['2', '2', '115元', '1380元']);
      assert.equal(await page.locator('.rates-note').count(), 0);
    });
  });
});

describe('the list in the main currency', () => {
  // ¥100, $10 (¥60) and €2 (¥15) convert; the rouble, with no rate, comes last whatever its figure.
  it('orders by price in the main currency, either way round', async () => {
    await withApp({ entry: '订阅', prepare: (s) => s.invoke('import_rates', { text: rateFile(localDate(0)) }) }, async ({ page }) => {
      await page.waitForLoadState('networkidle');
      await page.getByLabel('排序').selectOption('price');
      const names = page.locator('.rows > .row .row-name');
      assert.deepEqual(await texts(names), ['网盘', 'AI 助手', '报纸', '影音']);
      await page.getByRole('button', { name: '倒序' }).click();
      assert.deepEqual(await texts(names), ['报纸', 'AI 助手', '网盘', '影音']);
    });
  });
});

describe('the settings of currencies and rates', () => {
  it('imports a rate file chosen from disk and refuses one that is none, keeping the rates', async () => {
    await withApp({ entry: '设置' }, async ({ server, page }) => {
      const good = join(files, 'eurofxref-daily.xml');
      const bad = join(files, 'notes.xml');
      writeFileSync(good, rateFile('2026-12-16'));
      writeFileSync(bad, '<notes><note>nothing</note></notes>');
      const chooser = page.locator('#currencies input[type=file]');
      await chooser.setInputFiles(good);
      await page.getByRole('status').filter({ hasText: '已导入 2 种汇率，日期 2026-12-16' }).waitFor();
      // One euro buys 7.5 yuan and 1.25 dollars: a dollar is ¥6.
      assert.equal(await page.getByLabel('USD 汇率').inputValue(), '6');

      await chooser.setInputFiles(bad);
      const refusal = page.locator('#currencies [role=alert]');
      await refusal.waitFor();
      assert.match(await refusal.textContent(), /^汇率文件无效: /);
      const { rates } = await server.invoke('get_currencies');
      assert.deepEqual(rates.map((r) => [r.code, r.per_eur, r.source]), [['CNY', 7.5, 'ECB'], ['USD', 1.25, 'ECB']]);
    });
  });

  it('updates from the bank’s address, showing the failure and then the rates taken', async () => {
    await withApp({ entry: '设置', path: '/missing.xml' }, async ({ page }) => {
      await page.getByRole('button', { name: '立即更新' }).click();
      const failure = page.locator('#currencies [role=alert]');
      await failure.waitFor();
      assert.match(await failure.textContent(), /^汇率更新失败: /);
      assert.equal(await page.getByLabel('USD 汇率').inputValue(), '');
    });
    served.text = rateFile(localDate(0));
    await withApp({ entry: '设置' }, async ({ page }) => {
      await page.getByRole('button', { name: '立即更新' }).click();
      await page.getByRole('status').filter({ hasText: `已更新 2 种汇率，日期 ${localDate(0)}` }).waitFor();
      assert.equal(await page.getByLabel('USD 汇率').inputValue(), '6');
    });
  });

  it('saves the main currency, a sign’s code and the daily update, and the dashboard follows', async () => {
    const prepare = (s) => s.invoke('import_rates', { text: rateFile(localDate(0), { USD: '1.25', CNY: '7.5', JPY: '150' }) });
    await withApp({ entry: '设置', prepare }, async ({ server, page }) => {
      await page.getByLabel('主货币').selectOption('USD');
      await page.waitForLoadState('networkidle');
      await page.getByLabel('¥ 的货币代码').fill('jpy');
      await page.getByLabel('¥ 的货币代码').press('Tab');
      // Each change is read back once saved: the next one is made after that
      // read has drawn the section, as a person's next click would be.
      await page.waitForLoadState('networkidle');
      await page.getByRole('switch', { name: '每天自动更新汇率' }).check();
      await page.getByLabel('JPY 汇率').waitFor();
      await page.waitForLoadState('networkidle');
      const saved = await server.invoke('get_currencies');
      assert.deepEqual([saved.main, saved.codes['¥'], saved.auto_update], ['USD', 'JPY', 'on']);

      // A code that is none is refused by name, and the field shows the stored one again.
      await page.getByLabel('$ 的货币代码', { exact: true }).fill('x1');
      await page.getByLabel('$ 的货币代码', { exact: true }).press('Tab');
      await page.locator('.banner').filter({ hasText: 'X1' }).waitFor();
      assert.equal(await page.getByLabel('$ 的货币代码', { exact: true }).inputValue(), 'USD');

      // In dollars now, with ¥ read as the yen: ¥100 is $0.83, €2 is $2.50.
      await page.getByRole('button', { name: '仪表盘', exact: true }).click();
      await page.locator('.rates-note').waitFor();
      assert.deepEqual((await texts(page.locator('.stat-value'))).slice(2), ['≈ $13.33/月', '≈ $160.00/年']);
    });
  });
});

// Unlock → the subscriptions page's list drawn (the rows in view, standing for
// every record), in Chromium against quillory-devserver, at 1,000 and 10,000
// stored rows; then the frame gaps
// while the 10,000-row page scrolls. Prints medians; asserts nothing.
// Goals on the 2-core reference machine: 1,000 rows within 200 ms, 10,000
// within 2 s, and scrolling on time (frame gaps near 16.7 ms).
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node bench/ui_rows_bench.mjs [runs]
import { launchChromium, startDevServer } from '../tests/e2e/support.mjs';
import { median, ms, post, seed, summaryRow } from './bench_util.mjs';

const PASSWORD = 'bench';
const RUNS = Number(process.argv[2] || 7);
const SIZES = [1000, 10000];

const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

// Measured inside the page: from the unlock click to the first frame after the
// last row is in the document, with the two command answers on the way.
async function unlockToRows(page, origin, rows) {
  await page.goto(origin);
  await page.getByText('输入主密码解锁').waitFor();
  await page.getByLabel('主密码').fill(PASSWORD);
  return page.evaluate(async (n) => {
    const marks = {};
    const fetchAnswer = window.fetch;
    window.fetch = async (url, init) => {
      const answer = await fetchAnswer(url, init);
      const name = String(url).split('/').pop();
      marks[name] ??= performance.now();
      return answer;
    };
    // The list stands for all n records once its first row says so.
    const drawn = () => document.querySelector('.row')?.getAttribute('aria-setsize') === String(n);
    const t0 = performance.now();
    document.querySelector('.auth-btn').click();
    await new Promise((resolve) => {
      const check = () => (drawn() ? resolve() : requestAnimationFrame(check));
      requestAnimationFrame(check);
    });
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const total = performance.now() - t0;
    return { total, unlock: marks.unlock - t0, list: marks.get_all_subscriptions - t0 };
  }, rows);
}

// Scrolls the page by `step` pixels per frame, down and back up, and keeps the
// gaps between frames (16.7 ms when every frame is on time).
async function scrollFrames(page, step) {
  return page.evaluate(async (px) => {
    const scroller = document.querySelector('.page');
    scroller.scrollTop = 0;
    const frame = () => new Promise(requestAnimationFrame);
    const gaps = [];
    let last = await frame();
    for (let i = 0; i < 240; i++) {
      scroller.scrollTop += i < 120 ? px : -px;
      const t = await frame();
      gaps.push(t - last);
      last = t;
    }
    return gaps;
  }, step);
}

const server = await startDevServer();
const browser = await launchChromium();
try {
  await post(server.origin, 'setup_master_password', { password: PASSWORD });
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  console.log(`unlock → the list drawn (Chromium, quillory-devserver), median of ${RUNS} warm runs`);
  let seeded = 0;
  for (const size of SIZES) {
    await seed(server.origin, seeded, size);
    seeded = size;
    const runs = [];
    for (let i = 0; i <= RUNS + 1; i++) {
      await post(server.origin, 'lock', {});
      runs.push(await unlockToRows(page, server.origin, size));
    }
    // The first run meets a cold browser (code not yet optimised, fonts not
    // loaded), as the first unlock after start does; the second is left out.
    const warm = runs.slice(2);
    const pick = (key) => median(warm.map((r) => r[key]));
    const afterUnlock = median(warm.map((r) => r.total - r.unlock));
    console.log(
      `${String(size).padStart(6)} rows: ${ms(pick('total'))}` +
        ` (unlock answered ${ms(pick('unlock'))}, list answered ${ms(pick('list'))},` +
        ` unlock answer → rows drawn ${ms(afterUnlock)}); first run ${ms(runs[0].total)}`,
    );
    summaryRow(
      `unlock -> ${size} rows drawn (Chromium)`,
      pick('total') / pick('unlock'),
      'the unlock call alone',
      size === 1000 ? 'all within 0.2 s' : 'all within 2 s',
    );
  }
  for (const [what, step] of [['a fast wheel, 100 px', 100], ['page jumps, 640 px', 640]]) {
    const gaps = await scrollFrames(page, step);
    console.log(
      `scrolling ${seeded} rows by ${what} a frame: frame gap median ${ms(median(gaps))},` +
        ` p95 ${ms(percentile(gaps, 0.95))}, max ${ms(Math.max(...gaps))}`,
    );
  }
} finally {
  await browser.close();
  await server.stop();
}

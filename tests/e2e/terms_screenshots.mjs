// Writes docs/terms-*.png: five kinds of contract (every three months, every
// 28 days, bought once, a free trial, a notice period) as the list, the
// dashboard and the exported calendar show them, light and dark, and as the
// reminder check announces them to a real notification server.
//
//   QUILLORY_DEVSERVER=build/quillory-devserver node tests/e2e/terms_screenshots.mjs
//
// The calendar is the export read by python3-icalendar and expanded with
// dateutil's rules; the notifications need Xvfb, dbus-run-session and dunst,
// and are left out when dunst is missing.
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium, localDate, sourceDir, startDevServer } from './support.mjs';

const docs = join(sourceDir, 'docs');
mkdirSync(docs, { recursive: true });

const base = { category: '其他', currency: '¥', remind_days: 3, status: 'active', notes: '' };
const demo = [
  { name: '视频会员 季卡', category: '流媒体', price: 68, cycle: 'P3M', next_billing_date: localDate(10) },
  { name: '手机套餐', category: '通讯', price: 39, cycle: 'P28D', next_billing_date: localDate(5), remind_days: 7 },
  { name: '修图软件 永久授权', category: '软件', price: 298, cycle: 'once', next_billing_date: localDate(-20) },
  {
    name: 'AI 写作助手', category: 'AI工具', price: 15, currency: '$', cycle: 'monthly',
    trial_ends: localDate(4), next_billing_date: localDate(5), remind_days: 1, extra_reminders: [7, 0],
  },
  {
    name: '宽带合约', category: '通讯', price: 1200, cycle: 'yearly', next_billing_date: localDate(40),
    notice_days: 30, remind_days: 7, extra_reminders: [30, 1],
  },
];

// Every occurrence within [from, to] of each event of an iCalendar text.
function expandCalendar(text, from, to) {
  const script = `
import json, sys
from datetime import date, datetime
from dateutil.rrule import rrulestr
from icalendar import Calendar
first, last = date.fromisoformat(sys.argv[1]), date.fromisoformat(sys.argv[2])
out = []
for event in Calendar.from_ical(sys.stdin.read()).walk('VEVENT'):
    start = event.decoded('DTSTART')
    summary = str(event.get('SUMMARY'))
    if 'RRULE' in event:
        rule = rrulestr(event['RRULE'].to_ical().decode(), dtstart=datetime.combine(start, datetime.min.time()))
        days = [d.date() for d in rule.between(datetime.combine(first, datetime.min.time()), datetime.combine(last, datetime.min.time()), inc=True)]
    else:
        days = [start] if first <= start <= last else []
    out += [{'date': d.isoformat(), 'summary': summary} for d in days]
print(json.dumps(sorted(out, key=lambda e: (e['date'], e['summary'])), ensure_ascii=False))
`;
  const run = spawnSync('/usr/bin/python3', ['-c', script, from, to], { input: text, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(run.stderr);
  return JSON.parse(run.stdout);
}

// A month grid of the events, in the interface's colours.
function calendarPage(events, year, month, scheme) {
  const dark = scheme === 'dark';
  const first = new Date(year, month, 1);
  const days = new Date(year, month + 1, 0).getDate();
  const lead = (first.getDay() + 6) % 7;
  const cells = [];
  for (let i = 0; i < lead; i++) cells.push('<td></td>');
  for (let day = 1; day <= days; day++) {
    const iso = `${year}-${String(month + 1).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
    const items = events
      .filter((e) => e.date === iso)
      .map((e) => `<div class="event">${e.summary.replace(/&/g, '&amp;').replace(/</g, '&lt;')}</div>`)
      .join('');
    cells.push(`<td><div class="day">${day}</div>${items}</td>`);
  }
  const rows = [];
  for (let i = 0; i < cells.length; i += 7) rows.push(`<tr>${cells.slice(i, i + 7).join('')}</tr>`);
  return `<!doctype html><html lang="zh-CN"><meta charset="utf-8"><style>
    body { margin: 16px; font: 13px system-ui, 'Noto Sans CJK SC', sans-serif;
      background: ${dark ? '#1c1c1e' : '#fff'}; color: ${dark ? '#f5f5f7' : '#1d1d1f'}; }
    h1 { font-size: 18px; margin: 0 0 12px; }
    table { border-collapse: collapse; width: 100%; table-layout: fixed; }
    th { font-weight: 500; color: ${dark ? '#98989d' : '#6e6e73'}; padding: 4px; }
    td { border: 1px solid ${dark ? '#3a3a3c' : '#d2d2d7'}; height: 86px; vertical-align: top; padding: 4px; }
    .day { color: ${dark ? '#98989d' : '#6e6e73'}; margin-bottom: 2px; }
    .event { background: ${dark ? '#064e3b' : '#ecfdf5'}; color: ${dark ? '#a7f3d0' : '#065f46'};
      border-radius: 4px; padding: 1px 4px; margin-bottom: 2px; font-size: 11px; overflow-wrap: anywhere; }
  </style><h1>${year} 年 ${month + 1} 月 · quillory_renewals.ics</h1>
  <table><tr>${['一', '二', '三', '四', '五', '六', '日'].map((d) => `<th>${d}</th>`).join('')}</tr>${rows.join('')}</table></html>`;
}

// The reminder check run against a copy of the store, its notifications shown
// by dunst on a virtual screen.
function notificationShot(dataDir, path) {
  const quillory = join(sourceDir, 'build/quillory');
  if (!existsSync('/usr/bin/dunst') || !existsSync(quillory)) return false;
  const home = mkdtempSync(join(tmpdir(), 'quillory-shot-'));
  try {
    cpSync(dataDir, join(home, 'com.vantora.quillory'), { recursive: true });
    writeFileSync(
      join(home, 'dunstrc'),
      `[global]\n font = Noto Sans CJK SC 11\n width = 520\n height = 200\n origin = top-right\n offset = 10x10\n` +
        ` frame_width = 1\n gap_size = 6\n notification_limit = 0\n show_age_threshold = -1\n show_indicators = no\n` +
        `[urgency_normal]\n background = "#ffffff"\n foreground = "#1d1d1f"\n frame_color = "#d2d2d7"\n timeout = 6\n`,
    );
    const script = `
      Xvfb :88 -screen 0 580x200x24 >/dev/null 2>&1 & xvfb=$!
      sleep 1
      DISPLAY=:88 XDG_DATA_HOME="${home}" dbus-run-session -- bash -c '
        dunst -conf "${home}/dunstrc" >/dev/null 2>&1 &
        sleep 1
        "${quillory}" --check-reminders & check=$!
        sleep 2
        import -window root "${path}"
        # The check ends once the server has closed its notifications.
        wait $check || echo "the reminder check ended with $?" >&2
      '
      kill $xvfb
      wait $xvfb 2>/dev/null || true`;
    const run = spawnSync('bash', ['-c', script], { encoding: 'utf8', stdio: ['ignore', 'inherit', 'inherit'] });
    return run.status === 0 && existsSync(path);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const server = await startDevServer();
const browser = await launchChromium();
try {
  await server.invoke('setup_master_password', { password: 'demo' });
  const now = new Date().toISOString();
  for (const [i, record] of demo.entries()) {
    await server.invoke('create_subscription', {
      subscription: { id: `terms-${i}`, ...base, ...record, created_at: now, updated_at: now },
    });
  }
  const ics = await server.invoke('export_calendar');
  await server.invoke('lock');

  const today = new Date();
  const from = localDate(-today.getDate() + 1);
  const events = expandCalendar(ics, from, localDate(70));

  for (const scheme of ['light', 'dark']) {
    const page = await browser.newPage({ viewport: { width: 1000, height: 700 }, colorScheme: scheme });
    await page.goto(server.origin);
    await page.getByLabel('主密码').fill('demo');
    await page.getByRole('button', { name: '解锁' }).click();
    await page.locator('.row').nth(demo.length - 1).waitFor();
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(docs, `terms-list-${scheme}.png`) });

    await page.setViewportSize({ width: 1000, height: 1420 });
    await page.getByRole('button', { name: '仪表盘', exact: true }).click();
    await page.locator('.category-card').first().waitFor();
    await page.locator('svg[role="img"]').first().waitFor();
    await page.screenshot({ path: join(docs, `terms-dashboard-${scheme}.png`) });

    await page.setViewportSize({ width: 1000, height: 640 });
    for (const [k, shift] of [0, 1].entries()) {
      const month = new Date(today.getFullYear(), today.getMonth() + shift, 1);
      await page.setContent(calendarPage(events, month.getFullYear(), month.getMonth(), scheme));
      await page.screenshot({ path: join(docs, `terms-calendar-${k + 1}-${scheme}.png`) });
    }
    await page.close();
  }
  if (!notificationShot(server.dataDir, join(docs, 'terms-notifications.png'))) {
    console.error('notifications left out (they need dunst, Xvfb and build/quillory)');
  }
} finally {
  await browser.close();
  await server.stop();
}

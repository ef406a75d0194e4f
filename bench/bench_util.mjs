// What the interface benchmarks share: the records they seed, the one command
// call they seed with, the median and the row of the table `make bench` prints
// at the end (see summary_row in bench/bench_util.h).
import { appendFileSync } from 'node:fs';
import { request } from 'node:http';

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
export const ms = (x) => `${x.toFixed(1)} ms`;

export const summaryRow = (measure, ratio, baseline, goal) => {
  if (process.env.QUILLORY_BENCH_SUMMARY) {
    appendFileSync(process.env.QUILLORY_BENCH_SUMMARY, `${measure}\t${ratio.toFixed(3)}\t${baseline}\t${goal}\n`);
  }
};

// One command on a connection of its own (the seeding is thousands of calls).
export function post(origin, command, args) {
  const url = new URL(`/invoke/${command}`, origin);
  const body = JSON.stringify(args);
  return new Promise((resolve, reject) => {
    const req = request(url, { method: 'POST', agent: false, headers: { 'Content-Length': Buffer.byteLength(body) } }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`${command}: ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Eight names the search finds by a letter, a digit or a character, eight
// categories, three cycles, three signs, two records in five paused or
// cancelled, one in five with notes, billing dates spread over the coming
// year from today.
const NAMES = ['Netflix', '云盘', 'Music Plus', '健身房', '文档协作', 'Game Pass', 'AI 助手', '新闻'];
const CATEGORIES = ['流媒体', '云存储', 'AI工具', '音乐', '健身', '办公', '游戏', '其他'];
const CYCLES = ['monthly', 'yearly', 'weekly'];
const SIGNS = ['¥', '$', '€'];
const STATUSES = ['active', 'active', 'active', 'paused', 'cancelled'];

// The i-th record of every interface benchmark.
export function benchRecord(i, now = new Date()) {
  const due = new Date(now.getFullYear(), now.getMonth(), now.getDate() + (i % 365));
  const pad = (n) => String(n).padStart(2, '0');
  const stamp = now.toISOString();
  return {
    id: `bench-${String(i).padStart(6, '0')}`,
    name: `${NAMES[i % NAMES.length]} ${i}`,
    category: CATEGORIES[i % CATEGORIES.length],
    price: (i % 50) + 0.9,
    cycle: CYCLES[i % CYCLES.length],
    currency: SIGNS[i % 7 % SIGNS.length],
    next_billing_date: `${due.getFullYear()}-${pad(due.getMonth() + 1)}-${pad(due.getDate())}`,
    remind_days: 3,
    status: STATUSES[i % STATUSES.length],
    notes: i % 5 ? '' : 'family plan',
    created_at: stamp,
    updated_at: stamp,
  };
}

// Creates records [from, to) through the dev server at `origin`.
export async function seed(origin, from, to) {
  const now = new Date();
  for (let i = from; i < to; i++) await post(origin, 'create_subscription', { subscription: benchRecord(i, now) });
}

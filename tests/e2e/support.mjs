// Shared by the end-to-end tests and the row benchmark: a real quillory-devserver
// on a temporary data directory (it serves the built bundle it embeds on GET,
// as the window's private scheme does) and Debian's Chromium.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const sourceDir = resolve(here, '../..');
const uiDir = join(sourceDir, 'ui');
const { chromium } = createRequire(join(uiDir, 'package.json'))('playwright-core');

export const devserverPath = process.env.QUILLORY_DEVSERVER || join(sourceDir, 'build/quillory-devserver');
export const distDir = process.env.QUILLORY_UI_DIST || join(uiDir, 'dist');

// Starts the dev server on a fresh data directory and resolves once it listens.
export async function startDevServer() {
  const dataDir = mkdtempSync(join(tmpdir(), 'quillory-e2e-'));
  const proc = spawn(devserverPath, ['--data-dir', dataDir, '--port', '0'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const firstLine = await new Promise((resolveLine, reject) => {
    proc.once('error', reject);
    proc.once('exit', (code) => reject(new Error(`quillory-devserver exited with ${code}`)));
    createInterface({ input: proc.stdout }).once('line', resolveLine);
  });
  const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(firstLine);
  if (!match) throw new Error(`unexpected first line: ${firstLine}`);
  const origin = match[1];
  return {
    origin,
    dataDir,
    invoke: (command, args = {}) => invoke(origin, command, args),
    async stop() {
      proc.removeAllListeners('exit');
      if (proc.exitCode === null) {
        const exited = new Promise((r) => proc.once('exit', r));
        proc.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// One command over HTTP, as the page sends it: resolves with the result,
// rejects with the failure text.
export async function invoke(origin, command, args = {}) {
  const response = await fetch(`${origin}/invoke/${command}`, { method: 'POST', body: JSON.stringify(args) });
  const value = await response.json();
  if (!response.ok) throw new Error(value);
  return value;
}

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.QUILLORY_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      // A Chinese user's browser: the interface left on "auto" follows its
      // languages. A context's own locale replaces them.
      '--accept-lang=zh-CN',
    ],
  });
}

// The local date `daysAhead` days from now, YYYY-MM-DD.
export function localDate(daysAhead) {
  const d = new Date();
  d.setDate(d.getDate() + daysAhead);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

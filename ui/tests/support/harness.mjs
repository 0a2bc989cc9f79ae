// Serves ui/ on 127.0.0.1 and opens the dashboard in headless Chromium with a fixed clock,
// a stubbed native bridge and seeded storage.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { NOW } from './scenes.mjs';

export const UI_DIR = fileURLToPath(new URL('../../', import.meta.url));
export const FIXTURES = fileURLToPath(new URL('../fixtures/', import.meta.url));

export async function fixture(name) {
  return JSON.parse(await readFile(join(FIXTURES, name), 'utf8'));
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
};

/**
 * A static server for ui/; `routes` maps a path such as "/dev-snapshot.json" to a body.
 * `headers` go on every answer.
 */
export async function startServer({ headers = {} } = {}) {
  const routes = new Map();
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (routes.has(path)) {
      res.writeHead(200, { ...headers, 'content-type': TYPES[extname(path)] ?? 'application/octet-stream' });
      res.end(routes.get(path));
      return;
    }
    const file = normalize(join(UI_DIR, path === '/' ? 'index.html' : path));
    if (!file.startsWith(UI_DIR) || file.includes(`${sep}node_modules${sep}`)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { ...headers, 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    routes,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function launch() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

const DEFAULT_META = {
  config_path: '/home/u/.mirel_status_config.toml',
  cache_path: '/home/u/.cache/mirel-status/snapshot.json',
  opacity: 0.9,
  always_on_top: false,
  platform: 'windows',
  version: '0.1.0',
  shortcut: 'CmdOrCtrl+Shift+G',
};

// Runs in the page before its scripts: a bridge that records every command and can emit events.
function installBridge({ replies, failures }) {
  window.__calls = [];
  const listeners = {};
  window.__emit = (event, payload) => (listeners[event] ?? []).forEach((h) => h(payload));
  window.mirelNative = {
    invoke(cmd, args) {
      window.__calls.push([cmd, args === undefined ? null : JSON.parse(JSON.stringify(args))]);
      if (cmd in failures) return Promise.reject(failures[cmd]);
      return Promise.resolve(cmd in replies ? JSON.parse(JSON.stringify(replies[cmd])) : null);
    },
    listen(event, handler) {
      (listeners[event] ??= []).push(handler);
    },
    startResize(edge) {
      window.__calls.push(['startResize', edge]);
    },
  };
}

function seedStorage({ items, platform }) {
  if (platform) Object.defineProperty(Navigator.prototype, 'platform', { get: () => platform });
  if (sessionStorage.getItem('__seeded')) return; // keep what the page saved across reloads
  sessionStorage.setItem('__seeded', '1');
  for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
}

/**
 * Opens the page. Options: snapshot (the get_snapshot reply; undefined for none), meta,
 * bridge (false for a plain browser), failures (command -> rejection text), storage
 * (key -> stored text), query, colorScheme, reducedMotion, platform, viewport, beforeLoad(page), clock (false: the real clock),
 * at (the time the clock stands at, NOW unless given),
 * waitForReady (false: return before the start sequence ends).
 */
export async function openDashboard(browser, server, opts = {}) {
  const context = await browser.newContext({
    locale: 'en-US',
    timezoneId: 'UTC',
    colorScheme: opts.colorScheme ?? 'light',
    reducedMotion: opts.reducedMotion ?? 'no-preference',
    viewport: opts.viewport ?? { width: 1340, height: 560 },
  });
  const page = await context.newPage();
  const consoleLines = [];
  const pageErrors = [];
  page.on('console', (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => pageErrors.push(e));
  if (opts.clock !== false) {
    // Time stands still at NOW (or `at`); tests move it on with page.clock.runFor.
    const at = opts.at ?? NOW;
    await page.clock.install({ time: at - 60_000 });
    await page.clock.pauseAt(at);
  }
  await page.addInitScript(seedStorage, { items: opts.storage ?? {}, platform: opts.platform ?? null });
  const bridge = opts.bridge !== false;
  if (bridge) {
    const replies = { get_meta: opts.meta === undefined ? DEFAULT_META : opts.meta };
    if (opts.snapshot !== undefined) replies.get_snapshot = opts.snapshot;
    await page.addInitScript(installBridge, { replies, failures: opts.failures ?? {} });
  }
  if (opts.beforeLoad) await opts.beforeLoad(page);
  await page.goto(server.url + (opts.query ?? ''));
  if (bridge && opts.waitForReady !== false) await waitForCommand(page, 'window_ready');
  return {
    page,
    context,
    consoleLines,
    pageErrors,
    calls: () => page.evaluate(() => window.__calls),
    commands: async (name) => (await page.evaluate(() => window.__calls)).filter((c) => c[0] === name),
    clearCalls: () => page.evaluate(() => { window.__calls.length = 0; }),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__emit(e, p), [event, payload]),
    storage: () => page.evaluate(() => ({ ...localStorage })),
    close: () => context.close(),
  };
}

export function waitForCommand(page, name) {
  return page.waitForFunction((n) => window.__calls?.some((c) => c[0] === n), name);
}

/** Texts of every cell of the table body, one array per row. */
export function bodyRows(page) {
  return page.$$eval('#tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
}

export const clone = (x) => structuredClone(x);

/** One browser and one server for a test file, opened before its tests and closed after. */
export function suite(hooks) {
  const env = {};
  hooks.before(async () => {
    env.server = await startServer();
    env.browser = await launch();
  });
  hooks.after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  env.open = (opts) => openDashboard(env.browser, env.server, opts);
  return env;
}

/** Opens the page, runs fn with it and always closes it. */
export async function withPage(env, opts, fn) {
  const d = await env.open(opts);
  try {
    await fn(d);
  } finally {
    await d.close();
  }
}

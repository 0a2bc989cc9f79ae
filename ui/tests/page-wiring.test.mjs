import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { FIXTURES, clone, fixture, suite, waitForCommand, withPage } from './support/harness.mjs';

const env = suite({ before, after });
let edges;
before(async () => {
  edges = await fixture('snapshot-edges.json');
});

const view = (page) => page.evaluate(() => ({
  repos: !document.getElementById('repos-view').hidden,
  urgent: !document.getElementById('urgent-view').hidden,
  tabs: [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('aria-selected')).join(','),
}));
const REPOS = { repos: true, urgent: false, tabs: 'true,false' };
const URGENT = { repos: false, urgent: true, tabs: 'false,true' };

describe('start sequence', () => {
  it('asks for meta, then the snapshot, then shows the window', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      assert.deepEqual(await d.calls(), [['get_meta', {}], ['get_snapshot', {}], ['window_ready', {}]]);
    });
  });

  it('draws the snapshot into the still hidden window before asking to show it', async () => {
    const beforeLoad = (page) => page.addInitScript(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      const invoke = window.mirelNative.invoke;
      window.mirelNative.invoke = (cmd, args) => {
        if (cmd === 'window_ready') window.__rowsAtReady = document.querySelectorAll('#tbody tr').length;
        return invoke(cmd, args);
      };
    });
    await withPage(env, { snapshot: edges, beforeLoad }, async (d) => {
      assert.equal(await d.page.evaluate(() => window.__rowsAtReady), edges.repos.length);
      assert.equal(await d.page.$eval('#repo-count', (e) => e.textContent), String(edges.repos.length));
    });
  });

  it('skips the snapshot when meta fails, and still shows the window', async () => {
    await withPage(env, { snapshot: edges, failures: { get_meta: 'meta broke' } }, async (d) => {
      assert.deepEqual((await d.calls()).map((c) => c[0]), ['get_meta', 'window_ready']);
      assert.ok(d.consoleLines.some((l) => l.type === 'error' && l.text.includes('meta broke')));
      assert.equal(await d.page.locator('#tbody tr').count(), 0);
    });
  });

  it('shows whichever snapshot arrives last', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      const one = clone(edges);
      one.repos = one.repos.slice(0, 1);
      await d.emit('mirel:snapshot', one);
      assert.equal(await d.page.$eval('#repo-count', (e) => e.textContent), '1');
    });
  });
});

describe('a snapshot event and the start-up reply', () => {
  // Holds the reply to `cmd` until the test calls window.__release(); window.__held tells
  // that the page asked.
  const holding = (cmd) => (page) => page.addInitScript((held) => {
    const invoke = window.mirelNative.invoke;
    window.mirelNative.invoke = (name, args) => {
      if (name !== held) return invoke(name, args);
      window.__held = true;
      return new Promise((resolve) => { window.__release = () => resolve(invoke(name, args)); });
    };
  }, cmd);
  const withRepos = (n) => {
    const snap = clone(edges);
    snap.repos = snap.repos.slice(0, n);
    return snap;
  };

  // `during`: the command whose reply is held while the events come; none: they come after
  // the start sequence. `want`: the repositories the page ends with.
  const cases = [
    { name: 'no event: the reply is shown', during: null, events: [], want: 6 },
    { name: 'an event after the reply wins', during: null, events: [1], want: 1 },
    { name: 'an event while the reply is on its way wins over the later reply', during: 'get_snapshot', events: [1], want: 1 },
    { name: 'of events while the reply is on its way the last wins', during: 'get_snapshot', events: [1, 2], want: 2 },
    { name: 'an event before the snapshot is asked for gives way to the newer reply', during: 'get_meta', events: [1], want: 6 },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const opts = { snapshot: edges };
      if (c.during) Object.assign(opts, { beforeLoad: holding(c.during), waitForReady: false });
      await withPage(env, opts, async (d) => {
        if (c.during) await d.page.waitForFunction(() => window.__held === true);
        for (const n of c.events) await d.emit('mirel:snapshot', withRepos(n));
        if (c.during) await d.page.evaluate(() => window.__release());
        await waitForCommand(d.page, 'window_ready');
        const shown = await d.page.evaluate(async () => ({
          held: (await import('./app.js')).state.snap.repos.length,
          count: document.getElementById('repo-count').textContent,
          rows: document.querySelectorAll('#tbody tr').length,
        }));
        assert.deepEqual(shown, { held: c.want, count: String(c.want), rows: c.want });
      });
    });
  }
});

describe('commands from the controls', () => {
  it('sends refresh, hide, open config and resize', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      await d.clearCalls();
      await d.page.click('#refresh');
      await d.page.click('#hide');
      await d.page.click('#edit-config');
      await d.page.dispatchEvent('#resize', 'mousedown');
      assert.deepEqual(await d.calls(), [
        ['refresh_now', {}], ['hide_window', {}], ['open_config', {}], ['startResize', 'SouthEast'],
      ]);
      const prevented = await d.page.evaluate(() => {
        const e = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
        document.getElementById('resize').dispatchEvent(e);
        return e.defaultPrevented;
      });
      assert.equal(prevented, true);
    });
  });

  it('asks to flip always-on-top and shows the state only when the native side confirms', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      const pressed = () => d.page.$eval('#pin', (b) => b.getAttribute('aria-pressed'));
      await d.clearCalls();
      await d.page.click('#pin');
      assert.deepEqual(await d.calls(), [['set_always_on_top', { on: true }]]);
      assert.equal(await pressed(), 'false');
      await d.emit('mirel:meta', { opacity: 0.8, always_on_top: true, shortcut: 'Alt+Shift+K' });
      assert.equal(await pressed(), 'true');
      assert.equal(await d.page.$eval('#shortcut', (s) => s.textContent), 'Alt⇧K');
      await d.page.click('#pin');
      assert.deepEqual((await d.commands('set_always_on_top')).at(-1), ['set_always_on_top', { on: false }]);
    });
  });

  it('forwards a failing command to the native log as an unhandled rejection', async () => {
    await withPage(env, { snapshot: edges, failures: { open_config: 'no home directory' } }, async (d) => {
      await d.page.click('#edit-config');
      await waitForCommand(d.page, 'log');
      assert.deepEqual(await d.commands('log'), [['log', { msg: 'unhandled: no home directory' }]]);
    });
  });
});

describe('keyboard', () => {
  const cases = [
    ['Escape', 'hide_window', true],
    ['Shift+Escape', 'hide_window', true],
    ['Control+Alt+Escape', 'hide_window', true],
    ['Control+r', 'refresh_now', true],
    ['Control+Shift+R', 'refresh_now', true],
    ['Meta+r', 'refresh_now', true],
    ['r', null],
  ];

  it('hides on Escape and refreshes on Ctrl/⌘+R without ever reloading', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      const { page } = d;
      await page.evaluate(() => {
        window.__loaded = 'once';
        window.addEventListener('keydown', (e) => { window.__prevented = e.defaultPrevented; });
      });
      for (const [keys, command, prevented] of cases) {
        await d.clearCalls();
        await page.keyboard.press(keys);
        assert.deepEqual((await d.calls()).map((c) => c[0]), command ? [command] : [], keys);
        if (prevented) assert.equal(await page.evaluate(() => window.__prevented), true, keys);
      }
      assert.equal(await page.evaluate(() => window.__loaded), 'once');
    });
  });

  it('switches views with Ctrl+1 and Ctrl+2 and saves the view', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      await d.page.keyboard.press('Control+2');
      assert.deepEqual(await view(d.page), URGENT);
      assert.equal((await d.storage()).view, '"urgent"');
      await d.page.keyboard.press('Meta+1');
      assert.deepEqual(await view(d.page), REPOS);
      assert.equal((await d.storage()).view, '"repos"');
    });
  });
});

describe('meta', () => {
  const cases = [
    { name: 'Windows', platform: 'Win32', meta: { opacity: 0.85, always_on_top: true, shortcut: 'CmdOrCtrl+Shift+G' }, want: ['0.85', 'true', 'Ctrl⇧G'] },
    { name: 'Mac', platform: 'MacIntel', meta: { opacity: 1.0, always_on_top: false, shortcut: 'CmdOrCtrl+Shift+G' }, want: ['1', 'false', '⌘⇧G'] },
    { name: 'missing opacity and shortcut', platform: 'Win32', meta: { always_on_top: false }, want: ['0.96', 'false', ''] },
    { name: 'null meta', platform: 'Win32', meta: null, want: ['0.96', 'false', ''] },
    { name: 'only the first of repeated names', platform: 'Linux x86_64', meta: { shortcut: 'CmdOrCtrl+Shift+Shift+F1' }, want: ['0.96', 'false', 'Ctrl⇧ShiftF1'] },
  ];
  for (const c of cases) {
    it(`applies ${c.name}`, async () => {
      await withPage(env, { snapshot: edges, meta: c.meta, platform: c.platform }, async ({ page }) => {
        const got = await page.evaluate(() => [
          document.documentElement.style.getPropertyValue('--opacity'),
          document.getElementById('pin').getAttribute('aria-pressed'),
          document.getElementById('shortcut').textContent,
        ]);
        assert.deepEqual(got, c.want);
      });
    });
  }
});

describe('saved settings', () => {
  const settings = (page) => page.evaluate(async () => ({
    view: document.getElementById('repos-view').hidden ? 'urgent' : 'repos',
    sorted: document.querySelector('#thead .sorted')?.textContent ?? null,
    window: document.querySelector('.window-picker')?.value ?? null,
    criticalOnly: (await import('./app.js')).state.criticalOnly,
  }));
  const DEFAULTS = { view: 'repos', sorted: 'Urgency', window: '4h', criticalOnly: false };

  const cases = [
    { name: 'empty storage gives the defaults', storage: {}, want: DEFAULTS },
    {
      name: 'text that is not JSON gives the defaults',
      storage: { view: 'urgent', sort: '{key:', window: '7d', criticalOnly: 'yes' },
      want: DEFAULTS,
    },
    { name: 'JSON null gives the defaults', storage: { sort: 'null', window: 'null', criticalOnly: 'null', view: 'null' }, want: DEFAULTS },
    {
      name: 'saved values are used',
      storage: { sort: '{"key":"name","dir":"asc"}', window: '"all"', criticalOnly: 'true' },
      want: { ...DEFAULTS, sorted: 'Repo', window: 'all', criticalOnly: true },
    },
    { name: 'a saved false stays false', storage: { criticalOnly: 'false' }, want: DEFAULTS },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      await withPage(env, { snapshot: edges, storage: c.storage }, async ({ page }) => {
        assert.deepEqual(await settings(page), c.want);
      });
    });
  }

  it('restores the saved urgent view with its critical filter', async () => {
    await withPage(env, { snapshot: edges, storage: { view: '"urgent"', criticalOnly: 'true' } }, async ({ page }) => {
      assert.deepEqual(await view(page), URGENT);
      assert.equal(await page.isChecked('#critical-only'), true);
      assert.equal(await page.locator('#urgent-list li').count(), 2);
    });
  });

  it('works on defaults when storage cannot be used at all', async () => {
    const beforeLoad = (page) => page.addInitScript(() => {
      Storage.prototype.getItem = () => { throw new Error('denied'); };
      Storage.prototype.setItem = () => { throw new Error('denied'); };
    });
    await withPage(env, { snapshot: edges, beforeLoad }, async (d) => {
      assert.deepEqual(await settings(d.page), DEFAULTS);
      await d.page.click('#thead tr.cols th:first-child');
      await d.page.keyboard.press('Control+2');
      assert.deepEqual(await view(d.page), URGENT);
      assert.deepEqual(d.pageErrors, []);
    });
  });

  it('lets the view query parameter win for one load without saving it', async () => {
    await withPage(env, { snapshot: edges, query: '?view=urgent', storage: { view: '"repos"' } }, async (d) => {
      assert.deepEqual(await view(d.page), URGENT);
      assert.equal((await d.storage()).view, '"repos"');
      await d.page.click('[data-view=repos]');
      assert.equal((await d.storage()).view, '"repos"');
      await d.page.click('[data-view=urgent]');
      assert.equal((await d.storage()).view, '"urgent"');
    });
    await withPage(env, { snapshot: edges, query: '?view=repos', storage: { view: '"urgent"' } }, async (d) => {
      assert.deepEqual(await view(d.page), REPOS);
    });
  });
});

describe('error forwarding', () => {
  it('sends page errors and unhandled rejections to the native log', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      await d.page.evaluate(() => {
        const button = document.createElement('button');
        button.addEventListener('click', () => { throw new Error('boom'); });
        button.click(); // a listener's exception reaches the window as an error event
        Promise.reject('nope');
      });
      await d.page.waitForFunction(() => window.__calls.filter((c) => c[0] === 'log').length === 2);
      const msgs = (await d.commands('log')).map((c) => c[1].msg).sort();
      assert.match(msgs[0], /^Uncaught Error: boom @ .*:\d+$/);
      assert.equal(msgs[1], 'unhandled: nope');
    });
  });

  it('reports a module that fails to load, which the module itself cannot', async () => {
    const beforeLoad = (page) => page.route('**/app.js', (route) => route.fulfill({ status: 404, body: '' }));
    const d = await env.open({ snapshot: edges, beforeLoad, waitForReady: false });
    try {
      await waitForCommand(d.page, 'log');
      const [[, { msg }]] = await d.commands('log');
      assert.match(msg, /^failed to load http:\/\/127\.0\.0\.1:\d+\/app\.js$/);
    } finally {
      await d.close();
    }
  });
  it('leaves an icon from the data that fails to decode out of the log', async () => {
    // What the icon download gives for a blob answer without content.
    const snap = clone(edges);
    snap.repos[0].icon = 'data:image/png;base64,';
    await withPage(env, { snapshot: snap }, async (d) => {
      const broken = () => d.page.$$eval('img.app-icon', (imgs) => imgs.every((i) => i.complete && i.naturalWidth === 0));
      assert.equal(await broken(), true);
      await d.page.click('[data-view=urgent]');
      assert.equal(await broken(), true);
      // A real page error afterwards still arrives, so the log is not simply late.
      await d.page.evaluate(() => { Promise.reject('later'); });
      await waitForCommand(d.page, 'log');
      assert.deepEqual(await d.commands('log'), [['log', { msg: 'unhandled: later' }]]);
    });
  });
});

describe('plain browser', () => {
  it('shows dev-snapshot.json, opens links in a new tab and ignores native-only controls', async () => {
    env.server.routes.set('/dev-snapshot.json', await readFile(join(FIXTURES, 'snapshot-edges.json')));
    const beforeLoad = (page) => page.addInitScript(() => {
      window.__opened = [];
      window.open = (...args) => { window.__opened.push(args); return null; };
    });
    try {
      await withPage(env, { bridge: false, beforeLoad }, async (d) => {
        const { page } = d;
        await page.waitForSelector('#tbody tr');
        assert.equal(await page.locator('#tbody tr').count(), 6);
        assert.equal(await page.$eval('#shortcut', (s) => s.textContent), 'Ctrl⇧G');
        assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--opacity')), '0.96');
        await page.locator('#tbody .repo .link').first().click();
        assert.deepEqual(await page.evaluate(() => window.__opened), [['https://github.com/o/alpha', '_blank', 'noopener']]);
        for (const sel of ['#refresh', '#pin', '#hide', '#edit-config']) await page.click(sel);
        await page.keyboard.press('Control+r');
        await page.dispatchEvent('#resize', 'mousedown');
        await page.clock.runFor(15_000);
        assert.equal(await page.locator('#tbody tr').count(), 6);
        assert.deepEqual(d.pageErrors, []);
      });
    } finally {
      env.server.routes.delete('/dev-snapshot.json');
    }
  });

  it('refuses addresses outside GitHub, as the tray program does', async () => {
    const snap = clone(edges);
    snap.repos[0].stats.urgent[0].url = 'javascript:alert(1)';
    env.server.routes.set('/dev-snapshot.json', JSON.stringify(snap));
    const beforeLoad = (page) => page.addInitScript(() => {
      window.__opened = [];
      window.open = (...args) => { window.__opened.push(args); return null; };
    });
    try {
      await withPage(env, { bridge: false, beforeLoad, query: '?view=urgent' }, async (d) => {
        await d.page.waitForSelector('#urgent-list li');
        await d.page.locator('#urgent-list li').first().click();
        await d.page.waitForFunction(() => true);
        assert.deepEqual(await d.page.evaluate(() => window.__opened), []);
        assert.ok(d.consoleLines.some((l) => l.type === 'warning' && l.text.includes('refusing to open javascript:alert(1)')));
      });
    } finally {
      env.server.routes.delete('/dev-snapshot.json');
    }
  });

  it('stays empty and says why in the console when dev-snapshot.json is missing', async () => {
    // The failed load is awaited, not guessed at with a fixed pause.
    let reported;
    const beforeLoad = (page) => {
      reported = page.waitForEvent('console', (m) => m.type() === 'error' && m.text().includes('dev-snapshot.json'));
    };
    await withPage(env, { bridge: false, beforeLoad }, async (d) => {
      await reported;
      assert.equal(await d.page.$eval('#thead', (t) => t.children.length), 0);
    });
  });
});


describe('page structure', () => {
  it('marks exactly the drag regions, bare, and places the controls the shell relies on', async () => {
    await withPage(env, { snapshot: edges }, async ({ page }) => {
      const got = await page.evaluate(() => {
        const name = (e) => e.id || (e.className ? `.${e.className}` : e.tagName.toLowerCase());
        const grip = document.getElementById('resize').getBoundingClientRect();
        return {
          title: document.title,
          lang: document.documentElement.lang,
          drag: [...document.querySelectorAll('[data-drag-region]')].map((e) => `${name(e)}=${e.getAttribute('data-drag-region')}`),
          tips: ['refresh', 'pin', 'hide', 'resize'].map((id) => document.getElementById(id).title),
          scripts: [...document.body.children].slice(-2).map((s) => `${s.tagName}:${s.type || 'classic'}:${s.getAttribute('src') ?? 'inline'}`),
          grip: [grip.width, grip.height, innerWidth - grip.right, innerHeight - grip.bottom],
        };
      });
      assert.deepEqual(got, {
        title: 'Mirel Status',
        lang: 'en',
        drag: ['header=', 'brand=', 'span=', 'status=', 'refreshed=', 'footer=', 'next=', 'budget=', '.spacer='],
        tips: ['Refresh now (⌘R)', 'Always on top', 'Hide (Esc)', 'Resize'],
        scripts: ['SCRIPT:classic:inline', 'SCRIPT:module:app.js'],
        grip: [14, 14, 0, 0],
      });
    });
  });
});

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { bodyRows, clone, fixture, suite, withPage } from './support/harness.mjs';
import { iconDataUrl } from './support/png.mjs';
import { NOW, before as ago } from './support/scenes.mjs';

const env = suite({ before, after });
let edges;
let empty;
before(async () => {
  edges = await fixture('snapshot-edges.json');
  empty = await fixture('snapshot-empty.json');
});

const MIN = 60_000;
const DAY = 24 * 60 * MIN;
const byName = (snap, name) => snap.repos.find((e) => e.repo === `o/${name}`);

// The edges snapshot after a round in which every kind of cell changed its form: an icon
// replaced and one gained, a pre-release marker gone, a link become plain text and plain
// text a link, stats lost and gained, errors come and gone, issues rescored.
function reworked(snap) {
  const s = clone(snap);
  const [alpha, beta, gamma, delta, epsilon, zeta] = ['alpha', 'beta', 'gamma', 'delta', 'epsilon', 'zeta'].map((n) => byName(s, n));
  alpha.icon = iconDataUrl(30);
  alpha.error = 'HTTP 500';
  Object.assign(alpha.stats, {
    open_prs: 1234,
    oldest_open_pr_at: ago(3 * DAY),
    latest_build_prerelease: false,
    urgency: 20,
    since_build: { commits: 7, basis: 'by_date', from_sha: null },
  });
  alpha.stats.urgent[0].score = 40;
  alpha.stats.urgent[0].title = 'Crash on start';
  delete beta.stats;
  beta.error = null;
  Object.assign(gamma.stats, {
    latest_build: 'v3.0.0',
    latest_build_at: ago(2 * DAY),
    since_build: { commits: 2, basis: 'exact', from_sha: 'abcdef0123456789' },
  });
  gamma.error = null;
  delta.icon = iconDataUrl(300);
  epsilon.inaccessible = false;
  epsilon.stats = clone(delta.stats);
  zeta.fetched_at = ago(MIN);
  zeta.stats = { open_prs: 0, open_issues: 0, recent: {}, urgency: 0 };
  return { ...s, error: null, refreshing: true, rate_limit_remaining: null };
}

// What a reader and the shell see of the page: every element with its attributes in a fixed
// order, the texts, and the values of the selects and the box. A hidden view shows nothing.
function shape() {
  const walk = (node) => {
    if (node.nodeType === Node.TEXT_NODE) return node.data;
    if (node.nodeType !== Node.ELEMENT_NODE) return '';
    const attrs = [...node.attributes].map((a) => `${a.name}="${a.value}"`).sort();
    if (node instanceof HTMLSelectElement) attrs.push(`:value="${node.value}"`);
    if (node instanceof HTMLInputElement) attrs.push(`:checked="${node.checked}"`);
    const kids = node.hidden && node.classList.contains('view') ? [] : [...node.childNodes];
    return `<${node.localName} ${attrs.join(' ')}>${kids.map(walk).join('')}</${node.localName}>`;
  };
  return walk(document.getElementById('app'));
}

// Starts noting every change to the document; the function it returns stops and says where
// each change landed: "name:i" for cell i of a repository's row, "name:row" for the row
// itself, "tbody" for rows added, removed or moved, "foot:i" for the foot, "#id" otherwise.
async function watch(page) {
  await page.evaluate(() => {
    window.__records = [];
    window.__observer = new MutationObserver((rs) => window.__records.push(...rs));
    window.__observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  return () => page.evaluate(() => {
    const where = (record) => {
      let node = record.target;
      if (node.nodeType !== Node.ELEMENT_NODE) node = node.parentElement;
      if (node.id === 'tbody') return 'tbody';
      const row = node.closest('tr');
      if (row?.parentElement?.id === 'tbody') {
        const cell = node.closest('td');
        return `${row.querySelector('.repo .link').textContent}:${cell ? cell.cellIndex : 'row'}`;
      }
      if (row?.parentElement?.id === 'tfoot') return `foot:${node.closest('td').cellIndex}`;
      return `#${node.closest('[id]').id}`;
    };
    const records = [...window.__records, ...window.__observer.takeRecords()];
    window.__observer.disconnect();
    return [...new Set(records.map(where))].sort();
  });
}

// Lets a test hide and show the page as the tray program does with its window.
function hideable(page) {
  return page.evaluate(() => {
    let visibility = 'visible';
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => visibility === 'hidden' });
    window.__setVisibility = (v) => {
      visibility = v;
      document.dispatchEvent(new Event('visibilitychange'));
    };
  });
}
const setVisibility = (page, v) => page.evaluate((x) => window.__setVisibility(x), v);

async function freshShape(storage, snapshot, at) {
  let got;
  await withPage(env, { snapshot, storage, at }, async ({ page }) => { got = await page.evaluate(shape); });
  return got;
}

describe('re-rendering', () => {
  const header = (label) => `#thead tr.cols th:text-is("${label}")`;
  const cases = [
    { name: 'every kind of cell changes its form', steps: () => [edges, reworked(edges)] },
    {
      name: 'repositories leave, arrive and change places',
      steps: () => {
        const s = clone(edges);
        const eta = { ...clone(byName(edges, 'delta')), repo: 'x/eta', icon: iconDataUrl(120) };
        s.repos = [eta, ...s.repos.filter((e) => e.repo !== 'o/beta').reverse()];
        byName(s, 'gamma').stats.urgency = 500;
        return [edges, s];
      },
    },
    { name: 'no repositories, then some again', steps: () => [edges, empty, reworked(edges)] },
    { name: 'a shorter staleness limit alone', steps: () => [edges, { ...clone(edges), stale_after_secs: 60 }] },
    {
      name: 'another window and sort, saved, then new data',
      storage: { window: '"release"', sort: '{"key":"name","dir":"asc"}' },
      steps: () => [edges, reworked(edges)],
    },
    {
      name: 'the user sorts and picks a window between snapshots',
      steps: () => [
        edges,
        (page) => page.click(header('Total DLs')),
        reworked(edges),
        (page) => page.selectOption('#thead select.window-picker', '7d'),
        (page) => page.click(header('Repo')),
        edges,
      ],
    },
    {
      name: 'a repository listed twice, as only a hand-edited snapshot has it',
      steps: () => {
        const twice = clone(edges);
        twice.repos.push({ ...clone(byName(edges, 'alpha')), error: 'again' });
        return [edges, twice, reworked(twice)];
      },
    },
    { name: 'the Fix first view', storage: { view: '"urgent"' }, steps: () => [edges, reworked(edges), edges] },
  ];

  for (const c of cases) {
    it(`shows what a fresh page shows: ${c.name}`, async () => {
      const [first, ...rest] = c.steps();
      let last = first;
      let storage;
      let got;
      await withPage(env, { snapshot: first, storage: c.storage }, async (d) => {
        for (const step of rest) {
          if (typeof step === 'function') await step(d.page);
          else await d.emit('mirel:snapshot', (last = step));
        }
        assert.deepEqual(d.pageErrors, []);
        got = await d.page.evaluate(shape);
        storage = await d.storage();
      });
      assert.equal(got, await freshShape(storage, last));
    });
  }

  it('a snapshot whose rows cannot be drawn does not spoil the next render', async () => {
    // A hand-edited snapshot can hold a value of the wrong kind that throws while a row is
    // drawn. Had the rows before it been changed already, the next render, comparing with
    // what it believes is shown, would leave them showing the broken snapshot's values.
    const broken = reworked(edges);
    byName(broken, 'gamma').stats.since_build = { commits: 2, basis: 'exact', from_sha: 12345 };
    let got;
    let storage;
    await withPage(env, { snapshot: edges }, async (d) => {
      await assert.rejects(d.emit('mirel:snapshot', broken), /slice is not a function/);
      await d.emit('mirel:snapshot', edges);
      got = await d.page.evaluate(shape);
      storage = await d.storage();
    });
    assert.equal(got, await freshShape(storage, edges));
  });

  const touches = [
    { name: 'the same data again', change: () => {}, want: [] },
    { name: 'one count', change: (s) => { byName(s, 'alpha').stats.open_issues = 13; }, want: ['alpha:4', 'foot:4'] },
    { name: 'a newer fetch time', change: (s) => { byName(s, 'alpha').fetched_at = ago(5 * MIN); }, want: ['alpha:0'] },
    { name: 'an icon', change: (s) => { byName(s, 'beta').icon = iconDataUrl(90); }, want: ['beta:0'] },
    { name: 'an error gone', change: (s) => { byName(s, 'gamma').error = null; }, want: ['#banner', 'gamma:0', 'gamma:row'] },
    { name: 'a new place in the order', change: (s) => { byName(s, 'delta').stats.urgency = 400; }, want: ['delta:1', 'foot:1', 'tbody'] },
  ];
  for (const t of touches) {
    it(`touches only what changed: ${t.name}`, async () => {
      await withPage(env, { snapshot: edges }, async (d) => {
        const { page } = d;
        const snap = clone(edges);
        t.change(snap);
        const changes = await watch(page);
        await d.emit('mirel:snapshot', snap);
        assert.deepEqual(await changes(), t.want);
      });
    });
  }

  it('moves rows with their own values and actions after a re-sort', async () => {
    const snap = clone(edges);
    byName(snap, 'delta').stats.urgency = 400;
    byName(snap, 'alpha').stats.urgency = 1;
    await withPage(env, { snapshot: edges }, async (d) => {
      const { page } = d;
      await d.emit('mirel:snapshot', snap);
      const names = await page.$$eval('#tbody .repo .link', (ls) => ls.map((l) => l.textContent));
      assert.deepEqual(names, ['delta', 'beta', 'alpha', 'gamma', 'epsilon', 'zeta']);
      assert.deepEqual((await bodyRows(page)).map((r) => [r[1], r[4]]), [['400', '1'], ['30', '4'], ['1', '12'], ['0', '2'], ['', ''], ['—', '—']]);

      for (const [i, name] of names.slice(0, 4).entries()) {
        await d.clearCalls();
        await page.locator('#tbody tr').nth(i).locator('td').nth(3).locator('.link').click();
        await page.locator('#tbody tr').nth(i).locator('.repo .link').click();
        assert.deepEqual((await d.commands('open_url')).map((c) => c[1].url),
          [`https://github.com/o/${name}/pulls`, `https://github.com/o/${name}`], name);
      }
      for (const [i, name] of [[0, 'delta'], [2, 'alpha'], [5, 'zeta']]) {
        await page.locator('#tbody tr').nth(i).locator('td').nth(7).click();
        assert.equal(await page.$eval('#urgent-repo', (s) => s.value), `o/${name}`);
        await page.keyboard.press('Control+1');
      }
    });
  });

  it('sends a link\'s new address after its data changed', async () => {
    const snap = clone(edges);
    byName(snap, 'alpha').stats.latest_build = 'v1.3.0';
    byName(snap, 'alpha').stats.urgent[0].url = 'https://github.com/o/alpha/issues/11';
    await withPage(env, { snapshot: edges }, async (d) => {
      await d.emit('mirel:snapshot', snap);
      await d.page.locator('#tbody tr').first().locator('td').nth(14).locator('.link').click();
      await d.page.click('[data-view=urgent]');
      await d.page.locator('#urgent-list li').first().click();
      assert.deepEqual((await d.commands('open_url')).map((c) => c[1].url), [
        'https://github.com/o/alpha/releases/tag/v1.3.0',
        'https://github.com/o/alpha/issues/11',
      ]);
    });
  });

  it('removes a repository\'s row when it goes, and shows it whole when it returns', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      const { page } = d;
      const rows = await bodyRows(page);
      const without = clone(edges);
      without.repos = without.repos.filter((e) => e.repo !== 'o/beta');
      await d.emit('mirel:snapshot', without);
      assert.deepEqual(await bodyRows(page), rows.filter((r) => r[0] !== 'Bbeta'));
      assert.equal(await page.$eval('#tfoot td', (td) => td.textContent), '5 repos');
      await d.emit('mirel:snapshot', clone(edges));
      assert.deepEqual(await bodyRows(page), rows);
    });
  });

  it('keeps an icon element until its picture changes', async () => {
    const unrelated = clone(edges);
    Object.assign(byName(unrelated, 'alpha'), { fetched_at: ago(5 * MIN), error: 'HTTP 502' });
    byName(unrelated, 'alpha').stats.open_prs = 9;
    byName(unrelated, 'alpha').stats.urgent[0].score = 95;
    const newIcon = clone(unrelated);
    byName(newIcon, 'alpha').icon = iconDataUrl(45);

    for (const [view, icon] of [['repos', '#tbody img.app-icon'], ['urgent', '#urgent-list img.app-icon']]) {
      await withPage(env, { snapshot: edges, storage: { view: JSON.stringify(view) } }, async (d) => {
        const mark = () => d.page.$eval(icon, (img) => { img.mark = 'kept'; });
        const seen = () => d.page.$eval(icon, (img) => [img.mark ?? 'new', img.src]);
        await mark();
        await d.emit('mirel:snapshot', unrelated);
        assert.deepEqual(await seen(), ['kept', byName(edges, 'alpha').icon], view);
        await d.emit('mirel:snapshot', newIcon);
        assert.deepEqual(await seen(), ['new', byName(newIcon, 'alpha').icon], view);
      });
    }
  });

  it('keeps both pickers, their options and their choices through renders', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      const { page } = d;
      const picker = '#thead select.window-picker';
      await page.$eval(picker, (s) => { s.mark = 'kept'; });
      await page.click('#thead tr.cols th:text-is("Repo")');
      await page.selectOption(picker, '12h');
      await d.emit('mirel:snapshot', reworked(edges));
      await page.keyboard.press('Control+2');
      await page.keyboard.press('Control+1');
      assert.deepEqual(await page.$eval(picker, (s) => [s.mark, s.value]), ['kept', '12h']);
      assert.equal(await page.locator('select.window-picker').count(), 1);

      await page.click('[data-view=urgent]');
      await page.selectOption('#urgent-repo', 'o/beta');
      await page.focus('#urgent-repo');
      await page.$$eval('#urgent-repo option', (os) => os.forEach((o) => { o.mark = o.value; }));
      const more = reworked(edges);
      more.repos.push({ ...clone(byName(edges, 'gamma')), repo: 'o/eta' });
      await d.emit('mirel:snapshot', more);
      await page.clock.runFor(15_000);
      assert.deepEqual(await page.$eval('#urgent-repo', (s) => [
        [...s.options].map((o) => o.mark ?? 'new'), s.value, document.activeElement === s,
      ]), [['', 'o/alpha', 'o/beta', 'o/gamma', 'o/delta', 'o/epsilon', 'o/zeta', 'new'], 'o/beta', true]);
    });
  });

  it('moves ages, staleness and old pull requests on with the clock alone', async () => {
    const snap = clone(edges);
    byName(snap, 'alpha').stats.latest_build_at = ago(50_000);
    const cellOf = (page, name, i) => page.evaluate(([n, k]) => {
      const row = [...document.querySelectorAll('#tbody tr')].find((tr) => tr.querySelector('.repo .link').textContent === n);
      const node = row.cells[k].firstElementChild;
      return [row.className, node.textContent, node.className, node.title];
    }, [name, i]);
    await withPage(env, { snapshot: snap, storage: { window: '"release"' } }, async ({ page }) => {
      assert.deepEqual(await cellOf(page, 'alpha', 15), ['', '50s', '', 'Dec 14, 2026, 11:59 AM']);
      assert.deepEqual(await cellOf(page, 'beta', 5), ['error', '14d', '', 'Nov 30, 2026, 12:00 PM']);
      await page.clock.runFor(15_000);
      assert.deepEqual(await cellOf(page, 'alpha', 15), ['', '1m', '', 'Dec 14, 2026, 11:59 AM']);
      assert.deepEqual(await cellOf(page, 'alpha', 9), ['', '0', 'zero', 'Since v1.2.0-rc.1, published Dec 14, 2026, 11:59 AM (1m ago)']);
      assert.deepEqual(await cellOf(page, 'beta', 5), ['error', '14d', 'old', 'Nov 30, 2026, 12:00 PM']);
      await page.clock.runFor(14 * MIN);
      assert.deepEqual((await cellOf(page, 'alpha', 15))[0], 'stale');
    });
  });
});

describe('hidden window', () => {
  it('draws nothing while hidden, and the newest snapshot at once when shown', async () => {
    const later = reworked(edges);
    later.repos.reverse();
    await withPage(env, { snapshot: edges }, async (d) => {
      const { page } = d;
      await hideable(page);
      await setVisibility(page, 'hidden');
      const changes = await watch(page);
      await d.emit('mirel:snapshot', reworked(edges));
      await d.emit('mirel:snapshot', later);
      await page.clock.runFor(30_000);
      assert.deepEqual(await changes(), []);
      assert.equal(await page.$eval('#fresh-pill', (p) => p.textContent), 'STALE');
      assert.equal(await page.evaluate(async () => (await import('./app.js')).state.snap.refreshing), true);

      await setVisibility(page, 'visible');
      assert.equal(await page.$eval('#fresh-pill', (p) => p.textContent), 'REFRESHING');
      assert.equal(await page.evaluate(shape), await freshShape({}, later, NOW + 30_000));
    });
  });

  it('skips the clock\'s renders while hidden and catches up when shown', async () => {
    const snap = { ...clone(edges), stale_after_secs: 20 };
    for (const e of snap.repos) e.fetched_at = ago(0);
    await withPage(env, { snapshot: snap }, async (d) => {
      const { page } = d;
      await hideable(page);
      await setVisibility(page, 'hidden');
      const changes = await watch(page);
      await page.clock.runFor(45_000);
      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
      assert.deepEqual(await changes(), []);
      assert.deepEqual(await page.$$eval('#tbody tr', (rs) => rs.map((r) => r.className)), ['', 'error', '', 'error', '', '']);
      await setVisibility(page, 'visible');
      assert.deepEqual(await page.$$eval('#tbody tr', (rs) => rs.map((r) => r.className)),
        ['stale', 'stale error', 'stale', 'stale error', 'stale', 'stale']);
    });
  });
});

import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { bodyRows, clone, fixture, suite, withPage } from './support/harness.mjs';
import { before as ago } from './support/scenes.mjs';

const env = suite({ before, after });
let edges;
let empty;
before(async () => {
  edges = await fixture('snapshot-edges.json');
  empty = await fixture('snapshot-empty.json');
});

const MIN = 60_000;
const names = (page) => page.$$eval('#tbody .repo .link', (links) => links.map((a) => a.textContent));
const colIndex = (label) => ({ Repo: 0, Urgency: 1, Critical: 2, PRs: 3, Issues: 4, 'Oldest PR': 5, Commits: 9, Merged: 11, Build: 14, Unreleased: 16, 'Total DLs': 18 })[label];

// Class, text and tooltip of the element a cell holds (its first child element, else the cell).
function cellInfo(page, repo, label) {
  return page.evaluate(([r, i]) => {
    const row = [...document.querySelectorAll('#tbody tr')].find((tr) => tr.querySelector('.repo .link').textContent === r);
    const td = row.cells[i];
    const node = td.firstElementChild ?? td;
    return { text: td.textContent, cls: node.className, title: node.getAttribute('title'), tag: node.tagName };
  }, [repo, colIndex(label)]);
}

describe('repository table', () => {
  it('sorts by urgency by default and shows each special cell', async () => {
    await withPage(env, { snapshot: edges }, async ({ page }) => {
      assert.deepEqual(await names(page), ['alpha', 'beta', 'delta', 'gamma', 'epsilon', 'zeta']);
      const rowClasses = await page.$$eval('#tbody tr', (rows) => rows.map((r) => r.className));
      assert.deepEqual(rowClasses, ['', 'error', '', 'error', '', 'stale']);

      const cases = [
        ['alpha', 'Urgency', { text: '150', cls: 'urgency' }],
        ['alpha', 'Critical', { text: '1', cls: 'crit' }],
        ['gamma', 'Critical', { text: '0', cls: 'zero' }],
        ['alpha', 'Oldest PR', { text: '15d', cls: 'old' }],
        ['beta', 'Oldest PR', { text: '14d', cls: '' }],
        ['alpha', 'Build', { text: 'v1.2.0-rc.1PRE', cls: 'link' }],
        ['alpha', 'Unreleased', { text: '0', cls: 'link zero', title: '0 commits on main since v1.2.0-rc.1 (0000000)' }],
        ['beta', 'Unreleased', {
          text: '~7', cls: '', tag: 'SPAN',
          title: 'v2.0.0’s commit shares no history with main: ~7 commits on main are newer than it',
        }],
        ['delta', 'Unreleased', {
          text: '~40', cls: 'link',
          title: 'v0.3.0’s commit isn’t on main: ~40 commits on main since the two split',
        }],
        ['gamma', 'Unreleased', { text: '—', cls: 'muted' }],
        ['delta', 'Commits', { text: '—', cls: 'muted', title: 'Not fetched yet for this window' }],
        ['alpha', 'Commits', { text: '5', cls: 'active' }],
        ['gamma', 'Commits', { text: '0', cls: 'zero' }],
        ['alpha', 'Total DLs', { text: '279,524' }],
        ['zeta', 'PRs', { text: '—', cls: 'muted' }],
        ['epsilon', 'PRs', { text: '' }],
      ];
      for (const [repo, label, want] of cases) {
        const got = await cellInfo(page, repo, label);
        for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${repo} ${label} ${k}`);
      }
      const urgencyStyle = await page.$eval('#tbody tr:first-child .urgency', (e) => e.getAttribute('style'));
      assert.match(urgencyStyle, /rgb\(var\(--hot-rgb\) \/ 0\.19\)/);
      const pre = await page.$eval('#tbody tr:first-child .pre', (e) => e.textContent);
      assert.equal(pre, 'PRE');

      const rows = await bodyRows(page);
      const epsilon = rows.find((r) => r[0] === 'epsilon');
      assert.ok(epsilon, 'inaccessible row');
      assert.deepEqual(epsilon.slice(1), Array(18).fill(''));
      const zeta = rows.find((r) => r[0] === 'zeta');
      assert.ok(zeta.slice(1).every((t) => t === '—'));
    });
  });

  it('shows status, icon and tooltip in the name cell', async () => {
    await withPage(env, { snapshot: edges }, async ({ page }) => {
      const info = await page.$$eval('#tbody .repo', (spans) => spans.map((s) => {
        const icon = s.querySelector('.app-icon');
        return [s.textContent, s.title, icon.tagName, icon.className, icon.getAttribute('aria-hidden')];
      }));
      assert.deepEqual(info, [
        ['alpha', 'Fetched Dec 14, 2026, 11:59 AM', 'IMG', 'app-icon', null],
        ['beta', 'Last attempt failed: HTTP 502', 'SPAN', 'app-icon none', 'true'],
        ['Ddelta', 'Fetched Dec 14, 2026, 11:56 AM', 'SPAN', 'app-icon none', 'true'],
        ['Ggamma', 'Last attempt failed: timed out', 'SPAN', 'app-icon none', 'true'],
        ['epsilon', 'Not accessible (private, or not found)', 'SPAN', 'app-icon pending', 'true'],
        ['zeta', 'Not fetched yet', 'SPAN', 'app-icon pending', 'true'],
      ].map((r) => (r[0] === 'beta' ? ['Bbeta', ...r.slice(1)] : r)));
      assert.equal(await page.$eval('#tbody img.app-icon', (i) => i.alt), '');
    });
  });

  it('shows an unreadable time as no time instead of stopping the render', async () => {
    // Only a hand-edited dev snapshot can hold one; the rest of the table must still show.
    const snap = clone(edges);
    snap.repos[0].fetched_at = 'yesterday';
    snap.repos[0].stats.last_commit_at = 'not a time';
    await withPage(env, { snapshot: snap }, async ({ page, pageErrors }) => {
      assert.deepEqual(pageErrors.map(String), []);
      assert.equal((await names(page)).length, 6);
    });
  });

  it('totals the number columns in the foot', async () => {
    await withPage(env, { snapshot: edges }, async ({ page }) => {
      const foot = await page.$$eval('#tfoot td', (tds) => tds.map((td) => td.textContent));
      assert.deepEqual(foot, [
        '6 repos', '190', '2', '6', '19', '', '', '', '', '13', '2', '3', '0', '2', '', '', '47', '13,295', '336,771',
      ]);
      const starts = await page.$$eval('#tfoot td', (tds) => tds.map((td, i) => (td.classList.contains('group-start') ? i : -1)).filter((i) => i >= 0));
      assert.deepEqual(starts, [1, 3, 6, 9, 14]);
    });
  });

  it('opens GitHub pages from links without switching to the row\'s issues', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      const { page } = d;
      const clicks = [
        ['alpha', 'Repo', '.link', 'https://github.com/o/alpha'],
        ['alpha', 'PRs', '.link', 'https://github.com/o/alpha/pulls'],
        ['alpha', 'Issues', '.link', 'https://github.com/o/alpha/issues'],
        ['alpha', 'Build', '.link', 'https://github.com/o/alpha/releases/tag/v1.2.0-rc.1'],
        ['alpha', 'Unreleased', '.link', 'https://github.com/o/alpha/compare/v1.2.0-rc.1...HEAD'],
        ['delta', 'Unreleased', '.link', 'https://github.com/o/delta/compare/v0.3.0...HEAD'],
      ];
      for (const [repo, label, sel, url] of clicks) {
        await d.clearCalls();
        await page.locator('#tbody tr', { hasText: repo }).first().locator('td').nth(colIndex(label)).locator(sel).click();
        assert.deepEqual(await d.calls(), [['open_url', { url }]], `${repo} ${label}`);
      }
      assert.equal(await page.isHidden('#urgent-view'), true);
      assert.equal((await d.storage()).view, undefined);
    });
  });

  it('encodes release tags in addresses', async () => {
    const snap = clone(edges);
    snap.repos[0].stats.latest_build = 'release/2024 #1';
    snap.repos[0].stats.since_build = { commits: 3, basis: 'exact', from_sha: null };
    await withPage(env, { snapshot: snap }, async (d) => {
      await d.page.locator('#tbody tr').first().locator('td').nth(colIndex('Build')).locator('.link').click();
      await d.page.locator('#tbody tr').first().locator('td').nth(colIndex('Unreleased')).locator('.link').click();
      assert.deepEqual((await d.commands('open_url')).map((c) => c[1].url), [
        'https://github.com/o/alpha/releases/tag/release%2F2024%20%231',
        'https://github.com/o/alpha/compare/release%2F2024%20%231...HEAD',
      ]);
    });
  });

  it('writes a refused address to the console as a warning and carries on', async () => {
    await withPage(env, { snapshot: edges, failures: { open_url: 'refusing to open x' } }, async (d) => {
      await d.page.locator('#tbody .repo .link').first().click();
      await d.page.waitForFunction(() => true);
      assert.ok(d.consoleLines.some((l) => l.type === 'warning' && l.text.includes('refusing to open x')));
      assert.deepEqual(d.pageErrors, []);
      assert.equal((await d.commands('log')).length, 0);
    });
  });
});

describe('sorting', () => {
  const header = (page, label) => page.locator('#thead tr.cols th', { hasText: new RegExp(`^${label}$`) });

  it('flips on a second click, starts each column in its own direction and is saved', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      const { page } = d;
      const steps = [
        ['Repo', { key: 'name', dir: 'asc' }, ['alpha', 'beta', 'delta', 'epsilon', 'gamma', 'zeta'], 'sorted asc'],
        ['Repo', { key: 'name', dir: 'desc' }, ['zeta', 'gamma', 'epsilon', 'delta', 'beta', 'alpha'], 'sorted'],
        ['Oldest PR', { key: 'oldest_open_pr_at', dir: 'asc' }, ['alpha', 'beta', 'delta', 'epsilon', 'gamma', 'zeta'], 'sorted asc'],
        ['Total DLs', { key: 'downloads_total', dir: 'desc' }, ['alpha', 'beta', 'delta', 'gamma', 'epsilon', 'zeta'], 'sorted'],
      ];
      for (const [label, saved, order, cls] of steps) {
        await header(page, label).click();
        assert.deepEqual(await names(page), order, label);
        assert.deepEqual(JSON.parse((await d.storage()).sort), saved);
        assert.equal(await header(page, label).getAttribute('class'), cls);
        assert.equal(await page.locator('#thead th.sorted').count(), 1);
      }
      await page.reload();
      await page.waitForSelector('#tbody tr');
      assert.equal(await header(page, 'Total DLs').getAttribute('class'), 'sorted');
      assert.deepEqual(await names(page), ['alpha', 'beta', 'delta', 'gamma', 'epsilon', 'zeta']);
    });
  });

  it('treats a saved sort on an unknown column as urgency, with no header marked', async () => {
    const storage = { sort: JSON.stringify({ key: 'stars', dir: 'asc' }) };
    await withPage(env, { snapshot: edges, storage }, async (d) => {
      assert.deepEqual(await names(d.page), ['gamma', 'delta', 'beta', 'alpha', 'epsilon', 'zeta']);
      assert.equal(await d.page.locator('#thead th.sorted').count(), 0);
      await header(d.page, 'Critical').click();
      assert.deepEqual(JSON.parse((await d.storage()).sort), { key: 'critical_issues', dir: 'desc' });
    });
  });

  it('gives every header a tooltip', async () => {
    await withPage(env, { snapshot: edges }, async ({ page }) => {
      const titles = await page.$$eval('#thead tr.cols th', (ths) => ths.map((th) => th.title));
      assert.equal(titles[0], 'Sort by Repo');
      assert.equal(titles[9], 'Commits to main in the last 4 hours');
      assert.ok(titles.every((t) => t && !t.includes('{span}')));
    });
  });
});

describe('window picker', () => {
  const picker = '#thead select.window-picker';

  it('switches the activity columns, their titles and totals, and is saved', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      const { page } = d;
      assert.equal(await page.$eval(picker, (s) => s.value), '4h');
      const options = await page.$$eval(`${picker} option`, (os) => os.map((o) => `${o.value}=${o.textContent}`));
      assert.equal(options.join(', '), '10m=Last 10 min, 30m=Last 30 min, 1h=Last hour, 4h=Last 4 h, 12h=Last 12 h, 1d=Last day, 7d=Last week, release=Since last release, all=All time');
      assert.equal(await page.$eval(picker, (s) => s.getAttribute('aria-label')), 'Time window for recent activity');

      await page.selectOption(picker, '7d');
      assert.equal((await d.storage()).window, '"7d"');
      assert.equal((await cellInfo(page, 'alpha', 'Merged')).text, '12');
      assert.equal(await page.$eval('#tfoot td:nth-child(12)', (td) => td.textContent), '22');
      assert.equal(await page.$eval('#thead tr.cols th:nth-child(12)', (th) => th.title), 'Pull requests merged in the last week');

      await page.selectOption(picker, 'release');
      assert.deepEqual(await cellInfo(page, 'gamma', 'Commits'), { text: '—', cls: 'muted', title: 'No release yet', tag: 'SPAN' });
      assert.deepEqual(await cellInfo(page, 'alpha', 'Commits'), {
        text: '0', cls: 'zero', title: 'Since v1.2.0-rc.1, published Dec 11, 2026, 12:00 PM (3d ago)', tag: 'SPAN',
      });
    });
  });

  it('is built once, so renders keep it open, focused and on its choice', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      const { page } = d;
      await page.selectOption(picker, '1d');
      await page.focus(picker);
      await page.$eval(picker, (s) => { s.dataset.mark = 'kept'; });
      await d.emit('mirel:snapshot', edges);
      await page.clock.runFor(15_000);
      assert.deepEqual(await page.$eval(picker, (s) => [s.dataset.mark, s.value, document.activeElement === s]), ['kept', '1d', true]);
      assert.equal(await page.locator('#thead tr').count(), 2);
    });
  });

  it('loads an unknown saved window as the 4 h window', async () => {
    await withPage(env, { snapshot: edges, storage: { window: '"2h"' } }, async ({ page }) => {
      assert.equal(await page.$eval(picker, (s) => s.value), '4h');
      assert.equal((await cellInfo(page, 'alpha', 'Commits')).text, '5');
    });
  });
});

describe('status area', () => {
  const status = (page) => page.evaluate(() => {
    const t = (id) => document.getElementById(id);
    return {
      pill: `${t('fresh-pill').className}|${t('fresh-pill').textContent}`,
      age: t('refreshed').textContent,
      banner: t('banner').hidden ? null : t('banner').textContent,
      next: t('next').textContent,
      budget: t('budget').textContent,
      spinning: t('refresh').classList.contains('spinning'),
      urgent: `${t('urgent-count').textContent}|${t('urgent-count').title}`,
      repos: t('repo-count').textContent,
    };
  });

  const fetched = (snap, times) => {
    const s = clone(snap);
    s.repos = s.repos.slice(0, times.length);
    times.forEach((t, i) => { s.repos[i].fetched_at = t; s.repos[i].error = null; });
    s.error = null;
    return s;
  };

  const cases = [
    {
      name: 'one entry never fetched, a full refresh on record',
      snap: () => edges,
      want: {
        pill: 'pill stale|STALE',
        age: 'Partial data · last full refresh 11:40 AM',
        banner: 'GitHub API budget low; polling less often — 2 repos failed last poll: beta (HTTP 502); gamma (timed out)',
        next: 'Next poll 12:03 PM · every 5 min',
        budget: 'GitHub budget 4,999',
        spinning: false,
        urgent: '2|2 critical open issues',
        repos: '6',
      },
    },
    {
      name: 'one entry never fetched, no full refresh',
      snap: () => ({ ...clone(edges), last_full_refresh_at: null }),
      want: { age: 'No data yet' },
    },
    {
      name: 'a full refresh exactly 60 s from the oldest data adds nothing',
      snap: () => ({ ...fetched(edges, [ago(2 * MIN), ago(3 * MIN)]), last_full_refresh_at: ago(4 * MIN) }),
      want: { pill: 'pill fresh|FRESH', age: 'Data as of 11:57 AM (3m ago)', banner: null },
    },
    {
      name: 'a full refresh 61 s from the oldest data is added',
      snap: () => ({ ...fetched(edges, [ago(2 * MIN), ago(3 * MIN)]), last_full_refresh_at: ago(4 * MIN + 1000) }),
      want: { age: 'Data as of 11:57 AM (3m ago) · last full refresh 11:55 AM' },
    },
    {
      name: 'data younger than ten seconds',
      snap: () => fetched(edges, [ago(5000)]),
      want: { age: 'Data as of 11:59 AM (now ago) · last full refresh 11:40 AM' },
    },
    {
      name: 'one failing repository and no round error',
      snap: () => { const s = fetched(edges, [ago(MIN), ago(MIN)]); s.repos[1].error = 'HTTP 502'; return s; },
      want: { banner: '1 repo failed last poll: beta (HTTP 502)' },
    },
    {
      name: 'a round running',
      snap: () => ({ ...clone(edges), refreshing: true, rate_limit_remaining: null }),
      want: { pill: 'pill refreshing|REFRESHING', next: 'Polling GitHub…', budget: '', spinning: true },
    },
    {
      name: 'no repositories and no schedule',
      snap: () => empty,
      want: { pill: 'pill stale|STALE', age: 'No data yet', banner: null, next: '', urgent: '|0 critical open issues', repos: '0' },
    },
  ];

  for (const c of cases) {
    it(c.name, async () => {
      await withPage(env, { snapshot: c.snap() }, async ({ page }) => {
        const got = await status(page);
        for (const [k, v] of Object.entries(c.want)) assert.equal(got[k], v, k);
      });
    });
  }

  it('explains the data age in a three-line tooltip', async () => {
    await withPage(env, { snapshot: fetched(edges, [ago(2 * MIN)]) }, async ({ page }) => {
      assert.equal(await page.$eval('#refreshed', (e) => e.title),
        'Oldest data on screen: Dec 14, 2026, 11:58 AM\nLast full refresh: Dec 14, 2026, 11:40 AM\nStale after 15 min without new data');
    });
  });

  it('re-renders every 15 seconds as the clock moves on', async () => {
    const snap = { ...fetched(edges, [ago(0), ago(0)]), stale_after_secs: 20 };
    await withPage(env, { snapshot: snap }, async ({ page }) => {
      assert.equal((await status(page)).age, 'Data as of 12:00 PM (now ago) · last full refresh 11:40 AM');
      await page.clock.runFor(15_000);
      const later = await status(page);
      assert.equal(later.age, 'Data as of 12:00 PM (15s ago) · last full refresh 11:40 AM');
      assert.equal(later.pill, 'pill fresh|FRESH');
      await page.clock.runFor(15_000);
      assert.equal((await status(page)).pill, 'pill stale|STALE');
      assert.deepEqual(await page.$$eval('#tbody tr', (rs) => rs.map((r) => r.className)), ['stale', 'stale']);
    });
  });

  it('shows a new snapshot from the native side at once', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      await d.emit('mirel:snapshot', { ...clone(edges), refreshing: true });
      assert.equal((await status(d.page)).pill, 'pill refreshing|REFRESHING');
      await d.emit('mirel:snapshot', empty);
      assert.equal((await status(d.page)).repos, '0');
    });
  });
});

describe('empty states', () => {
  it('says how to add repositories when none are configured', async () => {
    await withPage(env, { snapshot: empty }, async ({ page }) => {
      const rows = await page.$$eval('#tbody td', (tds) => tds.map((td) => [td.className, td.colSpan, td.textContent]));
      assert.deepEqual(rows, [['empty', 19, 'No repositories configured — Edit config.']]);
      assert.equal(await page.$eval('#tfoot td', (td) => td.textContent), '0 repos');
      await page.click('[data-view=urgent]');
      assert.deepEqual(await page.$$eval('#urgent-list li', (lis) => lis.map((li) => `${li.className}|${li.textContent}`)),
        ['empty|Waiting for the first poll…']);
    });
  });

  it('keeps the static page until a snapshot arrives, and still shows the window', async () => {
    await withPage(env, { failures: { get_snapshot: 'no snapshot' } }, async (d) => {
      const { page } = d;
      assert.deepEqual((await d.calls()).map((c) => c[0]), ['get_meta', 'get_snapshot', 'window_ready']);
      assert.ok(d.consoleLines.some((l) => l.type === 'error' && l.text.includes('no snapshot')));
      const before = await page.evaluate(() => ({
        head: document.getElementById('thead').children.length,
        pill: document.getElementById('fresh-pill').textContent,
        selected: document.querySelectorAll('[aria-selected]').length,
        urgentHidden: document.getElementById('urgent-view').hidden,
      }));
      assert.deepEqual(before, { head: 0, pill: '', selected: 0, urgentHidden: true });
      await page.clock.runFor(15_000);
      assert.equal(await page.$eval('#thead', (t) => t.children.length), 0);
      await d.emit('mirel:snapshot', edges);
      assert.equal(await page.locator('#tbody tr').count(), 6);
    });
  });
});

describe('look', () => {
  const colours = (page) => page.evaluate(() => {
    const app = getComputedStyle(document.getElementById('app'));
    return { bg: app.backgroundColor, fg: getComputedStyle(document.body).color, radius: app.borderRadius };
  });

  it('draws the translucent window in the light or dark colours with the meta opacity', async () => {
    await withPage(env, { snapshot: edges, colorScheme: 'light' }, async ({ page }) => {
      assert.deepEqual(await colours(page), { bg: 'rgba(246, 248, 251, 0.9)', fg: 'rgb(26, 34, 51)', radius: '12px' });
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).backgroundColor), 'rgba(0, 0, 0, 0)');
    });
    await withPage(env, { snapshot: edges, colorScheme: 'dark' }, async ({ page }) => {
      assert.deepEqual(await colours(page), { bg: 'rgba(11, 18, 32, 0.9)', fg: 'rgb(219, 228, 243)', radius: '12px' });
      const stalePill = await page.$eval('#fresh-pill', (p) => getComputedStyle(p).backgroundColor);
      assert.equal(stalePill, 'rgb(255, 143, 143)');
    });
  });

  it('pulses the refreshing dot unless reduced motion is asked for', async () => {
    const snap = { ...clone(edges), refreshing: true };
    const animation = (page) => page.$eval('#fresh-pill', (p) => getComputedStyle(p, '::before').animationName);
    await withPage(env, { snapshot: snap }, async ({ page }) => assert.equal(await animation(page), 'pulse'));
    await withPage(env, { snapshot: snap, reducedMotion: 'reduce' }, async ({ page }) => assert.equal(await animation(page), 'none'));
  });

  it('keeps header rows, first column and foot in place while the table scrolls', async () => {
    await withPage(env, { snapshot: await fixture('snapshot-realistic.json'), viewport: { width: 700, height: 300 } }, async ({ page }) => {
      const before = await page.evaluate(() => {
        const r = (sel) => document.querySelector(sel).getBoundingClientRect();
        return { group: r('#thead tr.groups th').top, cols: r('#thead tr.cols th').top, first: r('#tbody tr td').left, foot: r('#tfoot td').top };
      });
      await page.$eval('#repos-view', (v) => v.scrollTo(400, 200));
      const afterScroll = await page.evaluate(() => {
        const r = (sel) => document.querySelector(sel).getBoundingClientRect();
        return { group: r('#thead tr.groups th').top, cols: r('#thead tr.cols th').top, first: r('#tbody tr td').left, foot: r('#tfoot td').top };
      });
      assert.deepEqual(afterScroll, before);
      assert.equal(before.cols - before.group, 21);
    });
  });
});


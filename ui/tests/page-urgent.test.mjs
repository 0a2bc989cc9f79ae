import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { clone, fixture, suite, withPage } from './support/harness.mjs';

const env = suite({ before, after });
let edges;
before(async () => {
  edges = await fixture('snapshot-edges.json');
});

const items = (page) => page.$$eval('#urgent-list li', (lis) => lis.map((li) => {
  const q = (sel) => li.querySelector(sel);
  if (li.classList.contains('empty')) return `empty|${li.textContent}`;
  return {
    cls: li.className,
    url: li.title,
    score: q('.score').textContent,
    scoreStyle: q('.score').getAttribute('style'),
    repo: q('.u-repo').textContent,
    icon: q('.u-repo .app-icon')?.className ?? null,
    head: q('.u-title div').textContent,
    chips: [...li.querySelectorAll('.chip')].map((c) => (c.classList.contains('sev') ? `!${c.textContent}` : c.textContent)),
    age: `${q('.u-age').textContent}|${q('.u-age').title}`,
  };
}));
const numbers = async (page) => (await items(page)).map((i) => (typeof i === 'string' ? i : i.head.split(' ')[0]));

describe('fix first view', () => {
  it('merges every repository\'s issues, best first, with reasons and labels as chips', async () => {
    await withPage(env, { snapshot: edges }, async ({ page }) => {
      await page.click('[data-view=urgent]');
      const got = await items(page);
      assert.deepEqual(got.map((i) => i.head), [
        '#1Crash when opening <b>settings</b>',
        '#3Hangs on exit',
        '#2Export is broken for long names',
      ]);
      assert.deepEqual(got[0], {
        cls: 'urgent-item critical',
        url: 'https://github.com/o/alpha/issues/1',
        score: '90',
        scoreStyle: 'background: rgb(var(--hot-rgb) / 0.50)',
        repo: 'alpha',
        icon: 'app-icon',
        head: '#1Crash when opening <b>settings</b>',
        // The reason "bug label" stands for the label "bug"; "ui" has no reason of its own.
        chips: ['!crash', 'bug label', 'user report', '2 👍', '4 💬', 'new', 'ui'],
        age: '2h|Opened Dec 14, 2026, 10:00 AM',
      });
      // A label differing from the reason's text in letter case keeps its chip.
      assert.deepEqual(got[2].chips, ['broken', 'bug label', '1 💬', 'Bug']);
      assert.equal(got[2].cls, 'urgent-item');
      assert.equal(got[1].scoreStyle, 'background: rgb(var(--hot-rgb) / 0.44)');
      assert.equal(got[1].repo, 'Bbeta');
      assert.equal(await page.$$eval('#urgent-list b', (b) => b.length), 0, 'titles are text, never markup');
    });
  });

  it('opens an issue on click', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      await d.page.click('[data-view=urgent]');
      await d.page.locator('#urgent-list li').nth(1).click();
      assert.deepEqual(await d.commands('open_url'), [['open_url', { url: 'https://github.com/o/beta/issues/3' }]]);
    });
  });

  it('filters by repository and by critical issues, saving only the critical choice', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      const { page } = d;
      await page.click('[data-view=urgent]');
      const options = await page.$$eval('#urgent-repo option', (os) => os.map((o) => `${o.value}=${o.textContent}`));
      assert.deepEqual(options, ['=All repositories', 'o/alpha=alpha', 'o/beta=beta', 'o/gamma=gamma', 'o/delta=delta', 'o/epsilon=epsilon', 'o/zeta=zeta']);

      await page.selectOption('#urgent-repo', 'o/alpha');
      assert.deepEqual(await numbers(page), ['#1Crash', '#2Export']);
      await page.check('#critical-only');
      assert.deepEqual(await numbers(page), ['#1Crash']);
      assert.equal((await d.storage()).criticalOnly, 'true');
      await page.selectOption('#urgent-repo', 'o/gamma');
      assert.deepEqual(await numbers(page), ['empty|Nothing urgent. 🎉']);

      // A new snapshot keeps both filters.
      await d.emit('mirel:snapshot', clone(edges));
      assert.equal(await page.$eval('#urgent-repo', (s) => s.value), 'o/gamma');
      assert.equal(await page.isChecked('#critical-only'), true);
      await page.selectOption('#urgent-repo', '');
      assert.deepEqual(await numbers(page), ['#1Crash', '#3Hangs']);
      const saved = await d.storage();
      assert.equal(saved.criticalOnly, 'true');
      assert.equal(Object.values(saved).some((v) => v.includes('o/')), false, 'the repository filter is never saved');
    });
  });

  it('opens a row\'s issues on a row click; the tab clears that filter, the keyboard keeps it', async () => {
    await withPage(env, { snapshot: edges }, async (d) => {
      const { page } = d;
      await page.locator('#tbody tr', { hasText: 'beta' }).locator('td').nth(7).click();
      assert.equal(await page.isVisible('#urgent-view'), true);
      assert.equal(await page.isHidden('#repos-view'), true);
      assert.equal((await d.storage()).view, '"urgent"');
      assert.deepEqual(await numbers(page), ['#3Hangs']);

      await page.click('[data-view=urgent]'); // already shown: the filter stays
      assert.deepEqual(await numbers(page), ['#3Hangs']);
      await page.keyboard.press('Control+1');
      await page.keyboard.press('Control+2');
      assert.deepEqual(await numbers(page), ['#3Hangs']);
      await page.keyboard.press('Control+1');
      await page.click('[data-view=urgent]');
      assert.deepEqual(await numbers(page), ['#1Crash', '#3Hangs', '#2Export']);
      assert.deepEqual(await page.$$eval('[role=tab]', (ts) => ts.map((t) => t.getAttribute('aria-selected'))), ['false', 'true']);
    });
  });

  it('says so when nothing is urgent', async () => {
    const snap = clone(edges);
    for (const e of snap.repos) if (e.stats) e.stats.urgent = [];
    await withPage(env, { snapshot: snap }, async ({ page }) => {
      await page.click('[data-view=urgent]');
      assert.deepEqual(await numbers(page), ['empty|Nothing urgent. 🎉']);
    });
  });

  it('shows at most 60 issues', async () => {
    const snap = clone(edges);
    const template = snap.repos[0].stats.urgent[1];
    snap.repos[0].stats.urgent = Array.from({ length: 70 }, (_, i) => ({ ...template, number: 100 + i, score: 200 - i }));
    await withPage(env, { snapshot: snap }, async ({ page }) => {
      await page.click('[data-view=urgent]');
      const got = await numbers(page);
      assert.equal(got.length, 60);
      assert.equal(got[59], '#159Export');
    });
  });

  it('marks severe reasons by their words, case-sensitively', async () => {
    await withPage(env, { snapshot: edges }, async ({ page }) => {
      const reasons = ['crash, hang', 'panic', 'freeze', 'data loss', 'corruption', "won't open", 'blank', 'security',
        'Crash', 'won’t open', 'broken', 'user report', 'bug label'];
      const severe = await page.evaluate(async (rs) => {
        const { SEVERE } = await import('./app.js');
        return rs.filter((r) => SEVERE.test(r));
      }, reasons);
      assert.deepEqual(severe, reasons.slice(0, 8));
    });
  });
});

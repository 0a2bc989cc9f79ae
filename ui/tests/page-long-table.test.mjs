import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sortEntries, value } from '../model.js';
import { clone, suite, withPage } from './support/harness.mjs';
import { bigScene } from './support/scenes.mjs';

// A table longer than the limit draws only the rows around what its pane shows, with an
// empty row above and below standing in for the others at their height.
const env = suite({ before, after });
const LIMIT = 1000; // the page's LONG_TABLE_ROWS
const ROWS = 3000;
let base;
let order; // the names of the whole table, by urgency as the page sorts by default
before(() => {
  base = bigScene(ROWS, 60);
  order = sortEntries(base.repos, 'urgency', 'desc').map((entry) => value(entry, 'name'));
});

// What the table body holds: the names of the drawn rows and the heights around them.
const drawn = (page) => page.$eval('#tbody', (tbody) => {
  const rows = [...tbody.rows];
  const height = (row) => (row.hidden ? 0 : row.getBoundingClientRect().height);
  const data = rows.filter((row) => !row.classList.contains('spacer'));
  const pane = document.getElementById('repos-view');
  return {
    names: data.map((row) => row.querySelector('.repo .link').textContent),
    spacersAtTheEnds: rows[0].classList.contains('spacer') && rows.at(-1).classList.contains('spacer'),
    spacers: rows.filter((row) => row.classList.contains('spacer')).length,
    above: height(rows[0]),
    below: height(rows.at(-1)),
    rowHeight: data[0].getBoundingClientRect().height,
    top: pane.scrollTop - tbody.offsetTop,
    seen: pane.clientHeight,
  };
});

// The drawn rows are a run of the whole table's, the stand-ins as tall as the rows they
// leave out, and what the pane shows is among the drawn rows.
function assertTableAround(got, { near }) {
  assert.equal(got.spacers, 2);
  assert.ok(got.spacersAtTheEnds);
  const first = Math.round(got.above / got.rowHeight);
  assert.deepEqual(got.names, order.slice(first, first + got.names.length));
  assert.ok(Math.abs(got.above + got.below + got.names.length * got.rowHeight - ROWS * got.rowHeight) < 1,
    `the table is as tall as ${ROWS} rows`);
  assert.ok(got.above <= Math.max(0, got.top), 'the rows at the top of the pane are drawn');
  assert.ok(got.above + got.names.length * got.rowHeight >= Math.min(ROWS * got.rowHeight, got.top + got.seen),
    'the rows at the bottom of the pane are drawn');
  assert.ok(got.names.length < 400, `${got.names.length} rows drawn`);
  assert.ok(Math.abs(first - near) <= 150, `drawn from row ${first}, near ${near}`);
}

// Scrolls the pane so that row `row` is at its top, and lets the page draw.
async function scrollToRow(page, row) {
  await page.evaluate((to) => new Promise((scrolled) => {
    const pane = document.getElementById('repos-view');
    const height = document.querySelector('#tbody tr:not(.spacer)').getBoundingClientRect().height;
    pane.addEventListener('scroll', () => scrolled(), { once: true });
    pane.scrollTop = document.getElementById('tbody').offsetTop + to * height;
  }), row);
  await page.clock.runFor(50);
}

describe('a long table', () => {
  it('draws only the rows around what its pane shows, in the order of the whole table', async () => {
    await withPage(env, { snapshot: base }, async ({ page }) => {
      const got = await drawn(page);
      assertTableAround(got, { near: 0 });
      assert.equal(got.above, 0);
      assert.equal(await page.$eval('#tfoot td', (td) => td.textContent), `${ROWS} repos`);
    });
  });

  it('draws the rows that scrolling brings into view, down to the end of the table', async () => {
    await withPage(env, { snapshot: base }, async ({ page }) => {
      for (const row of [40, 1500, 2990, 700]) {
        await scrollToRow(page, row);
        assertTableAround(await drawn(page), { near: row });
      }
      await scrollToRow(page, ROWS);
      const end = await drawn(page);
      assert.equal(end.names.at(-1), order.at(-1));
      assert.equal(end.below, 0);
    });
  });

  it('brings the drawn rows up to date with each snapshot, and a drawn row still opens its issues', async () => {
    const next = clone(base);
    for (const entry of next.repos) entry.stats.open_issues += 1;
    await withPage(env, { snapshot: base }, async ({ page, emit }) => {
      await scrollToRow(page, 1500);
      const issues = () => page.$$eval('#tbody tr:not(.spacer)', (rows) => rows.map((row) => row.cells[4].textContent));
      const before = await issues();
      await emit('mirel:snapshot', next);
      assert.deepEqual(await issues(), before.map((n) => String(Number(n.replace(',', '')) + 1)));
      assertTableAround(await drawn(page), { near: 1500 });

      const name = await page.$eval('#tbody tr:nth-child(50) .repo .link', (link) => link.textContent);
      await page.click('#tbody tr:nth-child(50) td:nth-child(3)');
      const slug = base.repos.find((entry) => value(entry, 'name') === name).repo;
      assert.equal(await page.$eval('#urgent-repo', (select) => select.value), slug);
      assert.equal(await page.$eval('#urgent-view', (v) => v.hidden), false);
    });
  });

  it('takes the row height from the rows drawn, after the window changed', async () => {
    await withPage(env, { snapshot: base }, async ({ page }) => {
      await page.addStyleTag({ content: 'tbody tr:not(.spacer) td { height: 40px; }' });
      await page.evaluate(() => window.dispatchEvent(new Event('resize')));
      await page.clock.runFor(50);
      await scrollToRow(page, 2000);
      const got = await drawn(page);
      assert.ok(got.rowHeight >= 40, `rows are ${got.rowHeight} px`);
      assertTableAround(got, { near: 2000 });
    });
  });

  it('draws every row of a list as long as the limit', async () => {
    await withPage(env, { snapshot: bigScene(LIMIT, 20) }, async ({ page }) => {
      const counts = await page.$eval('#tbody', (tbody) => ({
        rows: tbody.rows.length,
        spacers: tbody.querySelectorAll('.spacer').length,
      }));
      assert.deepEqual(counts, { rows: LIMIT, spacers: 0 });
      assert.equal(await page.evaluate(async () => (await import('./app.js')).LONG_TABLE_ROWS), LIMIT);
    });
  });
});

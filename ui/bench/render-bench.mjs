// What a re-render of the dashboard costs next to building a bare table with the same cell
// texts (plain text nodes, no listeners, no icons) in the same page and styles, measured
// side by side in one headless Chromium. Snapshots arrive as "mirel:snapshot" events
// through the stub bridge, as they do from the tray program.
//
//   node ui/bench/render-bench.mjs [runs] [sizes...]      default: 15 runs at 15, 80 and 500 repos
//
// Each figure is the least of `runs` timings; a timing includes style and layout. The page is
// served cross-origin isolated, which gives performance.now() its fine resolution.
import { iconDataUrl } from '../tests/support/png.mjs';
import { bigScene, NOW } from '../tests/support/scenes.mjs';
import { iso } from '../tests/support/snapshot-json.mjs';
import { launch, openDashboard, startServer } from '../tests/support/harness.mjs';

const [runs = 15, ...sizeArgs] = process.argv.slice(2).map(Number);
const sizes = sizeArgs.length ? sizeArgs : [15, 80, 500];
const ISSUES = 60;
const GOALS = { all: 1.2, nothing: 0.1, one: 0.2 };

const TIME = /^\d{4}-\d\d-\d\dT[\d:.]+Z$/;
const KEEP = new Set(['repo', 'url', 'basis']);
const FETCH_TIMES = new Set(['fetched_at', 'last_attempt_at']);

// The same snapshot with every value the page shows changed, as after a round in which
// everything moved: counts up by one, fetch times a minute earlier (still fresh), other
// times twice as old plus an hour (so every age text differs), new tags, shas, texts and icons.
function everyValueChanged(snap) {
  const walk = (v, key) => {
    if (typeof v === 'number') return v + 1;
    if (typeof v === 'boolean') return key === 'latest_build_prerelease' ? !v : v;
    if (typeof v === 'string') {
      if (KEEP.has(key)) return v;
      if (key === 'icon') return iconDataUrl((v.length * 7 + 180) % 360);
      if (FETCH_TIMES.has(key)) return iso(Date.parse(v) - 60_000);
      if (TIME.test(v)) return iso(NOW - 2 * (NOW - Date.parse(v)) - 3_600_000);
      if (key === 'latest_build') return `${v}.1`;
      return `${v}x`;
    }
    if (Array.isArray(v)) return v.map((x) => walk(x, key));
    if (v && typeof v === 'object') return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, walk(x, k)]));
    return v;
  };
  return { ...snap, repos: snap.repos.map((e) => walk(e, '')) };
}

// The same snapshot after one more repository fetch: new counts and a new fetch time.
function oneRepoChanged(snap) {
  const repos = structuredClone(snap.repos);
  const entry = repos[Math.floor(repos.length / 2)];
  entry.fetched_at = iso(NOW);
  entry.stats.open_issues += 1;
  entry.stats.urgency += 25;
  entry.stats.recent['4h'].commits += 1;
  return { ...snap, repos };
}

// Runs in the page. Every payload is a fresh copy, as the bridge delivers parsed JSON.
async function measure({ snaps, runs: n }) {
  const layout = () => document.body.getBoundingClientRect();
  const $ = (id) => document.getElementById(id);
  const emit = (snap) => window.__emit('mirel:snapshot', snap);
  const copies = (list) => Array.from({ length: n }, (_, i) => structuredClone(list[i % list.length]));
  const timeEmits = (payloads) => payloads.map((p) => {
    const t0 = performance.now();
    emit(p);
    layout();
    return performance.now() - t0;
  });

  const { setView } = await import('./app.js');
  setView('repos');
  emit(structuredClone(snaps.base));
  layout();

  // The bare table: the texts of the rendered table, built in place of it.
  const real = document.querySelector('#repos-view table');
  const texts = (sel) => [...real.querySelectorAll(sel)].map((tr) => ({
    cls: tr.className, cells: [...tr.cells].map((c) => [c.textContent, c.colSpan]),
  }));
  const shape = { head: texts('thead tr'), body: texts('tbody tr'), foot: texts('tfoot tr') };
  const bareTable = () => {
    const table = document.createElement('table');
    for (const [tag, rows] of [['thead', shape.head], ['tbody', shape.body], ['tfoot', shape.foot]]) {
      const part = table.appendChild(document.createElement(tag));
      for (const { cls, cells } of rows) {
        const tr = part.appendChild(document.createElement('tr'));
        if (tag === 'thead') tr.className = cls; // the head rows' stickiness hangs on these
        for (const [text, span] of cells) {
          const td = tr.appendChild(document.createElement(tag === 'thead' ? 'th' : 'td'));
          if (span > 1) td.colSpan = span;
          td.append(text);
        }
      }
    }
    return table;
  };
  const view = real.parentNode;
  real.remove();
  layout();
  const bare = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    const table = bareTable();
    view.append(table);
    layout();
    bare.push(performance.now() - t0);
    table.remove();
    layout();
  }
  view.append(real);
  emit(structuredClone(snaps.base));
  layout();

  const result = { bare, rows: shape.body.length };
  result.all = timeEmits(copies([snaps.changed, snaps.base]));

  // For reference, the least any render can do when every value changed: each text of the
  // table body rewritten in place (one character more, then as it was), nothing else.
  const nodes = [];
  const walker = document.createTreeWalker($('tbody'), NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) nodes.push(walker.currentNode);
  const was = nodes.map((t) => t.data);
  result.textsOnly = Array.from({ length: 2 * Math.ceil(n / 2) }, (_, i) => {
    const t0 = performance.now();
    nodes.forEach((t, k) => { t.data = i % 2 ? was[k] : `${was[k]}1`; });
    layout();
    return performance.now() - t0;
  });

  emit(structuredClone(snaps.base));
  result.nothing = timeEmits(copies([snaps.base]));
  result.one = timeEmits(copies([snaps.one, snaps.base]));

  // The "Fix first" list, for reference: its own figures, no bare build beside it.
  setView('urgent');
  layout();
  result.urgentAll = timeEmits(copies([snaps.changed, snaps.base]));
  result.urgentNothing = timeEmits(copies([snaps.base]));
  setView('repos');
  return result;
}

const min = (xs) => Math.min(...xs);
const ms = (x) => `${x.toFixed(2).padStart(7)} ms`;

const server = await startServer({
  headers: { 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' },
});
const browser = await launch();
try {
  console.log(`least of ${runs} runs each; ratios to the bare build of the same table`);
  for (const n of sizes) {
    const base = bigScene(n, ISSUES);
    const snaps = { base, changed: everyValueChanged(base), one: oneRepoChanged(base) };
    const d = await openDashboard(browser, server, { snapshot: base, clock: false });
    try {
      const r = await d.page.evaluate(measure, { snaps, runs });
      const bare = min(r.bare);
      console.log(`${String(n).padStart(4)} repos (${r.rows} rows): bare build ${ms(bare)}`);
      for (const [key, label] of [['all', 'every value changed'], ['nothing', 'nothing changed'], ['one', 'one repo changed']]) {
        const t = min(r[key]);
        const ratio = t / bare;
        const verdict = ratio <= GOALS[key] ? 'ok' : 'OVER';
        console.log(`      ${label.padEnd(20)} ${ms(t)}  ${ratio.toFixed(3)}x  (goal <= ${GOALS[key]}x: ${verdict})`);
      }
      const floor = min(r.textsOnly);
      console.log(`      (texts rewritten in place, nothing else: ${ms(floor)}  ${(floor / bare).toFixed(3)}x)`);
      console.log(`      Fix first view: every value changed ${ms(min(r.urgentAll))}, nothing changed ${ms(min(r.urgentNothing))}`);
      if (d.pageErrors.length) console.error(d.pageErrors);
    } finally {
      await d.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
}

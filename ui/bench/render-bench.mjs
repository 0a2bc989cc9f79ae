// What a re-render of the dashboard costs next to building a bare table with the same cell
// texts (plain text nodes, no listeners, no icons) in the same page and styles, measured
// side by side in one headless Chromium. Snapshots arrive as "mirel:snapshot" events
// through the stub bridge, as they do from the tray program.
//
//   node ui/bench/render-bench.mjs [rounds] [sizes...]      default: 7 rounds at 15, 80 and 500 repos
//
// Each figure is the least of its timings over the rounds, in each of which every kind is
// timed three times in a row; a timing includes style and layout. The bare build is timed
// with the texts from before and after the change, as the renders show both. The page is
// served cross-origin isolated, which gives performance.now() its fine resolution.
import { iconDataUrl } from '../tests/support/png.mjs';
import { bigScene, NOW } from '../tests/support/scenes.mjs';
import { iso } from '../tests/support/snapshot-json.mjs';
import { launch, openDashboard, startServer } from '../tests/support/harness.mjs';

const [rounds = 7, ...sizeArgs] = process.argv.slice(2).map(Number);
const IN_ROW = 3;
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
// The figures are taken in rounds, each round timing every kind a few times in a row, so
// that a change in the machine's load over the run weighs on all of them alike.
async function measure({ snaps, rounds, inRow }) {
  const layout = () => document.body.getBoundingClientRect();
  const $ = (id) => document.getElementById(id);
  const emit = (snap) => window.__emit('mirel:snapshot', snap);
  const timed = (fn) => {
    const t0 = performance.now();
    fn();
    layout();
    return performance.now() - t0;
  };
  const timeEmit = (snap) => {
    const payload = structuredClone(snap);
    return timed(() => emit(payload));
  };

  const { setView } = await import('./app.js');
  setView('repos');
  emit(structuredClone(snaps.base));
  layout();

  // The texts of the rendered table, row by row, for the bare build.
  const real = document.querySelector('#repos-view table');
  const texts = (sel) => [...real.querySelectorAll(sel)].map((tr) => ({
    cls: tr.className, cells: [...tr.cells].map((c) => [c.textContent, c.colSpan]),
  }));
  const shapeOf = () => ({ head: texts('thead tr'), body: texts('tbody tr'), foot: texts('tfoot tr') });
  const bareTable = (shape) => {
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

  // Every change the render from the base snapshot to the changed one makes to the page,
  // noted once, to be replayed below with no work spent finding it: the least any render
  // that shows the same page can cost. Replayed nodes that were new (a changed icon, a
  // marker) are fresh copies each time, as a render makes them.
  const childrenBefore = new Map();
  for (const node of $('app').querySelectorAll('*')) childrenBefore.set(node, [...node.childNodes]);
  const records = [];
  const observer = new MutationObserver((rs) => records.push(...rs));
  observer.observe(document, {
    subtree: true, childList: true, attributes: true, characterData: true,
    attributeOldValue: true, characterDataOldValue: true,
  });
  emit(structuredClone(snaps.changed));
  records.push(...observer.takeRecords());
  observer.disconnect();
  layout();
  const changedShape = shapeOf();
  const attrs = new Map(); // element -> (name -> [before, after])
  const datas = new Map(); // text node -> [before, after]
  const parents = new Set();
  for (const r of records) {
    if (r.type === 'attributes') {
      if (!attrs.has(r.target)) attrs.set(r.target, new Map());
      const names = attrs.get(r.target);
      if (!names.has(r.attributeName)) names.set(r.attributeName, [r.oldValue, null]);
    } else if (r.type === 'characterData') {
      if (!datas.has(r.target)) datas.set(r.target, [r.oldValue, null]);
    } else {
      parents.add(r.target);
    }
  }
  const attrChanges = [...attrs].flatMap(([node, names]) =>
    [...names].map(([name, values]) => [node, name, values]));
  for (const [node, name, values] of attrChanges) values[1] = node.getAttribute(name);
  for (const [node, values] of datas) values[1] = node.data;
  const moves = [...parents].map((parent) => {
    const lists = [childrenBefore.get(parent), [...parent.childNodes]];
    return { parent, lists, kept: new Set(lists[0].filter((node) => lists[1].includes(node))) };
  });
  const replay = (k) => {
    for (const [node, name, values] of attrChanges) {
      if (values[k] === null) node.removeAttribute(name);
      else node.setAttribute(name, values[k]);
    }
    for (const [node, values] of datas) node.data = values[k];
    for (const { parent, lists, kept } of moves) {
      const want = lists[k].map((node) => (kept.has(node) ? node : node.cloneNode(true)));
      const keep = new Set(want);
      for (const child of [...parent.childNodes]) if (!keep.has(child)) child.remove();
      want.forEach((node, i) => {
        if (parent.childNodes[i] !== node) parent.insertBefore(node, parent.childNodes[i] ?? null);
      });
    }
  };
  emit(structuredClone(snaps.base));
  layout();
  const baseShape = shapeOf();

  const result = {
    rows: baseShape.body.length, bare: [], all: [], replay: [], textsOnly: [], nothing: [], one: [],
  };
  const view = real.parentNode;
  const repeat = (fn) => {
    for (let i = 0; i < inRow; i++) fn();
  };
  for (let round = 0; round < rounds; round++) {
    // The bare build: the same texts, before and after the change, built in place of the table.
    real.remove();
    layout();
    repeat(() => {
      for (const shape of [changedShape, baseShape]) {
        let table;
        result.bare.push(timed(() => view.append((table = bareTable(shape)))));
        table.remove();
        layout();
      }
    });
    view.append(real);
    layout();

    repeat(() => result.all.push(timeEmit(snaps.changed), timeEmit(snaps.base)));
    repeat(() => result.replay.push(timed(() => replay(1)), timed(() => replay(0))));
    // Each text of the table body rewritten in place (one character more, then as it was).
    const nodes = [];
    const walker = document.createTreeWalker($('tbody'), NodeFilter.SHOW_TEXT);
    while (walker.nextNode()) nodes.push(walker.currentNode);
    const was = nodes.map((t) => t.data);
    repeat(() => {
      for (const more of [true, false]) {
        const rewrite = () => nodes.forEach((t, k) => { t.data = more ? `${was[k]}1` : was[k]; });
        result.textsOnly.push(timed(rewrite));
      }
    });
    repeat(() => result.nothing.push(timeEmit(snaps.base)));
    repeat(() => result.one.push(timeEmit(snaps.one), timeEmit(snaps.base)));
  }

  // The "Fix first" list, for reference: its own figures, no bare build beside it.
  setView('urgent');
  layout();
  result.urgentAll = [];
  result.urgentNothing = [];
  for (let round = 0; round < rounds; round++) {
    repeat(() => result.urgentAll.push(timeEmit(snaps.changed), timeEmit(snaps.base)));
    repeat(() => result.urgentNothing.push(timeEmit(snaps.base)));
  }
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
  console.log(`least time of ${rounds} rounds of ${IN_ROW} in a row; ratios to the bare build of the same table, timed in the same rounds`);
  for (const n of sizes) {
    const base = bigScene(n, ISSUES);
    const snaps = { base, changed: everyValueChanged(base), one: oneRepoChanged(base) };
    const d = await openDashboard(browser, server, { snapshot: base, clock: false });
    try {
      const r = await d.page.evaluate(measure, { snaps, rounds, inRow: IN_ROW });
      const bare = min(r.bare);
      console.log(`${String(n).padStart(4)} repos (${r.rows} rows): bare build ${ms(bare)}`);
      for (const [key, label] of [['all', 'every value changed'], ['nothing', 'nothing changed'], ['one', 'one repo changed']]) {
        const t = min(r[key]);
        const ratio = t / bare;
        const verdict = ratio <= GOALS[key] ? 'ok' : 'OVER';
        console.log(`      ${label.padEnd(20)} ${ms(t)}  ${ratio.toFixed(3)}x  (goal <= ${GOALS[key]}x: ${verdict})`);
      }
      for (const [key, label] of [['replay', 'its changes replayed'], ['textsOnly', 'texts rewritten in place']]) {
        const t = min(r[key]);
        console.log(`      (${`${label}, nothing else:`.padEnd(38)} ${ms(t)}  ${(t / bare).toFixed(3)}x)`);
      }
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

// Time of the dashboard model's list steps at growing list sizes, under node:
//   node ui/bench/model-bench.mjs [entries...]     (default: 10 1000 100000)
// Prints one table: each step's least time over several runs and its time per entry.
// The time per entry staying flat as the list grows shows that no step is quadratic.
import { freshness, sortEntries, totals, urgentAcross } from '../model.js';

const sizes = process.argv.slice(2).map(Number);
if (sizes.length === 0) sizes.push(10, 1000, 100_000);

const NOW = Date.parse('2024-05-01T12:00:00Z');
const iso = (ms) => new Date(ms).toISOString();

const issue = (i) => ({
  number: i,
  title: `#${i}`,
  score: (i * 13) % 200,
  critical: i % 3 === 0,
  created_at: iso(NOW - i * 1000),
});

// Entries as the native side writes them, with a few values missing here and there.
function entries(count) {
  return Array.from({ length: count }, (_, i) => ({
    repo: `org${i % 97}/project-${i}`,
    fetched_at: iso(NOW - (i % 600) * 1000),
    stats:
      i % 50 === 49
        ? null
        : {
            urgency: (i * 37) % 400,
            open_prs: i % 13,
            open_issues: (i * 7) % 90,
            last_commit_at: i % 11 === 0 ? null : iso(NOW - ((i * 7919) % 86_400) * 1000),
            latest_build: `v1.${i % 40}.${i % 7}`,
            latest_build_downloads: (i * 101) % 5000,
            since_build: { commits: i % 30, basis: 'exact', from_sha: null },
            recent: { '4h': { commits: i % 5, prs_opened: 1, prs_merged: 0, people: 1 } },
            urgent: i % 8 === 0 ? [issue(i)] : [],
          },
  }));
}

// Least time in milliseconds over at least three runs and a fifth of a second in all.
function leastTime(step) {
  let least = Infinity;
  let total = 0;
  for (let run = 0; run < 3 || total < 200; run++) {
    const start = performance.now();
    step();
    const took = performance.now() - start;
    least = Math.min(least, took);
    total += took;
  }
  return least;
}

const steps = {
  'sort by urgency': (list) => sortEntries(list, 'urgency', 'desc'),
  'sort by last commit': (list) => sortEntries(list, 'last_commit_at', 'desc'),
  'sort by build': (list) => sortEntries(list, 'latest_build', 'desc'),
  'sort by name': (list) => sortEntries(list, 'name', 'asc'),
  totals: (list) => totals(list),
  'urgent issues': (list) => urgentAcross(list),
  freshness: (list) => freshness({ repos: list, stale_after_secs: 900 }, NOW),
};

const ms = (t) => (t < 1 ? t.toFixed(3) : t.toFixed(1));
const heads = sizes.map((n) => `${n.toLocaleString('en-US')} entries`);
console.log(`| step | ${heads.join(' | ')} | ns per entry |`);
console.log(`|---|${sizes.map(() => '---:').join('|')}|---|`);
const lists = sizes.map(entries);
for (const [name, step] of Object.entries(steps)) {
  const times = lists.map((list) => leastTime(() => step(list)));
  const perEntry = times.map((t, i) => Math.round((t * 1e6) / sizes[i])).join(' / ');
  console.log(`| ${name} | ${times.map((t) => `${ms(t)} ms`).join(' | ')} | ${perEntry} |`);
}

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import {
  WINDOWS,
  DEFAULT_WINDOW,
  RECENT,
  COLUMNS,
  COLUMN,
  windowById,
  value,
  versionKey,
  defaultDir,
  sortEntries,
  isStale,
  freshness,
  ago,
  compact,
  totals,
  urgentAcross,
} from '../model.js';

const snapshotFixture = () =>
  JSON.parse(readFileSync(new URL('./fixtures/model-snapshot.json', import.meta.url), 'utf8'));

// Times of 1 May 2024 as written in the snapshot, and the same instant in milliseconds.
const at = (hhmmss) => `2024-05-01T${hhmmss.length === 5 ? `${hhmmss}:00` : hhmmss}Z`;
const ms = (hhmmss) => Date.parse(at(hhmmss));
const NOON = ms('12:00');
const SEC = 1000;
const MIN = 60 * SEC;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

const entry = (name, stats = null, fetched_at = at('12:00')) => ({
  repo: `o/${name}`,
  stats,
  fetched_at,
});
const names = (entries) => entries.map((e) => e.repo.slice(2));

describe('windows and columns', () => {
  test('the picker offers nine windows in order and falls back to the default', () => {
    assert.deepEqual(
      WINDOWS.map((w) => w.id),
      ['10m', '30m', '1h', '4h', '12h', '1d', '7d', 'release', 'all'],
    );
    assert.equal(DEFAULT_WINDOW, '4h');
    const cases = [
      ['release', 'Since last release'],
      ['all', 'All time'],
      ['10m', 'Last 10 min'],
      ['bogus', 'Last 4 h'],
      ['', 'Last 4 h'],
      [null, 'Last 4 h'],
      [undefined, 'Last 4 h'],
      ['4H', 'Last 4 h'],
    ];
    for (const [id, label] of cases) assert.equal(windowById(id).label, label, `id ${id}`);
  });

  test('columns form six groups and the twelve number columns', () => {
    const runs = [];
    for (const c of COLUMNS) {
      const last = runs.at(-1);
      if (last && last[0] === c.group) last[1]++;
      else runs.push([c.group, 1]);
    }
    assert.deepEqual(runs, [
      ['', 1],
      ['Fix first', 2],
      ['Open', 3],
      ['Latest', 3],
      [RECENT, 5],
      ['Builds', 5],
    ]);
    assert.equal(COLUMNS.filter((c) => c.kind === 'num').length, 12);
    assert.equal(new Set(COLUMNS.map((c) => c.key)).size, 19);
    for (const c of COLUMNS) assert.equal(COLUMN[c.key], c);
    // Only real keys are columns: inherited object members must not be mistaken for one.
    for (const k of ['constructor', 'toString', '__proto__', 'hasOwnProperty']) {
      assert.equal(COLUMN[k], undefined, k);
    }
    assert.ok(COLUMNS.filter((c) => c.group === RECENT).every((c) => c.title.includes('{span}')));
  });

  test('only the name and oldest-PR columns start ascending', () => {
    const ascending = COLUMNS.map((c) => c.key).filter((k) => defaultDir(k) === 'asc');
    assert.deepEqual(ascending, ['name', 'oldest_open_pr_at']);
    for (const k of ['downloads_total', 'urgency', 'last_commit_at', 'latest_build', 'bogus']) {
      assert.equal(defaultDir(k), 'desc', k);
    }
  });
});

describe('value', () => {
  const stats = {
    urgency: 0,
    open_prs: 3,
    last_commit_at: at('10:00'),
    latest_build: 'v1.0.0',
    since_build: { commits: 0, basis: 'exact', from_sha: null },
    recent: { '4h': { commits: 5, prs_opened: null, prs_merged: 1, issues_opened: 0, people: 2 } },
  };
  const cases = [
    ['short name after the last slash', { repo: 'o/a' }, 'name', 'a'],
    ['name without a slash', { repo: 'solo' }, 'name', 'solo'],
    ['name of a nested slug', { repo: 'o/x/y' }, 'name', 'y'],
    ['zero stays zero', { stats }, 'urgency', 0],
    ['plain field', { stats }, 'open_prs', 3],
    ['time text unchanged', { stats }, 'last_commit_at', at('10:00')],
    ['missing field', { stats }, 'open_issues', null],
    ['no stats', { stats: null }, 'open_prs', null],
    ['no stats member at all', {}, 'urgency', null],
    ['lag of zero commits', { stats }, 'commits_since_build', 0],
    ['null lag', { stats: { since_build: null } }, 'commits_since_build', null],
    ['lag without stats', { stats: null }, 'commits_since_build', null],
    ['activity of the default window', { stats }, 'recent_commits', 5],
    ['null activity value', { stats }, 'recent_prs', null],
    ['missing activity value', { stats: { recent: { '4h': {} } } }, 'recent_issues', null],
    ['a key that is no column reads the stats', { stats }, 'latest_build', 'v1.0.0'],
    ['a key that is no column reads the stats', { stats: { icon_oid: 'x' } }, 'icon_oid', 'x'],
    ['inherited member is not data', { stats }, 'constructor', null],
  ];
  for (const [what, e, key, expected] of cases) {
    test(`${what}: ${key}`, () => assert.equal(value(e, key), expected));
  }
});

describe('activity windows', () => {
  const rows = [
    entry('a', {
      recent: {
        '4h': { commits: 5, prs_opened: 0, prs_merged: 1, issues_opened: 0, people: 2 },
        '7d': { commits: 9, prs_opened: 0, prs_merged: 40, issues_opened: 0, people: 0 },
        all: { commits: 1234, prs_opened: 0, prs_merged: 300, issues_opened: 0, people: 12 },
      },
    }),
    entry('b', {
      recent: {
        '4h': { commits: 8, prs_opened: 0, prs_merged: 2, issues_opened: 0, people: 0 },
        '7d': { commits: 8, prs_opened: 0, prs_merged: 10, issues_opened: 0, people: 0 },
      },
    }),
    entry('old', { urgency: 1 }),
  ];
  const [a, b, old] = rows;

  test('reads the chosen window, null where a window or the map is missing', () => {
    const cases = [
      [a, 'recent_commits', undefined, 5],
      [a, 'recent_merged', '7d', 40],
      [a, 'recent_merged', '10m', null],
      [a, 'recent_people', '4h', 2],
      [a, 'recent_people', 'all', 12],
      [a, 'recent_commits', 'release', null],
      [b, 'recent_people', 'all', null],
      [old, 'recent_commits', '4h', null],
      [old, 'recent_commits', 'all', null],
    ];
    for (const [e, key, win, expected] of cases) {
      assert.equal(value(e, key, win), expected, `${e.repo} ${key} ${win}`);
    }
  });

  test('sorts and totals by the chosen window', () => {
    const cases = [
      ['recent_commits', '4h', ['b', 'a', 'old']],
      ['recent_commits', '7d', ['a', 'b', 'old']],
      ['recent_merged', 'all', ['a', 'b', 'old']],
      ['recent_commits', 'release', ['a', 'b', 'old']],
    ];
    for (const [key, win, order] of cases) {
      assert.deepEqual(names(sortEntries(rows, key, 'desc', win)), order, `${key} ${win}`);
    }
    assert.deepEqual(names(sortEntries(rows, 'recent_commits', 'desc')), ['b', 'a', 'old']);
    assert.equal(totals(rows, '7d').recent_merged, 50);
    assert.equal(totals(rows).recent_merged, 3);
    assert.equal(totals(rows, 'release').recent_commits, 0);
  });

  test('reads every window of a snapshot document as the native side writes it', () => {
    const [alpha, beta, gone] = snapshotFixture().repos;
    const got = WINDOWS.map((w) => [w.id, value(alpha, 'recent_commits', w.id)]);
    assert.deepEqual(got, [
      ['10m', 0],
      ['30m', 0],
      ['1h', 1],
      ['4h', 3],
      ['12h', 6],
      ['1d', 7],
      ['7d', 20],
      ['release', 12],
      ['all', 900],
    ]);
    assert.equal(value(beta, 'recent_commits', 'release'), null);
    assert.equal(value(gone, 'recent_commits', 'all'), null);
  });
});

describe('versionKey', () => {
  const cases = [
    ['v0.10.0-rc.2', [0, 10, 0, -1, 2]],
    ['v0.10.2-rc.1', [0, 10, 2, -1, 1]],
    ['1.2.3', [1, 2, 3, 0, 0]],
    ['V2', [2, 0, 0, 0, 0]],
    ['1.2', [1, 2, 0, 0, 0]],
    ['1.0.0-beta5', [1, 0, 0, -1, 5]],
    ['1.0.0-rc', [1, 0, 0, -1, 0]],
    ['1.0.0-', [1, 0, 0, -1, 0]],
    ['2.0.0-12', [2, 0, 0, -1, 12]],
    ['1.2.3.4', [1, 2, 3, 0, 0]],
    ['1.2.3+build.7', [1, 2, 3, 0, 0]],
    ['3.1-beta.2-x', [3, 1, 0, -1, 2]],
    ['010.002', [10, 2, 0, 0, 0]],
    ['nightly', [-1]],
    ['vv1.0', [-1]],
    ['release-1.0', [-1]],
    ['', [-1]],
  ];
  for (const [tag, key] of cases) {
    test(`${JSON.stringify(tag)}`, () => assert.deepEqual(versionKey(tag), key));
  }

  test('orders tags: pre-releases below their release, unparsable tags lowest', () => {
    // Ascending by tag; ties (1.2 and 1.2.0, v1.3 and 1.3) keep name order.
    const tags = {
      a: '1.10.0',
      b: 'v1.9.9',
      c: '1.0.0-rc.2',
      d: '1.0.0-beta.5',
      e: 'nightly',
      f: '1.2.0',
      g: '1.2',
      h: '1.0.0',
      i: 'v1.3',
      j: '1.3',
      k: '1.0.0-rc.10',
    };
    const rows = Object.entries(tags).map(([n, t]) => entry(n, { latest_build: t }));
    assert.deepEqual(names(sortEntries(rows, 'latest_build', 'asc')), [
      'e', 'c', 'd', 'k', 'h', 'f', 'g', 'i', 'j', 'b', 'a',
    ]);
  });
});

describe('sortEntries', () => {
  const rows = [
    entry('b', { urgency: 10, latest_build: 'v0.10.0', last_commit_at: at('10:00') }),
    entry('a', { urgency: 50, latest_build: 'v0.9.0', last_commit_at: at('11:00') }),
    entry('c', null, null),
    entry('d', { urgency: 50, latest_build: 'v0.10.0-rc.2', last_commit_at: null }),
  ];

  const cases = [
    ['urgency', 'desc', ['a', 'd', 'b', 'c']],
    ['urgency', 'asc', ['b', 'a', 'd', 'c']],
    ['latest_build', 'desc', ['b', 'd', 'a', 'c']],
    ['latest_build', 'asc', ['a', 'd', 'b', 'c']],
    ['last_commit_at', 'desc', ['a', 'b', 'c', 'd']],
    ['last_commit_at', 'asc', ['b', 'a', 'c', 'd']],
    ['name', 'asc', ['a', 'b', 'c', 'd']],
    ['name', 'desc', ['d', 'c', 'b', 'a']],
    ['open_prs', 'desc', ['a', 'b', 'c', 'd']],
    ['open_prs', 'asc', ['a', 'b', 'c', 'd']],
    ['bogus', 'asc', ['b', 'a', 'd', 'c']],
    ['bogus', 'desc', ['a', 'd', 'b', 'c']],
    ['urgency', 'sideways', ['a', 'd', 'b', 'c']],
    ['urgency', undefined, ['a', 'd', 'b', 'c']],
  ];
  for (const [key, dir, order] of cases) {
    test(`${key} ${dir}: missing values last, ties by name`, () => {
      assert.deepEqual(names(sortEntries(rows, key, dir)), order);
    });
  }

  test('returns a new array and leaves the input alone', () => {
    const input = [...rows];
    const sorted = sortEntries(input, 'urgency', 'desc');
    assert.notEqual(sorted, input);
    assert.deepEqual(input, rows);
    assert.deepEqual(sortEntries([], 'urgency', 'desc'), []);
  });

  test('names compare ignoring case and accents, with digit runs by value', () => {
    const rows2 = ['repo10', 'Repo2', 'repo1', 'éclair', 'Delta', 'echo', 'charlie'].map((n) =>
      entry(n),
    );
    assert.deepEqual(names(sortEntries(rows2, 'name', 'asc')), [
      'charlie', 'Delta', 'echo', 'éclair', 'repo1', 'Repo2', 'repo10',
    ]);
    assert.deepEqual(names(sortEntries(rows2, 'name', 'desc')), [
      'repo10', 'Repo2', 'repo1', 'éclair', 'echo', 'Delta', 'charlie',
    ]);
  });

  test('times compare as instants, whatever their offset or fraction', () => {
    const rows2 = [
      entry('x', { last_commit_at: '2024-05-01T13:30:00+02:00' }), // 11:30Z
      entry('y', { last_commit_at: '2024-05-01T12:00:00.000000001Z' }),
      entry('z', { last_commit_at: '2024-05-01T11:45:00Z' }),
      entry('w', { last_commit_at: '2024-05-01T12:00:00.5Z' }),
    ];
    assert.deepEqual(names(sortEntries(rows2, 'last_commit_at', 'desc')), ['w', 'y', 'z', 'x']);
    assert.deepEqual(names(sortEntries(rows2, 'last_commit_at', 'asc')), ['x', 'z', 'y', 'w']);
  });

  test('the commits-since-release column sinks missing lags in both directions', () => {
    const lag = (commits, basis) => ({ since_build: { commits, basis, from_sha: null } });
    const rows2 = [
      entry('d', null),
      entry('c', { since_build: null }),
      entry('a', lag(3, 'exact')),
      entry('b', lag(40, 'branched')),
    ];
    const order = (dir) => names(sortEntries(rows2, 'commits_since_build', dir));
    assert.deepEqual(order('desc'), ['b', 'a', 'c', 'd']);
    assert.deepEqual(order('asc'), ['a', 'b', 'c', 'd']);
    assert.equal(totals(rows2).commits_since_build, 43);
  });

  test('an unreadable time sorts as the oldest time, a missing one below it', () => {
    const rows2 = [
      entry('a', { last_commit_at: at('10:00') }),
      entry('b', { last_commit_at: 'not a time' }),
      entry('c', { last_commit_at: null }),
      entry('d', { last_commit_at: at('11:00') }),
      entry('e', { last_commit_at: 'yesterday' }),
    ];
    const order = (dir) => names(sortEntries(rows2, 'last_commit_at', dir));
    assert.deepEqual(order('desc'), ['d', 'a', 'b', 'e', 'c']);
    assert.deepEqual(order('asc'), ['b', 'e', 'a', 'd', 'c']);
  });

  test('a long list sorts by value with ties by name, in both directions', () => {
    // 30,000 entries in shuffled order; urgency i % 100, so each value is shared by 300.
    const count = 30_000;
    const order = Array.from({ length: count }, (_, i) => (i * 7919) % count);
    const rows2 = order.map((i) =>
      entry(`r${i}`, { urgency: i % 100, latest_build: `v1.${i % 7}.0` }),
    );
    const desc = names(sortEntries(rows2, 'urgency', 'desc'));
    assert.equal(desc.length, count);
    assert.deepEqual(desc.slice(0, 3), ['r99', 'r199', 'r299']);
    assert.deepEqual(desc.slice(-2), ['r29800', 'r29900']);
    const number = (name) => Number(name.slice(1));
    for (let i = 1; i < count; i++) {
      const [p, q] = [number(desc[i - 1]), number(desc[i])];
      const inOrder = p % 100 > q % 100 || (p % 100 === q % 100 && p < q);
      assert.ok(inOrder, `${desc[i - 1]} before ${desc[i]}`);
    }
    const asc = names(sortEntries(rows2, 'latest_build', 'asc'));
    assert.deepEqual(asc.slice(0, 3), ['r0', 'r7', 'r14']);
    assert.equal(asc.at(-1), 'r29994');
  });

  test('equal values keep name order in both directions, not input order', () => {
    const rows2 = ['e', 'b', 'd', 'a', 'c'].map((n) => entry(n, { open_prs: 1 }));
    for (const dir of ['asc', 'desc']) {
      assert.deepEqual(names(sortEntries(rows2, 'open_prs', dir)), ['a', 'b', 'c', 'd', 'e']);
    }
  });
});

describe('staleness and freshness', () => {
  test('isStale: never fetched or strictly older than the limit', () => {
    const cases = [
      [at('12:00'), 900, NOON + 900 * SEC, false],
      [at('12:00'), 900, NOON + 900 * SEC + 1, true],
      [at('12:00'), 900, NOON - HOUR, false],
      [at('12:00'), 0, NOON, false],
      [at('12:00'), 0, NOON + 1, true],
      ['2024-05-01T12:00:00.250Z', 1, NOON + 1250, false],
      ['2024-05-01T12:00:00.250Z', 1, NOON + 1251, true],
      ['2024-05-01T14:00:00+02:00', 60, NOON + 61 * SEC, true],
      [null, 900, NOON, true],
      [undefined, 900, NOON, true],
      ['', 900, NOON, true],
      // A time that cannot be read is no better than none.
      ['yesterday', 900, NOON, true],
      // A snapshot without a limit reads it as 0.
      [at('12:00'), undefined, NOON, false],
      [at('12:00'), undefined, NOON + 1, true],
    ];
    for (const [fetched_at, limit, now, stale] of cases) {
      const what = `${fetched_at} limit ${limit} at noon+${now - NOON} ms`;
      assert.equal(isStale({ repo: 'o/a', fetched_at }, limit, now), stale, what);
    }
  });

  test('freshness: oldest fetch time and whether anything is stale', () => {
    const a = entry('a', null, at('12:00'));
    const b = entry('b', null, at('12:05'));
    const never = entry('n', null, null);
    const snap = (repos, stale_after_secs = 900) => ({ repos, stale_after_secs });
    const cases = [
      ['both fresh at 12:10', snap([a, b]), ms('12:10'), { oldest: NOON, stale: false }],
      ['exactly at the limit', snap([a, b]), ms('12:15'), { oldest: NOON, stale: false }],
      ['past the limit', snap([a, b]), ms('12:16'), { oldest: NOON, stale: true }],
      ['a never-fetched entry', snap([a, b, never]), ms('12:10'), { oldest: null, stale: true }],
      ['no entries', snap([], 1e12), ms('12:10'), { oldest: null, stale: true }],
      ['no entry list', {}, ms('12:10'), { oldest: null, stale: true }],
      [
        'an unreadable time',
        snap([a, entry('x', null, 'soon')]),
        NOON,
        { oldest: null, stale: true },
      ],
    ];
    for (const [what, s, now, expected] of cases) {
      assert.deepEqual(freshness(s, now), expected, what);
    }
  });

  test('freshness of a list far longer than a call may take arguments', () => {
    const repos = Array.from({ length: 300_000 }, (_, i) => entry(`r${i}`, null, at('12:00')));
    repos[123_456] = entry('oldest', null, at('09:30'));
    const snap = { repos, stale_after_secs: 900 };
    assert.deepEqual(freshness(snap, ms('12:10')), { oldest: ms('09:30'), stale: true });
    repos[123_456] = entry('oldest', null, at('11:59'));
    assert.deepEqual(freshness(snap, ms('12:10')), { oldest: ms('11:59'), stale: false });
  });

  test('freshness of a snapshot document at its staleness boundary', () => {
    const snap = snapshotFixture();
    // The oldest entry is beta, fetched at 11:55; the limit is 900 s.
    assert.deepEqual(freshness(snap, ms('12:10')), { oldest: ms('11:55'), stale: false });
    assert.deepEqual(freshness(snap, ms('12:10') + 1), { oldest: ms('11:55'), stale: true });
  });
});

describe('short texts', () => {
  test('ago', () => {
    const cases = [
      [at('11:58'), '2m'],
      ['2024-04-29T12:00:00Z', '2d'],
      [null, ''],
      [undefined, ''],
      ['', ''],
      ['not a time', ''],
      [at('11:59:50'), '10s'],
      [at('11:59:50.001'), 'now'],
      [at('11:59:01'), '59s'],
      [at('11:59'), '1m'],
      [at('11:00:01'), '59m'],
      [at('11:00'), '1h'],
      ['2024-04-30T12:00:01Z', '23h'],
      ['2024-04-30T12:00:00Z', '1d'],
      ['2023-05-02T12:00:01Z', '364d'],
      ['2023-05-02T12:00:00Z', '1y'], // 365 days across 29 February
      ['2022-05-02T12:00:01Z', '1y'], // one second short of 730 days
      ['2022-05-01T12:00:00Z', '2y'],
      [at('12:00'), 'now'],
      [at('12:30'), 'now'],
      ['2024-05-01T13:58:00+02:00', '2m'],
    ];
    for (const [iso, text] of cases) assert.equal(ago(iso, NOON), text, String(iso));
  });

  test('compact', () => {
    const cases = [
      [null, ''],
      [undefined, ''],
      [0, '0'],
      [950, '950'],
      [1234, '1,234'],
      [9999, '9,999'],
      [10000, '10.0k'],
      [12350, '12.4k'],
      [57247, '57.2k'],
      [99949, '99.9k'],
      [99999, '100.0k'],
      [100000, '100k'],
      [279524, '280k'],
      [999499, '999k'],
      [999999, '1000k'],
      [1000000, '1.0M'],
      [1234567, '1.2M'],
      [25_960_000, '26.0M'],
    ];
    for (const [n, text] of cases) assert.equal(compact(n), text, String(n));
  });
});

describe('totals', () => {
  test('sums every number column, in column order, nulls as zero', () => {
    const rows = [
      entry('b', { urgency: 10, open_prs: 2 }),
      entry('a', { urgency: 50, latest_build_downloads: 7 }),
      entry('c', null, null),
      entry('d', { urgency: 50, open_prs: null }),
    ];
    const sums = totals(rows);
    assert.deepEqual(
      Object.keys(sums),
      COLUMNS.filter((c) => c.kind === 'num').map((c) => c.key),
    );
    assert.equal(sums.urgency, 110);
    assert.equal(sums.open_prs, 2);
    assert.equal(sums.latest_build_downloads, 7);
    assert.equal(sums.critical_issues, 0);
    assert.deepEqual(Object.values(totals([])), new Array(12).fill(0));
  });

  test('totals of a snapshot document', () => {
    const repos = snapshotFixture().repos;
    assert.deepEqual(totals(repos), {
      urgency: 102.5,
      critical_issues: 2,
      open_prs: 5,
      open_issues: 12,
      recent_commits: 5,
      recent_prs: 1,
      recent_merged: 0,
      recent_issues: 1,
      recent_people: 2,
      commits_since_build: 12,
      latest_build_downloads: 57247,
      downloads_total: 279524,
    });
    assert.equal(totals(repos, 'all').recent_people, 18);
  });
});

describe('urgentAcross', () => {
  const issue = (number, score, critical, created_at = at('10:00')) => ({
    number,
    title: `#${number}`,
    score,
    critical,
    created_at,
  });
  const rows = [
    entry('a', { urgent: [issue(1, 30, false), issue(2, 80, true)] }),
    entry('b', { urgent: [issue(3, 50, true)] }),
    entry('c', null),
    entry('d', { urgency: 0 }),
  ];
  const numbers = (list) => list.map((i) => i.number);

  test('merges, filters and tags issues', () => {
    const cases = [
      [undefined, [2, 3, 1]],
      [null, [2, 3, 1]],
      [{}, [2, 3, 1]],
      [{ criticalOnly: true }, [2, 3]],
      [{ repo: 'o/b' }, [3]],
      [{ repo: 'O/b' }, []],
      [{ repo: 'o/a', criticalOnly: true }, [2]],
      [{ repo: '' }, [2, 3, 1]],
      [{ limit: 2 }, [2, 3]],
      [{ limit: 0 }, []],
    ];
    for (const [options, expected] of cases) {
      assert.deepEqual(numbers(urgentAcross(rows, options)), expected, JSON.stringify(options));
    }
    const merged = urgentAcross(rows);
    assert.deepEqual(
      merged.map((i) => i.repo),
      ['o/a', 'o/b', 'o/a'],
    );
    assert.equal(merged[0].title, '#2');
    assert.equal('repo' in rows[0].stats.urgent[1], false, 'the snapshot issue is not changed');
  });

  test('equal scores: newest first, undated last, else in entry order', () => {
    const rows2 = [
      entry('a', { urgent: [issue(1, 40, false, null), issue(2, 40, false, at('09:00'))] }),
      entry('b', { urgent: [issue(3, 40, false, at('11:00')), issue(4, 40, false, null)] }),
      entry('c', { urgent: [issue(5, 40, false, at('09:00')), issue(6, 41, false, null)] }),
    ];
    assert.deepEqual(numbers(urgentAcross(rows2)), [6, 3, 2, 5, 1, 4]);
  });

  test('keeps at most sixty issues by default, the best ones', () => {
    const many = Array.from({ length: 70 }, (_, i) => issue(i + 1, i, false));
    const list = urgentAcross([entry('a', { urgent: many })]);
    assert.equal(list.length, 60);
    assert.equal(list[0].number, 70);
    assert.equal(list.at(-1).number, 11);
  });

  test('the best issues of many repositories, read once each', () => {
    // 50,000 repositories with two issues each; scores repeat, so the opening time decides.
    const rows2 = Array.from({ length: 50_000 }, (_, i) =>
      entry(`r${i}`, {
        urgent: [
          issue(2 * i, i % 1000, i % 2 === 0, new Date(NOON - i * MIN).toISOString()),
          issue(2 * i + 1, 5, false, null),
        ],
      }),
    );
    const list = urgentAcross(rows2, { limit: 4 });
    // Score 999 for i = 999, 1999, ...: the newest is i = 999.
    assert.deepEqual(numbers(list), [1998, 3998, 5998, 7998]);
    assert.equal(list[0].repo, 'o/r999');
    assert.deepEqual(numbers(urgentAcross(rows2, { criticalOnly: true, limit: 2 })), [1996, 3996]);
  });

  test('issues of a snapshot document', () => {
    const list = urgentAcross(snapshotFixture().repos);
    // Equal scores of 40: the newer issue (beta #3, opened 30 April) comes first.
    assert.deepEqual(
      list.map((i) => `${i.repo}#${i.number}`),
      ['mirel/beta#3', 'mirel/alpha#7', 'mirel/alpha#9'],
    );
  });
});

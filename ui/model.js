// Pure table model of the dashboard: activity windows, columns, how a cell's value is
// read from a repository entry, sorting, staleness, short texts, totals and the merged
// urgent-issue list. Touches no document, storage or bridge, so it runs under node too.

const freezeRows = (rows) => Object.freeze(rows.map((row) => Object.freeze(row)));

/** Activity windows offered by the picker, in picker order. */
export const WINDOWS = freezeRows([
  { id: '10m', label: 'Last 10 min', span: 'in the last 10 minutes' },
  { id: '30m', label: 'Last 30 min', span: 'in the last 30 minutes' },
  { id: '1h', label: 'Last hour', span: 'in the last hour' },
  { id: '4h', label: 'Last 4 h', span: 'in the last 4 hours' },
  { id: '12h', label: 'Last 12 h', span: 'in the last 12 hours' },
  { id: '1d', label: 'Last day', span: 'in the last day' },
  { id: '7d', label: 'Last week', span: 'in the last week' },
  { id: 'release', label: 'Since last release', span: 'since each repo\u2019s latest release' },
  { id: 'all', label: 'All time', span: 'over all time' },
]);

/** Window shown when none (or an unknown one) is chosen. */
export const DEFAULT_WINDOW = '4h';

/** Group name of the columns that read the selected window's activity. */
export const RECENT = 'recent';

const shortName = (entry) => {
  const slug = String(entry?.repo ?? '');
  return slug.slice(slug.lastIndexOf('/') + 1);
};

const commitsSinceBuild = (entry) => entry?.stats?.since_build?.commits ?? null;

/** The table's columns in display order. */
export const COLUMNS = freezeRows([
  { key: 'name', label: 'Repo', kind: 'text', group: '', get: shortName },
  {
    key: 'urgency',
    label: 'Urgency',
    kind: 'num',
    group: 'Fix first',
    title: 'Sum of the top five open-issue urgency scores',
  },
  {
    key: 'critical_issues',
    label: 'Critical',
    kind: 'num',
    group: 'Fix first',
    title:
      'Open issues that mention a crash, hang, freeze, data loss, launch failure or security problem',
  },
  { key: 'open_prs', label: 'PRs', kind: 'num', group: 'Open', title: 'Open pull requests' },
  { key: 'open_issues', label: 'Issues', kind: 'num', group: 'Open', title: 'Open issues' },
  {
    key: 'oldest_open_pr_at',
    label: 'Oldest PR',
    kind: 'date',
    group: 'Open',
    title: 'Oldest pull request still open',
    asc: true,
  },
  {
    key: 'last_commit_at',
    label: 'Last commit',
    kind: 'date',
    group: 'Latest',
    title: 'Last commit on main',
  },
  {
    key: 'last_issue_at',
    label: 'Last issue',
    kind: 'date',
    group: 'Latest',
    title: 'Newest issue (any state)',
  },
  {
    key: 'newest_pr_at',
    label: 'Newest PR',
    kind: 'date',
    group: 'Latest',
    title: 'Newest pull request (any state)',
  },
  {
    key: 'recent_commits',
    label: 'Commits',
    kind: 'num',
    group: RECENT,
    title: 'Commits to main {span}',
    recent: 'commits',
  },
  {
    key: 'recent_prs',
    label: 'PRs',
    kind: 'num',
    group: RECENT,
    title: 'Pull requests opened {span}',
    recent: 'prs_opened',
  },
  {
    key: 'recent_merged',
    label: 'Merged',
    kind: 'num',
    group: RECENT,
    title: 'Pull requests merged {span}',
    recent: 'prs_merged',
  },
  {
    key: 'recent_issues',
    label: 'Issues',
    kind: 'num',
    group: RECENT,
    title: 'Issues opened {span}',
    recent: 'issues_opened',
  },
  {
    key: 'recent_people',
    label: 'People',
    kind: 'num',
    group: RECENT,
    title: 'People who committed to main {span} (all time: GitHub\u2019s contributor count)',
    recent: 'people',
  },
  {
    key: 'latest_build',
    label: 'Build',
    kind: 'version',
    group: 'Builds',
    title: 'Most recent published release',
  },
  {
    key: 'latest_build_at',
    label: 'Built',
    kind: 'date',
    group: 'Builds',
    title: 'When the most recent release was published',
  },
  {
    key: 'commits_since_build',
    label: 'Unreleased',
    kind: 'num',
    group: 'Builds',
    title:
      'Commits on main since the most recent release (~ means estimated: the release\u2019s commit isn\u2019t on main)',
    get: commitsSinceBuild,
  },
  {
    key: 'latest_build_downloads',
    label: 'Build DLs',
    kind: 'num',
    group: 'Builds',
    title:
      'Downloads of the most recent release, all OSes and package types (checksums and update deltas excluded)',
  },
  {
    key: 'downloads_total',
    label: 'Total DLs',
    kind: 'num',
    group: 'Builds',
    title: 'Downloads across every published release',
  },
]);

/** Column by key. Has no prototype, so only real column keys are found. */
export const COLUMN = Object.freeze(
  Object.assign(Object.create(null), Object.fromEntries(COLUMNS.map((c) => [c.key, c]))),
);

const hasOwn = (obj, key) => obj != null && typeof obj === 'object' && Object.hasOwn(obj, key);

// Reads obj[key] as an own member only, so a key such as "constructor" finds nothing.
const member = (obj, key) => (hasOwn(obj, key) ? (obj[key] ?? null) : null);

// Milliseconds since the epoch, or null for a missing, empty or unreadable time.
const instant = (iso) => {
  if (iso == null || iso === '') return null;
  const ms = Date.parse(iso);
  return Number.isNaN(ms) ? null : ms;
};

/** The window row with this id; the default window's row for any other id. */
export function windowById(id) {
  return WINDOWS.find((w) => w.id === id) ?? WINDOWS.find((w) => w.id === DEFAULT_WINDOW);
}

/** The value a column shows for an entry, or null when there is no data. */
export function value(entry, key, window = DEFAULT_WINDOW) {
  const col = COLUMN[key];
  if (col?.get) return col.get(entry) ?? null;
  const stats = member(entry, 'stats');
  if (col?.recent) {
    const activity = member(member(stats, 'recent'), window);
    return member(activity, col.recent);
  }
  return member(stats, key);
}

const VERSION = /^(\d+)(?:\.(\d+))?(?:\.(\d+))?(-[A-Za-z]*\.?(\d*))?/;

/** Array of numbers that orders release tags; [-1] for a tag without a leading number. */
export function versionKey(tag) {
  const text = String(tag).replace(/^[vV]/, '');
  const m = VERSION.exec(text);
  if (!m) return [-1];
  const num = (digits) => (digits ? Number(digits) : 0);
  return [num(m[1]), num(m[2]), num(m[3]), m[4] !== undefined ? -1 : 0, num(m[5])];
}

function cmpArrays(a, b) {
  const n = Math.max(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

const TEXT_ORDER = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

// What a comparison of a column's kind reads of a value, worked out once per entry:
// a sort of n entries compares about n log n pairs.
function orderKey(kind, v) {
  switch (kind) {
    case 'text':
      return String(v);
    case 'date':
      return instant(v);
    case 'version':
      return versionKey(v);
    default:
      return v;
  }
}

// Compares two order keys of one kind. An unreadable time (null) counts as 0, as it
// does in subtraction.
function cmpKeys(kind, a, b) {
  switch (kind) {
    case 'text':
      return TEXT_ORDER.compare(a, b);
    case 'version':
      return cmpArrays(a, b);
    default:
      return a - b;
  }
}

/** "asc" for the columns that start ascending (text and `asc` columns), else "desc". */
export function defaultDir(key) {
  const col = COLUMN[key];
  return col && (col.kind === 'text' || col.asc) ? 'asc' : 'desc';
}

/**
 * A new array of the entries sorted by a column; missing values sink to the bottom in
 * both directions and ties fall back to the name, ascending.
 */
export function sortEntries(entries, key, dir, window = DEFAULT_WINDOW) {
  const col = COLUMN[key] ?? COLUMN.urgency;
  const sign = dir === 'asc' ? 1 : -1;
  const rows = [...(entries ?? [])].map((entry) => {
    const v = value(entry, col.key, window);
    // A value that is there may still give a null key (an unreadable time).
    return {
      entry,
      missing: v === null,
      key: v === null ? null : orderKey(col.kind, v),
      name: orderKey('text', value(entry, 'name')),
    };
  });
  const byName = (a, b) => TEXT_ORDER.compare(a.name, b.name);
  rows.sort((a, b) => {
    if (a.missing && b.missing) return byName(a, b);
    if (a.missing) return 1;
    if (b.missing) return -1;
    const c = sign * cmpKeys(col.kind, a.key, b.key);
    return c === 0 || Number.isNaN(c) ? byName(a, b) : c;
  });
  return rows.map((row) => row.entry);
}

/** True when the entry was never fetched or its data is older than the limit. */
export function isStale(entry, staleAfterSecs, now = Date.now()) {
  const fetched = instant(member(entry, 'fetched_at'));
  if (fetched === null) return true;
  return now - fetched > (staleAfterSecs ?? 0) * 1000;
}

/** `{ oldest, stale }` of a snapshot: its oldest fetch time (or null) and whether it is stale. */
export function freshness(snap, now = Date.now()) {
  const entries = member(snap, 'repos') ?? [];
  // A loop, not Math.min(...times): spreading a long list overflows the call stack.
  let oldest = entries.length > 0 ? Infinity : null;
  for (const e of entries) {
    const t = instant(member(e, 'fetched_at'));
    if (t === null) {
      oldest = null;
      break;
    }
    oldest = Math.min(oldest, t);
  }
  const limit = member(snap, 'stale_after_secs');
  const stale = entries.length === 0 || entries.some((e) => isStale(e, limit, now));
  return { oldest, stale };
}

const MINUTE = 60;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const YEAR = 365 * DAY;

/** Short age text of a time: "now", "45s", "12m", "3h", "5d", "2y"; "" without a time. */
export function ago(iso, now = Date.now()) {
  const t = instant(iso);
  if (t === null) return '';
  const s = Math.max(0, (now - t) / 1000);
  if (s < 10) return 'now';
  if (s < MINUTE) return `${Math.floor(s)}s`;
  if (s < HOUR) return `${Math.floor(s / MINUTE)}m`;
  if (s < DAY) return `${Math.floor(s / HOUR)}h`;
  if (s < YEAR) return `${Math.floor(s / DAY)}d`;
  return `${Math.floor(s / YEAR)}y`;
}

const GROUPED = new Intl.NumberFormat('en-US');

/** Short number text: "950", "9,999", "57.2k", "280k", "1.2M"; "" without a number. */
export function compact(n) {
  if (n == null) return '';
  if (n < 10_000) return GROUPED.format(n);
  // Scale by a power of ten first so that halves (12,350 -> 12.4k) round as written.
  if (n < 100_000) return `${(Math.round(n / 100) / 10).toFixed(1)}k`;
  if (n < 1_000_000) return `${Math.round(n / 1000)}k`;
  return `${(Math.round(n / 100_000) / 10).toFixed(1)}M`;
}

/** Sum over the entries of every number column, keyed by column key; null counts as 0. */
export function totals(entries, window = DEFAULT_WINDOW) {
  const sums = {};
  for (const col of COLUMNS) {
    if (col.kind !== 'num') continue;
    sums[col.key] = (entries ?? []).reduce((sum, e) => sum + (value(e, col.key, window) ?? 0), 0);
  }
  return sums;
}

/**
 * Urgent issues of all entries (or of one `repo`), each tagged with its `repo`, best
 * score first, then newest; at most `limit` (60).
 */
export function urgentAcross(entries, options) {
  const repo = options?.repo ?? '';
  const criticalOnly = options?.criticalOnly ?? false;
  const limit = options?.limit ?? 60;
  const picked = [];
  for (const entry of entries ?? []) {
    if (repo !== '' && entry?.repo !== repo) continue;
    const issues = member(member(entry, 'stats'), 'urgent') ?? [];
    for (const issue of issues) {
      if (criticalOnly && !issue.critical) continue;
      // Each opening time read once, not at every comparison of the sort.
      const t = instant(issue.created_at);
      picked.push({ issue, repo: entry.repo, score: issue.score ?? 0, t });
    }
  }
  picked.sort((a, b) => {
    const d = b.score - a.score;
    if (d !== 0) return d;
    if (a.t === null || b.t === null) return (a.t === null) - (b.t === null);
    return b.t - a.t;
  });
  return picked.slice(0, limit).map(({ issue, repo: slug }) => ({ ...issue, repo: slug }));
}

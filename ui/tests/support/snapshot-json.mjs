// Builders for snapshot documents in the exact member order, value forms and indented
// layout that the fetch tool writes, so fixture files read like real ones byte for byte.

const FLOAT_KEYS = new Set(['urgency', 'score']);
const FLOAT_MARK = '\u0001float:';

// Shortest round-trip text with ".0" kept on whole numbers, as the native writer does.
export function floatText(x) {
  if (!Number.isFinite(x)) return 'null';
  const abs = Math.abs(x);
  if (abs !== 0 && (abs < 1e-5 || abs >= 1e16)) throw new Error(`float ${x} outside the plain range`);
  const text = String(x);
  return Number.isInteger(x) ? `${text}.0` : text;
}

/** The snapshot written indented by two spaces, without a final line feed. */
export function writeSnapshot(snap) {
  const text = JSON.stringify(
    snap,
    (key, val) => (FLOAT_KEYS.has(key) && typeof val === 'number' ? FLOAT_MARK + floatText(val) : val),
    2,
  );
  return text.replace(/"\\u0001float:([^"]+)"/g, '$1');
}

export const iso = (ms) => new Date(ms).toISOString().replace('.000Z', 'Z');

const WINDOW_IDS = ['10m', '12h', '1d', '1h', '30m', '4h', '7d', 'all', 'release'];

export function activity(a = {}) {
  return {
    commits: a.commits ?? 0,
    prs_opened: a.prs_opened ?? 0,
    prs_merged: a.prs_merged ?? 0,
    issues_opened: a.issues_opened ?? 0,
    people: a.people ?? 0,
  };
}

/** `recent` keyed in the writer's byte order of the window ids. */
export function recent(map) {
  const out = {};
  for (const id of WINDOW_IDS) if (map[id]) out[id] = activity(map[id]);
  return out;
}

export function issue(i) {
  return {
    number: i.number,
    title: i.title,
    url: i.url,
    created_at: i.created_at ?? null,
    updated_at: i.updated_at ?? null,
    comments: i.comments ?? 0,
    reactions: i.reactions ?? 0,
    labels: i.labels ?? [],
    score: i.score,
    critical: i.critical ?? false,
    reasons: i.reasons ?? [],
  };
}

export function stats(s) {
  return {
    open_prs: s.open_prs ?? 0,
    open_issues: s.open_issues ?? 0,
    last_commit_at: s.last_commit_at ?? null,
    last_issue_at: s.last_issue_at ?? null,
    oldest_open_pr_at: s.oldest_open_pr_at ?? null,
    newest_pr_at: s.newest_pr_at ?? null,
    recent: recent(s.recent ?? {}),
    latest_build: s.latest_build ?? null,
    latest_build_at: s.latest_build_at ?? null,
    latest_build_prerelease: s.latest_build_prerelease ?? false,
    latest_build_sha: s.latest_build_sha ?? null,
    since_build: s.since_build
      ? { commits: s.since_build.commits, basis: s.since_build.basis, from_sha: s.since_build.from_sha ?? null }
      : null,
    latest_build_downloads: s.latest_build_downloads ?? 0,
    downloads_total: s.downloads_total ?? 0,
    urgency: s.urgency ?? 0,
    critical_issues: s.critical_issues ?? 0,
    urgent: (s.urgent ?? []).map(issue),
    icon_oid: s.icon_oid ?? null,
  };
}

export function entry(e) {
  return {
    repo: e.repo,
    stats: e.stats ? stats(e.stats) : null,
    fetched_at: e.fetched_at ?? null,
    last_attempt_at: e.last_attempt_at ?? null,
    error: e.error ?? null,
    inaccessible: e.inaccessible ?? false,
    icon: e.icon ?? null,
    icon_oid: e.icon_oid ?? null,
  };
}

export function snapshot(s) {
  return {
    repos: (s.repos ?? []).map(entry),
    last_full_refresh_at: s.last_full_refresh_at ?? null,
    refreshing: s.refreshing ?? false,
    next_refresh_at: s.next_refresh_at ?? null,
    poll_secs: s.poll_secs ?? 0,
    stale_after_secs: s.stale_after_secs ?? 0,
    rate_limit_remaining: s.rate_limit_remaining ?? null,
    error: s.error ?? null,
  };
}

// Snapshot scenes for the page tests, the screenshots and the benchmark. Every time is
// relative to NOW, the fixed clock the tests install in the page.
import { iconDataUrl } from './png.mjs';
import { iso, snapshot } from './snapshot-json.mjs';

export const NOW = Date.UTC(2026, 11, 14, 12, 0, 0);
const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
export const before = (ms) => iso(NOW - ms);

function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const sha = (n) => n.toString(16).padStart(8, '0').repeat(5);

const ISSUE_TEMPLATES = [
  { title: 'App crashes on startup after update to {tag}', reasons: ['crash', 'latest build', 'user report', '{c} 💬', 'new'], labels: ['bug'], reasonsExtra: ['bug label'], score: 93, critical: true },
  { title: 'Sync freezes when the vault holds more than 10k notes', reasons: ['freeze', 'user report', '{r} 👍', '{c} 💬'], labels: ['performance'], score: 84, critical: true },
  { title: 'Data loss: edits made offline disappear after reconnect', reasons: ['data loss', 'bug label', '{c} 💬'], labels: ['bug', 'sync'], score: 88, critical: true },
  { title: "Window stays blank on a second monitor", reasons: ['blank', 'user report', '{c} 💬'], labels: [], score: 71, critical: true },
  { title: 'Export to PDF ignores page margins', reasons: ['broken', 'bug label', 'user report', '{c} 💬'], labels: ['bug', 'export'], score: 52, critical: false },
  { title: 'Search results flicker while typing', reasons: ['broken', 'user report', '{r} 👍'], labels: ['ui'], score: 38, critical: false },
  { title: 'Settings page does not remember the last tab', reasons: ['broken', '{c} 💬'], labels: [], score: 27, critical: false },
  { title: 'Feature: dark theme for the print preview', reasons: ['request/docs', 'user report', '{r} 👍', '{c} 💬'], labels: ['enhancement'], score: 19, critical: false },
  { title: 'Security: token written to the debug log', reasons: ['security', 'bug label', 'new'], labels: ['Bug', 'security'], score: 78, critical: true },
  { title: 'Plugin list hangs for a minute on slow networks', reasons: ['hang', 'user report', '{c} 💬'], labels: ['plugins'], score: 63, critical: true },
];

function issuesFor(slug, tag, rnd, count) {
  const out = [];
  const start = Math.floor(rnd() * ISSUE_TEMPLATES.length);
  for (let k = 0; k < count; k++) {
    const t = ISSUE_TEMPLATES[(start + k * 7 + slug.length) % ISSUE_TEMPLATES.length];
    const comments = 1 + Math.floor(rnd() * 14);
    const reactions = Math.floor(rnd() * 9);
    const number = 40 + Math.floor(rnd() * 900);
    const fill = (s) => s.replace('{tag}', tag ?? 'the latest build').replace('{c}', comments).replace('{r}', reactions);
    const age = Math.floor(rnd() * 20 * DAY) + HOUR;
    out.push({
      number,
      title: fill(t.title),
      url: `https://github.com/${slug}/issues/${number}`,
      created_at: before(age),
      updated_at: before(Math.floor(rnd() * 2 * DAY)),
      comments,
      reactions,
      labels: t.labels,
      score: t.score - Math.floor(rnd() * 6),
      critical: t.critical,
      reasons: [...t.reasons, ...(t.reasonsExtra ?? [])].map(fill).filter((r) => r !== 'new' || age < DAY),
    });
  }
  return out.sort((a, b) => b.score - a.score);
}

function grownActivity(rnd, scale) {
  const base = {};
  const spans = [['10m', 0.01], ['30m', 0.03], ['1h', 0.06], ['4h', 0.2], ['12h', 0.5], ['1d', 1], ['7d', 5]];
  for (const [id, f] of spans) {
    const c = Math.floor(scale * f * (0.6 + rnd()));
    base[id] = {
      commits: c,
      prs_opened: Math.floor(c / 3),
      prs_merged: Math.floor(c / 4),
      issues_opened: Math.floor(c / 5),
      people: Math.min(c, 1 + Math.floor(c / 6)),
    };
  }
  return base;
}

/** A repository with full statistics, varied by its index. */
export function activeRepo(slug, index, { withIcon = true, issues = 3, rng } = {}) {
  const rnd = rng ?? random(index * 7919 + 17);
  const scale = 2 + Math.floor(rnd() * 30);
  const recentMap = grownActivity(rnd, scale);
  const commitsAll = 300 + Math.floor(rnd() * 4000);
  recentMap.all = { commits: commitsAll, prs_opened: Math.floor(commitsAll / 3), prs_merged: Math.floor(commitsAll / 4), issues_opened: Math.floor(commitsAll / 5), people: 5 + Math.floor(rnd() * 60) };
  const hasRelease = index % 7 !== 3;
  const minor = Math.floor(rnd() * 14);
  const tag = hasRelease ? `v${index % 3}.${minor}.${Math.floor(rnd() * 9)}${index % 5 === 1 ? '-rc.2' : ''}` : null;
  const releaseAge = Math.floor(rnd() * 30 * DAY) + 2 * HOUR;
  if (hasRelease) recentMap.release = { ...recentMap['7d'], commits: Math.floor(recentMap['7d'].commits * (releaseAge / (7 * DAY))) };
  const urgent = issuesFor(slug, tag, rnd, issues);
  const top = urgent.slice(0, 5).reduce((s, i) => s + i.score, 0);
  const basis = ['exact', 'exact', 'branched', 'by_date'][index % 4];
  const downloads = hasRelease ? Math.floor(rnd() * 40_000) : 0;
  return {
    repo: slug,
    stats: {
      open_prs: Math.floor(rnd() * 25),
      open_issues: Math.floor(rnd() * 140),
      last_commit_at: before(Math.floor(rnd() * 3 * DAY)),
      last_issue_at: before(Math.floor(rnd() * 5 * DAY)),
      oldest_open_pr_at: before(Math.floor(rnd() * 40 * DAY) + DAY),
      newest_pr_at: before(Math.floor(rnd() * 2 * DAY)),
      recent: recentMap,
      latest_build: tag,
      latest_build_at: hasRelease ? before(releaseAge) : null,
      latest_build_prerelease: hasRelease && index % 5 === 1,
      latest_build_sha: hasRelease ? sha(index + 1) : null,
      since_build: hasRelease
        ? { commits: Math.floor(rnd() * 60), basis, from_sha: basis === 'by_date' && index % 8 === 3 ? null : sha(index + 100) }
        : null,
      latest_build_downloads: downloads,
      downloads_total: downloads * (3 + Math.floor(rnd() * 20)),
      urgency: top,
      critical_issues: urgent.filter((i) => i.critical).length,
      urgent,
      icon_oid: withIcon ? sha(index + 500) : null,
    },
    fetched_at: before(Math.floor(rnd() * 4 * MIN) + 30_000),
    last_attempt_at: before(30_000),
    icon: withIcon ? iconDataUrl((index * 47) % 360) : null,
    icon_oid: withIcon ? sha(index + 500) : null,
  };
}

const REALISTIC_NAMES = [
  'mirel', 'mirel-sync', 'mirel-desktop', 'mirel-mobile', 'mirel-cli', 'mirel-docs', 'mirel-server',
  'mirel-plugins', 'mirel-themes', 'mirel-i18n', 'mirel-web', 'mirel-sdk', 'mirel-installer',
  'mirel-legacy', 'mirel-bench',
];

/** Fifteen repositories: icons, urgent issues, one failed fetch and one inaccessible repo. */
export function realisticScene() {
  const repos = REALISTIC_NAMES.map((name, i) => {
    const slug = `vostrelan/${name}`;
    if (name === 'mirel-legacy') {
      return { repo: slug, fetched_at: before(2 * MIN), last_attempt_at: before(2 * MIN), inaccessible: true };
    }
    const repo = activeRepo(slug, i, { withIcon: i % 4 !== 2, issues: [4, 6, 2, 0, 3, 1, 5][i % 7] });
    if (name === 'mirel-bench') {
      repo.fetched_at = before(7 * MIN);
      repo.last_attempt_at = before(MIN);
      repo.error = 'network error: operation timed out after 30000 ms';
    }
    return repo;
  });
  return snapshot({
    repos,
    last_full_refresh_at: before(6 * MIN),
    refreshing: false,
    next_refresh_at: iso(NOW + 4 * MIN),
    poll_secs: 300,
    stale_after_secs: 900,
    rate_limit_remaining: 4211,
  });
}

/** Six small repositories, each showing one of the page's special cells. */
export function edgesScene() {
  return snapshot({
    repos: [
      {
        repo: 'o/alpha',
        stats: {
          open_prs: 3,
          open_issues: 12,
          last_commit_at: before(2 * MIN),
          last_issue_at: before(3 * HOUR),
          oldest_open_pr_at: before(15 * DAY),
          newest_pr_at: before(DAY),
          recent: {
            '10m': { commits: 0 },
            '30m': { commits: 1, people: 1 },
            '1h': { commits: 1, people: 1 },
            '4h': { commits: 5, prs_opened: 2, prs_merged: 1, issues_opened: 0, people: 2 },
            '12h': { commits: 9, prs_merged: 3, people: 3 },
            '1d': { commits: 11, prs_merged: 4, people: 3 },
            '7d': { commits: 30, prs_merged: 12, people: 4 },
            all: { commits: 1234, prs_opened: 400, prs_merged: 300, issues_opened: 250, people: 12 },
            release: { commits: 0, people: 0 },
          },
          latest_build: 'v1.2.0-rc.1',
          latest_build_at: before(3 * DAY),
          latest_build_prerelease: true,
          latest_build_sha: sha(1),
          since_build: { commits: 0, basis: 'exact', from_sha: sha(1) },
          latest_build_downloads: 12_345,
          downloads_total: 279_524,
          urgency: 150,
          critical_issues: 1,
          urgent: [
            {
              number: 1,
              title: 'Crash when opening <b>settings</b>',
              url: 'https://github.com/o/alpha/issues/1',
              created_at: before(2 * HOUR),
              updated_at: before(HOUR),
              comments: 4,
              reactions: 2,
              labels: ['bug', 'ui'],
              score: 90,
              critical: true,
              reasons: ['crash', 'bug label', 'user report', '2 👍', '4 💬', 'new'],
            },
            {
              number: 2,
              title: 'Export is broken for long names',
              url: 'https://github.com/o/alpha/issues/2',
              created_at: before(5 * DAY),
              updated_at: before(DAY),
              comments: 1,
              labels: ['Bug'],
              score: 60,
              reasons: ['broken', 'bug label', '1 💬'],
            },
          ],
          icon_oid: sha(9),
        },
        fetched_at: before(MIN),
        last_attempt_at: before(MIN),
        icon: iconDataUrl(210),
        icon_oid: sha(9),
      },
      {
        repo: 'o/beta',
        stats: {
          open_prs: 1,
          open_issues: 4,
          last_commit_at: before(5 * HOUR),
          oldest_open_pr_at: before(14 * DAY),
          newest_pr_at: before(14 * DAY),
          recent: {
            '10m': {}, '30m': {}, '1h': {}, '4h': { commits: 8, prs_merged: 2 }, '12h': { commits: 8 },
            '1d': { commits: 8 }, '7d': { commits: 8, prs_merged: 10 }, all: { commits: 80, people: 3 },
            release: { commits: 7 },
          },
          latest_build: 'v2.0.0',
          latest_build_at: before(40 * DAY),
          latest_build_sha: sha(2),
          since_build: { commits: 7, basis: 'by_date', from_sha: null },
          latest_build_downloads: 950,
          downloads_total: 57_247,
          urgency: 30,
          critical_issues: 1,
          urgent: [
            {
              number: 3,
              title: 'Hangs on exit',
              url: 'https://github.com/o/beta/issues/3',
              created_at: before(DAY),
              updated_at: before(DAY),
              score: 80,
              critical: true,
              reasons: ['hang', 'user report'],
            },
          ],
        },
        fetched_at: before(2 * MIN),
        last_attempt_at: before(MIN),
        error: 'HTTP 502',
      },
      {
        repo: 'o/gamma',
        stats: {
          open_prs: 0,
          open_issues: 2,
          last_commit_at: before(40 * DAY),
          recent: { '10m': {}, '30m': {}, '1h': {}, '4h': {}, '12h': {}, '1d': {}, '7d': {}, all: { commits: 5, people: 1 } },
          urgency: 0,
        },
        fetched_at: before(3 * MIN),
        last_attempt_at: before(MIN),
        error: 'timed out',
      },
      {
        repo: 'o/delta',
        stats: {
          open_prs: 2,
          open_issues: 1,
          recent: { '1h': { commits: 1 }, '1d': { commits: 2 }, '7d': { commits: 3 }, all: { commits: 9 } },
          latest_build: 'v0.3.0',
          latest_build_at: before(10 * DAY),
          since_build: { commits: 40, basis: 'branched', from_sha: sha(4) },
          urgency: 10,
        },
        fetched_at: before(4 * MIN),
        last_attempt_at: before(4 * MIN),
      },
      { repo: 'o/epsilon', fetched_at: before(MIN), last_attempt_at: before(MIN), inaccessible: true },
      { repo: 'o/zeta' },
    ],
    last_full_refresh_at: before(20 * MIN),
    next_refresh_at: iso(NOW + 3 * MIN),
    poll_secs: 300,
    stale_after_secs: 900,
    rate_limit_remaining: 4999,
    error: 'GitHub API budget low; polling less often',
  });
}

/** No repositories configured. */
export function emptyScene() {
  return snapshot({ poll_secs: 300, stale_after_secs: 900 });
}

/** Many repositories for the render benchmark, with `issueCount` urgent issues in all. */
export function bigScene(repoCount, issueCount) {
  const rng = random(42);
  const repos = [];
  let left = issueCount;
  for (let i = 0; i < repoCount; i++) {
    const issues = Math.min(left, i % 8 === 0 ? 1 : 0);
    left -= issues;
    repos.push(activeRepo(`org${i % 20}/project-${i}`, i, { withIcon: i % 3 !== 0, issues, rng }));
  }
  for (let i = 0; left > 0; i++, left--) {
    const stats = repos[i % repoCount].stats;
    stats.urgent.push(...issuesFor(repos[i % repoCount].repo, stats.latest_build, rng, 1));
  }
  return snapshot({
    repos,
    last_full_refresh_at: before(5 * MIN),
    next_refresh_at: iso(NOW + 5 * MIN),
    poll_secs: 300,
    stale_after_secs: 900,
    rate_limit_remaining: 3000,
  });
}

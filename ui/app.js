import {
  COLUMNS,
  DEFAULT_WINDOW,
  RECENT,
  WINDOWS,
  ago,
  defaultDir,
  freshness,
  isStale,
  sortEntries,
  totals,
  urgentAcross,
  value,
  windowById,
} from "./model.js";
import { api, GITHUB } from "./api.js";
import { keep, keysOf, placeNewPictures, reconcile, view } from "./patch.js";
import { load, save } from "./settings.js";

// The dashboard page: its state, the rendering of the status area and of the two views,
// and the inputs and start sequence that drive them. The native side is reached through
// `api` (api.js), settings are saved through settings.js, and the page is brought in line
// with each render's views by patch.js.

// ---------------------------------------------------------------------------
// Page state

const query = new URLSearchParams(location.search);

export const state = {
  snap: null,
  meta: {},
  view: query.has("view") ? query.get("view") : load("view", "repos"),
  sort: load("sort", { key: "urgency", dir: "desc" }),
  window: windowById(load("window", DEFAULT_WINDOW)).id,
  urgentRepo: "",
  criticalOnly: load("criticalOnly", false),
};

// ---------------------------------------------------------------------------
// Small helpers

const $ = (id) => document.getElementById(id);

export const DAY = 86_400_000;

export const SEVERE = /crash|panic|freeze|hang|data loss|corruption|won't|blank|security/;

export function el(tag, props, ...kids) {
  const node = document.createElement(tag);
  for (const [name, val] of Object.entries(props ?? {})) {
    if (val === undefined || val === null || val === false) continue;
    if (name === "class") node.className = val;
    else if (name === "dataset") Object.assign(node.dataset, val);
    else if (name.startsWith("on")) node.addEventListener(name.slice(2), val);
    else node.setAttribute(name, val);
  }
  for (const kid of kids.flat()) {
    if (kid === null || kid === undefined || kid === false) continue;
    node.append(kid instanceof Node ? kid : String(kid));
  }
  return node;
}

// Built once: making a formatter per call (toLocaleString) dominates a large table's render.
const LOCAL_TIME = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
const CLOCK = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
const GROUPED = new Intl.NumberFormat("en-US");

// An unreadable time (only a hand-edited snapshot holds one) shows as no time, as the
// model treats it, rather than throwing in the middle of a render.
function formatDate(format, t) {
  const date = new Date(t);
  return Number.isNaN(date.getTime()) ? "" : format.format(date);
}

// Every render shows the same few hundred times again, and formatting them would be most of
// the cost of a render in which little changed; so the texts are remembered, a bounded few.
const localTimes = new Map();
const LOCAL_TIMES_KEPT = 20_000;

export function localTime(iso) {
  if (iso === null || iso === undefined || iso === "") return "";
  let text = localTimes.get(iso);
  if (text === undefined) {
    if (localTimes.size >= LOCAL_TIMES_KEPT) localTimes.clear();
    text = formatDate(LOCAL_TIME, iso);
    localTimes.set(iso, text);
  }
  return text;
}

export function clock(t) {
  return formatDate(CLOCK, t);
}

export function num(n) {
  // Whole numbers below 1,000 read the same without the formatter, and most cells hold one.
  if (Number.isInteger(n) && n < 1000 && (n > 0 || Object.is(n, 0))) return String(n);
  return GROUPED.format(n ?? 0);
}

export function gh(repo, path = "") {
  return GITHUB + repo + path;
}

export function openUrl(url, event) {
  if (event) event.stopPropagation();
  Promise.resolve()
    .then(() => api.invoke("open_url", { url }))
    .catch((err) => console.warn(`could not open ${url}:`, err));
}

const shortName = (entry) => value(entry, "name");
const iso = (ms) => new Date(ms).toISOString();

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function setAttr(node, name, val) {
  if (node.getAttribute(name) !== val) node.setAttribute(name, val);
}

function setHidden(node, hidden) {
  if (node.hidden !== hidden) node.hidden = hidden;
}

// ---------------------------------------------------------------------------
// What the last render drew, and whether a row must be drawn again

// Whether two values read from the snapshot's JSON are equal all through.
function sameData(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameData(a[i], b[i])) return false;
    return true;
  }
  let count = 0;
  for (const key in a) {
    if (!Object.hasOwn(b, key) || !sameData(a[key], b[key])) return false;
    count++;
  }
  for (const key in b) count--;
  return count === 0;
}

// The time a render draws at. What is drawn from it is read through `read`, which notes
// each reading, so that a later render can tell whether the clock alone would change what a
// row shows (an age, staleness, an old pull request) when its data did not.
function drawTime(now) {
  const readings = [];
  return {
    now,
    readings,
    read(fn, arg) {
      const out = fn(arg, now);
      readings.push(fn, arg, out);
      return out;
    },
  };
}

function readingsHold(readings, now) {
  for (let i = 0; i < readings.length; i += 3) {
    if (readings[i](readings[i + 1], now) !== readings[i + 2]) return false;
  }
  return true;
}

// What the renders built, kept for the life of the page so each render can compare with it.
const shown = {
  groupRow: null, // never rebuilt, so a render never closes a window picker the user has open
  picker: null,
  cols: null,
  rows: new Map(),
  sorted: null, // the table's order, and the snapshot and settings it was made from
  drawn: null, // of a long table, the rows drawn: { first, end }
  rowHeight: 25, // of a table row, in pixels, as measured once rows were drawn
  rowHeightMeasured: false,
  scrollPending: false,
  foot: null,
  options: new Map(),
  items: new Map(),
};

// ---------------------------------------------------------------------------
// Rendering

export function link(text, url, cls, title) {
  return view("span", { class: cls ? `link ${cls}` : "link", title, click: [openUrl, url] }, text);
}

const muted = (text, title) => view("span", { class: "muted", title }, text);

export function appIcon(entry) {
  if (entry.icon) return view("img", { class: "app-icon", src: entry.icon, alt: "" });
  if (!entry.stats) return view("span", { class: "app-icon pending", "aria-hidden": "true" });
  const first = [...shortName(entry)][0] ?? "";
  return view("span", { class: "app-icon none", "aria-hidden": "true" }, first.toUpperCase());
}

function nameTip(entry) {
  if (entry.error) return `Last attempt failed: ${entry.error}`;
  if (entry.inaccessible) return "Not accessible (private, or not found)";
  if (entry.fetched_at) return `Fetched ${localTime(entry.fetched_at)}`;
  return "Not fetched yet";
}

function buildLagCell(entry, s) {
  const lag = s.since_build;
  if (!lag) return muted("—");
  const { commits, basis, from_sha: fromSha } = lag;
  const sha = fromSha ? fromSha.slice(0, 7) : "";
  let tip;
  if (basis === "exact") {
    tip = `${num(commits)} commits on main since ${s.latest_build} (${sha})`;
  } else if (basis === "branched") {
    tip = `${s.latest_build}’s commit isn’t on main: ~${num(commits)} commits on main since the two split`;
  } else if (basis === "by_date") {
    tip = `${s.latest_build}’s commit shares no history with main: ~${num(commits)} commits on main are newer than it`;
    if (fromSha) tip += `, counted from ${sha}`;
  }
  const text = (basis === "exact" ? "" : "~") + num(commits);
  const start = basis === "by_date" ? fromSha : s.latest_build;
  if (!start) return view("span", { title: tip }, text);
  const url = gh(entry.repo, `/compare/${encodeURIComponent(start)}...HEAD`);
  return link(text, url, commits === 0 ? "zero" : undefined, tip || undefined);
}

const olderThanTwoWeeks = (iso, now) => now - Date.parse(iso) > 14 * DAY;

/** The content of one table cell, as views, drawn at `time` (see `drawTime`). */
export function cell(entry, col, time = drawTime(Date.now())) {
  if (col.key === "name") {
    return view("span", { class: "repo", title: nameTip(entry) },
      view("span", { class: "dot" }), appIcon(entry), link(shortName(entry), gh(entry.repo)));
  }
  const s = entry.stats;
  if (!s) return entry.inaccessible ? null : muted("—");
  const v = value(entry, col.key, state.window);

  if (col.group === RECENT) {
    if (v === null || v === undefined) {
      const noRelease = state.window === "release" && !s.latest_build;
      return muted("—", noRelease ? "No release yet" : "Not fetched yet for this window");
    }
    const title = state.window === "release"
      ? `Since ${s.latest_build}, published ${localTime(s.latest_build_at)} (${time.read(ago, s.latest_build_at)} ago)`
      : undefined;
    return view("span", { class: v ? "active" : "zero", title }, num(v));
  }

  switch (col.key) {
    case "urgency": {
      const u = Number(v) || 0;
      const alpha = (Math.min(1, u / 350) * 0.45).toFixed(2);
      return view("span", { class: "urgency", style: `background: rgb(var(--hot-rgb) / ${alpha})` }, String(Math.round(u)));
    }
    case "critical_issues":
      return view("span", { class: v ? "crit" : "zero" }, num(v));
    case "open_prs":
      return link(num(v), gh(entry.repo, "/pulls"));
    case "open_issues":
      return link(num(v), gh(entry.repo, "/issues"));
    case "commits_since_build":
      return buildLagCell(entry, s);
    case "latest_build":
      if (!v) return muted("—");
      return [
        link(v, gh(entry.repo, `/releases/tag/${encodeURIComponent(v)}`)),
        s.latest_build_prerelease === true ? view("span", { class: "pre" }, "PRE") : null,
      ];
  }

  if (col.kind === "date") {
    if (!v) return muted("—");
    const old = col.key === "oldest_open_pr_at" && time.read(olderThanTwoWeeks, v);
    return view("span", { class: old ? "old" : undefined, title: localTime(v) }, time.read(ago, v));
  }
  return num(v);
}

export function groupStart(i) {
  return i > 0 && COLUMNS[i].group !== COLUMNS[i - 1].group ? "group-start" : "";
}

export function windowPicker() {
  return el("select", {
    class: "window-picker",
    "aria-label": "Time window for recent activity",
    title: "Time window for the activity columns",
    onchange: (e) => {
      state.window = e.target.value;
      save("window", state.window);
      render();
    },
  }, WINDOWS.map((w) => el("option", { value: w.id }, w.label)));
}

function sortBy(key) {
  const current = state.sort ?? {};
  state.sort = current.key === key
    ? { key, dir: current.dir === "asc" ? "desc" : "asc" }
    : { key, dir: defaultDir(key) };
  save("sort", state.sort);
  render();
}

function columnRow() {
  const span = windowById(state.window).span;
  const sort = state.sort ?? {};
  return view("tr", { class: "cols" }, COLUMNS.map((col, i) => {
    const classes = [];
    if (sort.key === col.key) classes.push("sorted");
    if (sort.key === col.key && sort.dir === "asc") classes.push("asc");
    if (groupStart(i)) classes.push("group-start");
    return view("th", {
      class: classes.join(" ") || undefined,
      title: col.title ? col.title.replaceAll("{span}", span) : `Sort by ${col.label}`,
      click: [sortBy, col.key],
    }, col.label);
  }));
}

export function renderHead() {
  if (!shown.groupRow) {
    const groupRow = el("tr", { class: "groups" });
    COLUMNS.forEach((col, i) => {
      if (i > 0 && col.group === COLUMNS[i - 1].group) {
        groupRow.lastElementChild.colSpan += 1;
        return;
      }
      let content = col.group;
      if (col.group === RECENT) content = shown.picker = windowPicker();
      groupRow.append(el("th", { class: col.group ? "group-start" : undefined }, content));
    });
    $("thead").replaceChildren(groupRow);
    shown.groupRow = groupRow;
  }
  const picker = shown.picker;
  if (picker && picker.value !== state.window) picker.value = state.window;
  shown.cols = keep(shown.cols, columnRow(), (row) => shown.groupRow.after(row));
}

function showIssuesOf(repo) {
  state.urgentRepo = repo;
  setView("urgent");
}

function tableRow(entry, stale, time) {
  const classes = [];
  if (time.read(stale, entry)) classes.push("stale");
  if (entry.error) classes.push("error");
  return view("tr", {
    class: classes.join(" ") || undefined,
    title: "Click for this repo’s most urgent issues",
    click: [showIssuesOf, entry.repo],
  }, COLUMNS.map((col, i) => view("td", { class: groupStart(i) || undefined }, cell(entry, col, time))));
}

const NO_REPOS = view("tr", {},
  view("td", { class: "empty", colspan: COLUMNS.length }, "No repositories configured — Edit config."));

// A table of more rows than this draws only the rows around what its pane shows: laying out
// and painting thousands of rows after every snapshot and every tick of the clock would keep
// the page busy for a second or more each time, and the user waiting. The rows above and
// below are stood in for by an empty row each, as tall as they would be, so the scroll bar
// and position stay those of the whole table; scrolling draws the rows it brings into view.
export const LONG_TABLE_ROWS = 1_000;
const ROWS_AROUND = 100; // drawn beyond the pane's edges on either side
const ROWS_IN_RESERVE = 25; // scrolling closer than this to a drawn end draws on
const PANE_HEIGHT_UNKNOWN = 1_200; // the pane is not laid out (hidden): draw this much

// The entries in the order of the table, sorted again only when the snapshot or the order
// changed: scrolling a long table draws often and need not sort each time.
function sortedEntries(repos) {
  const sort = state.sort ?? {};
  const had = shown.sorted;
  if (had && had.repos === repos && had.key === sort.key && had.dir === sort.dir && had.windowId === state.window) {
    return had;
  }
  const entries = sortEntries(repos, sort.key, sort.dir, state.window);
  shown.sorted = {
    repos, key: sort.key, dir: sort.dir, windowId: state.window,
    entries, keys: keysOf(entries, (entry) => entry.repo),
  };
  return shown.sorted;
}

// The rows of a long table [first, end) that the pane shows, `around` more on either side.
function rowsInView(count, around) {
  const pane = $("repos-view");
  const height = shown.rowHeight;
  const top = pane.scrollTop;
  const bottom = top + (pane.clientHeight || PANE_HEIGHT_UNKNOWN);
  const first = Math.max(0, Math.floor(top / height) - around);
  const end = Math.min(count, Math.ceil(bottom / height) + around);
  return { first, end: Math.max(first, end) };
}

function spacerRow(rows) {
  return view("tr", { class: "spacer", hidden: rows === 0, "aria-hidden": "true" },
    view("td", { colspan: COLUMNS.length, style: `height: ${rows * shown.rowHeight}px` }));
}

// After a scroll: draws again when the pane came near an end of the rows drawn.
function drawRowsScrolledTo() {
  shown.scrollPending = false;
  const drawn = shown.drawn;
  if (!drawn || state.view !== "repos" || !state.snap) return;
  const count = shown.sorted ? shown.sorted.entries.length : 0;
  const need = rowsInView(count, ROWS_IN_RESERVE);
  if ((need.first < drawn.first) || (need.end > drawn.end)) render();
}

export function renderTable(now = Date.now()) {
  const snap = state.snap;
  const repos = snap.repos ?? [];
  renderHead();

  const { entries: sorted, keys } = sortedEntries(repos);
  const windowId = state.window;
  const staleAfterSecs = snap.stale_after_secs;
  const stale = (entry, at) => isStale(entry, staleAfterSecs, at);
  // A row is drawn again only when its data, the window, the staleness limit or what it
  // read from the clock changed; comparing is far cheaper than drawing.
  const update = (i, had) => {
    const entry = sorted[i];
    if (had && had.windowId === windowId && had.staleAfterSecs === staleAfterSecs
        && sameData(had.entry, entry) && readingsHold(had.readings, now)) {
      return had;
    }
    const time = drawTime(now);
    return { view: tableRow(entry, stale, time), entry, windowId, staleAfterSecs, readings: time.readings };
  };
  shown.drawn = null;
  if (sorted.length > LONG_TABLE_ROWS) {
    // Drawn again at once when the rows turn out taller or shorter than the spacers assumed.
    for (let pass = 0; pass < 2; pass++) {
      const { first, end } = rowsInView(sorted.length, ROWS_AROUND);
      const rowKeys = ["\u0000above", ...keys.slice(first, end), "\u0000below"];
      const last = rowKeys.length - 1;
      shown.rows = reconcile($("tbody"), shown.rows, rowKeys, (i, had) => {
        if (i === 0) return { view: spacerRow(first) };
        if (i === last) return { view: spacerRow(sorted.length - end) };
        return update(first + i - 1, had);
      });
      shown.drawn = { first, end };
      if (!rowHeightChanged()) break;
    }
  } else if (sorted.length) {
    shown.rows = reconcile($("tbody"), shown.rows, keys, update);
  } else {
    shown.rows = reconcile($("tbody"), shown.rows, ["\u0000none"], () => ({ view: NO_REPOS }));
  }
  placeNewPictures();

  const sums = totals(repos, state.window);
  const foot = view("tr", {}, COLUMNS.map((col, i) => {
    let text = "";
    if (i === 0) text = `${repos.length} repos`;
    else if (col.kind === "num") text = num(Math.round(sums[col.key] ?? 0));
    return view("td", { class: groupStart(i) || undefined }, text);
  }));
  shown.foot = keep(shown.foot, foot, (row) => $("tfoot").replaceChildren(row));
}

function urgentItem(issue, entry, time) {
  const reasons = issue.reasons ?? [];
  const labels = (issue.labels ?? []).filter((l) => !reasons.includes(`${l} label`));
  const alpha = (Math.min(1, (Number(issue.score) || 0) / 90) * 0.5).toFixed(2);
  return view("li", {
    class: issue.critical ? "urgent-item critical" : "urgent-item",
    title: issue.url,
    click: [openUrl, issue.url],
  },
  view("span", { class: "score", style: `background: rgb(var(--hot-rgb) / ${alpha})` }, String(issue.score)),
  view("span", { class: "u-repo" }, entry ? appIcon(entry) : null, entry ? shortName(entry) : issue.repo),
  view("div", { class: "u-title" },
    view("div", {}, view("span", { class: "u-num" }, `#${issue.number}`), view("span", { class: "u-text" }, issue.title)),
    view("div", { class: "chips" },
      reasons.map((r) => view("span", { class: SEVERE.test(r) ? "chip sev" : "chip" }, r)),
      labels.map((l) => view("span", { class: "chip label" }, l)))),
  view("span", { class: "u-age", title: `Opened ${localTime(issue.created_at)}` }, time.read(ago, issue.created_at)));
}

// Whether the rows of a long table are not as tall as its spacers assumed. The height is
// taken from a drawn row once, and again after the window's size or zoom changed.
function rowHeightChanged() {
  if (shown.rowHeightMeasured) return false;
  const row = $("tbody").rows[1];
  const height = row ? row.getBoundingClientRect().height : 0;
  if (!(height > 0)) return false;
  shown.rowHeightMeasured = true;
  if (Math.abs(height - shown.rowHeight) < 0.01) return false;
  shown.rowHeight = height;
  return true;
}

export function renderUrgent(now = Date.now()) {
  const repos = state.snap.repos ?? [];
  const select = $("urgent-repo");
  const options = [
    view("option", { value: "" }, "All repositories"),
    ...repos.map((entry) => view("option", { value: entry.repo }, shortName(entry))),
  ];
  const optionKeys = ["\u0000all", ...keysOf(repos, (entry) => entry.repo)];
  shown.options = reconcile(select, shown.options, optionKeys, (i) => ({ view: options[i] }));
  if (select.value !== state.urgentRepo) select.value = state.urgentRepo;
  const criticalOnly = Boolean(state.criticalOnly);
  const box = $("critical-only");
  if (box.checked !== criticalOnly) box.checked = criticalOnly;

  const bySlug = new Map();
  for (const entry of repos) if (!bySlug.has(entry.repo)) bySlug.set(entry.repo, entry);
  const issues = urgentAcross(repos, { repo: state.urgentRepo, criticalOnly: state.criticalOnly });
  const time = drawTime(now);
  const items = issues.map((issue) => urgentItem(issue, bySlug.get(issue.repo), time));
  const keys = keysOf(issues, (issue) => `${issue.repo}#${issue.number}`);
  if (!items.length) {
    const polled = repos.some((entry) => entry.stats);
    items.push(view("li", { class: "empty" }, polled ? "Nothing urgent. 🎉" : "Waiting for the first poll…"));
    keys.push("\u0000none");
  }
  shown.items = reconcile($("urgent-list"), shown.items, keys, (i) => ({ view: items[i] }));
  placeNewPictures();
}

export function renderStatus(now = Date.now()) {
  const snap = state.snap;
  const repos = snap.repos ?? [];
  const { oldest, stale } = freshness(snap, now);

  const pill = $("fresh-pill");
  let pillClass = "pill fresh";
  let pillText = "FRESH";
  if (snap.refreshing) [pillClass, pillText] = ["pill refreshing", "REFRESHING"];
  else if (stale) [pillClass, pillText] = ["pill stale", "STALE"];
  if (pill.className !== pillClass) pill.className = pillClass;
  setText(pill, pillText);

  const last = snap.last_full_refresh_at ? Date.parse(snap.last_full_refresh_at) : null;
  let age;
  if (oldest === null || oldest === undefined) {
    age = last !== null ? `Partial data · last full refresh ${clock(last)}` : "No data yet";
  } else {
    age = `Data as of ${clock(oldest)} (${ago(iso(oldest), now)} ago)`;
    if (last !== null && Math.abs(last - oldest) > 60_000) age += ` · last full refresh ${clock(last)}`;
  }
  const refreshed = $("refreshed");
  setText(refreshed, age);
  setAttr(refreshed, "title", [
    `Oldest data on screen: ${oldest === null || oldest === undefined ? "—" : localTime(oldest)}`,
    `Last full refresh: ${snap.last_full_refresh_at ? localTime(snap.last_full_refresh_at) : "—"}`,
    `Stale after ${Math.round((snap.stale_after_secs ?? 0) / 60)} min without new data`,
  ].join("\n"));

  $("refresh").classList.toggle("spinning", snap.refreshing === true);

  const problems = [];
  if (snap.error) problems.push(snap.error);
  const failed = repos.filter((entry) => entry.error);
  if (failed.length) {
    const list = failed.map((entry) => `${shortName(entry)} (${entry.error})`).join("; ");
    problems.push(`${failed.length} ${failed.length === 1 ? "repo" : "repos"} failed last poll: ${list}`);
  }
  const banner = $("banner");
  setHidden(banner, problems.length === 0);
  setText(banner, problems.join(" — "));

  let next = "";
  if (snap.refreshing) next = "Polling GitHub…";
  else if (snap.next_refresh_at) {
    next = `Next poll ${clock(snap.next_refresh_at)} · every ${Math.round((snap.poll_secs ?? 0) / 60)} min`;
  }
  setText($("next"), next);
  const budget = snap.rate_limit_remaining;
  setText($("budget"), budget === null || budget === undefined ? "" : `GitHub budget ${num(budget)}`);

  const critical = repos.reduce((sum, entry) => sum + (entry.stats ? entry.stats.critical_issues ?? 0 : 0), 0);
  const hot = $("urgent-count");
  setText(hot, critical ? String(critical) : "");
  setAttr(hot, "title", `${critical} critical open issues`);
  setText($("repo-count"), String(repos.length));
}

export function render() {
  // A hidden window (the tray program keeps it hidden most of the day) is not drawn at all;
  // it is drawn from the newest snapshot the moment it shows again (see visibilitychange).
  if (document.visibilityState === "hidden") return;
  draw();
}

// Draws the current state whether or not the window can be seen.
function draw() {
  if (!state.snap) return;
  const now = Date.now();
  renderStatus(now);
  for (const tab of document.querySelectorAll("#views [role=tab]")) {
    setAttr(tab, "aria-selected", String(tab.dataset.view === state.view));
  }
  setHidden($("repos-view"), state.view !== "repos");
  setHidden($("urgent-view"), state.view !== "urgent");
  if (state.view === "repos") renderTable(now);
  else renderUrgent(now);
}

export function setView(v) {
  state.view = v;
  save("view", v);
  render();
}

// ---------------------------------------------------------------------------
// Meta, inputs and start

export function applyMeta(m) {
  state.meta = m ?? {};
  const opacity = state.meta.opacity;
  document.documentElement.style.setProperty("--opacity", opacity === null || opacity === undefined ? "0.96" : String(opacity));
  $("pin").setAttribute("aria-pressed", state.meta.always_on_top === true ? "true" : "false");
  const mac = /mac/i.test(navigator.platform ?? "");
  $("shortcut").textContent = String(state.meta.shortcut ?? "")
    .replace("CmdOrCtrl", mac ? "⌘" : "Ctrl")
    .replace("Shift", "⇧")
    .replaceAll("+", "");
}

for (const tab of document.querySelectorAll("#views [role=tab]")) {
  tab.addEventListener("click", () => {
    const v = tab.dataset.view;
    if (v === "urgent" && state.view !== "urgent") state.urgentRepo = "";
    setView(v);
  });
}
$("urgent-repo").addEventListener("change", (e) => {
  state.urgentRepo = e.target.value;
  render();
});
$("critical-only").addEventListener("change", (e) => {
  state.criticalOnly = e.target.checked;
  save("criticalOnly", state.criticalOnly);
  render();
});

// Command failures other than open_url are left unhandled on purpose: the inline forwarder
// sends them to the native log.
$("refresh").addEventListener("click", () => api.invoke("refresh_now"));
$("pin").addEventListener("click", () => api.invoke("set_always_on_top", { on: !state.meta.always_on_top }));
$("hide").addEventListener("click", () => api.invoke("hide_window"));
$("edit-config").addEventListener("click", () => api.invoke("open_config"));
$("resize").addEventListener("mousedown", (e) => {
  e.preventDefault();
  api.startResize();
});

document.addEventListener("keydown", (e) => {
  const mod = e.ctrlKey || e.metaKey;
  if (e.key === "Escape") {
    // Claimed by the page: the web view hands a key the page left alone back to the window
    // once the page is done with it, and a window hidden in the meantime drops it, after
    // which the web view withholds the next key press from the page.
    e.preventDefault();
    api.invoke("hide_window");
  } else if (mod && (e.key === "r" || e.key === "R")) {
    e.preventDefault(); // never let the web view reload the page
    api.invoke("refresh_now");
  } else if (mod && e.key === "1") {
    setView("repos");
  } else if (mod && e.key === "2") {
    setView("urgent");
  }
});

// Counted so that the start sequence can tell whether one came while its reply was on its way.
let snapshotEvents = 0;
api.listen("mirel:snapshot", (snap) => {
  snapshotEvents++;
  state.snap = snap;
  render();
});
api.listen("mirel:meta", (m) => applyMeta(m));

$("repos-view").addEventListener("scroll", () => {
  if (!shown.drawn || shown.scrollPending) return;
  shown.scrollPending = true;
  requestAnimationFrame(drawRowsScrolledTo);
}, { passive: true });
window.addEventListener("resize", () => {
  shown.rowHeightMeasured = false;
  if (shown.drawn) render();
});

// Ages, freshness and row staleness change with the clock alone.
setInterval(render, 15_000);
// Renders are skipped while the window is hidden; showing it draws the newest state at once.
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState !== "hidden") render();
});

async function start() {
  try {
    applyMeta(await api.invoke("get_meta"));
    const eventsBefore = snapshotEvents;
    const snap = await api.invoke("get_snapshot");
    // An event handled while the reply was on its way (a long reply comes in pieces, and
    // events pass between them) is what the program published last, and whatever changed
    // since comes as another event: the reply would take the page back to an older state.
    if (snapshotEvents === eventsBefore) state.snap = snap;
    // Drawn though the window is still hidden: window_ready shows it next, and its first
    // frame then holds the data rather than an empty dashboard.
    draw();
  } catch (err) {
    console.error("could not load dashboard data:", err);
  }
  // Sent directly: the window starts hidden, and a hidden window gets no animation frames.
  api.invoke("window_ready");
}

start();

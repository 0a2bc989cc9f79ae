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

// ---------------------------------------------------------------------------
// Native bridge
//
// The tray program injects one global object before the page's scripts run:
//
//   window.mirelNative = {
//     invoke(cmd, args) -> Promise   // runs a native command; resolves with its JSON reply,
//                                    // rejects with the native error text
//     listen(event, handler)         // calls handler(payload) for every emitted event
//     startResize(edge)              // interactive resize of this window from edge,
//                                    // e.g. "SouthEast"
//   }
//
// Without it the page runs in a plain browser on "dev-snapshot.json" beside it.

const GITHUB = "https://github.com/";

function nativeApi(bridge) {
  return {
    invoke: (cmd, args) => bridge.invoke(cmd, args ?? {}),
    listen: (event, handler) => bridge.listen(event, handler),
    startResize: () => bridge.startResize("SouthEast"),
  };
}

function browserApi() {
  return {
    async invoke(cmd, args) {
      switch (cmd) {
        case "get_snapshot": {
          const res = await fetch("dev-snapshot.json", { cache: "no-store" });
          if (!res.ok) throw new Error(`dev-snapshot.json: HTTP ${res.status}`);
          return res.json();
        }
        case "get_meta":
          return { opacity: 0.96, always_on_top: false, shortcut: "CmdOrCtrl+Shift+G" };
        case "open_url": {
          const url = String(args?.url ?? "");
          // Same rule as the native side: the snapshot is outside input, so only GitHub pages.
          if (!url.startsWith(GITHUB)) throw new Error(`refusing to open ${url}`);
          window.open(url, "_blank", "noopener");
          return null;
        }
        default:
          return null;
      }
    },
    listen() {},
    startResize() {},
  };
}

export const api = window.mirelNative ? nativeApi(window.mirelNative) : browserApi();

// ---------------------------------------------------------------------------
// Saved view settings

export function load(key, fallback) {
  try {
    const text = localStorage.getItem(key);
    if (text === null) return fallback;
    return JSON.parse(text) ?? fallback;
  } catch {
    return fallback;
  }
}

export function save(key, val) {
  try {
    localStorage.setItem(key, JSON.stringify(val));
  } catch {
    // No storage, a private mode or a full store: the setting just isn't remembered.
  }
}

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

export function localTime(iso) {
  if (iso === null || iso === undefined || iso === "") return "";
  return formatDate(LOCAL_TIME, iso);
}

export function clock(t) {
  return formatDate(CLOCK, t);
}

export function num(n) {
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

export function link(text, url, cls) {
  return el("span", { class: cls ? `link ${cls}` : "link", onclick: (e) => openUrl(url, e) }, text);
}

const shortName = (entry) => value(entry, "name");
const muted = (text, title) => el("span", { class: "muted", title }, text);
const iso = (ms) => new Date(ms).toISOString();

// ---------------------------------------------------------------------------
// Rendering

export function appIcon(entry) {
  if (entry.icon) return el("img", { class: "app-icon", src: entry.icon, alt: "" });
  if (!entry.stats) return el("span", { class: "app-icon pending", "aria-hidden": "true" });
  const first = [...shortName(entry)][0] ?? "";
  return el("span", { class: "app-icon none", "aria-hidden": "true" }, first.toUpperCase());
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
  if (!start) return el("span", { title: tip }, text);
  const node = link(text, gh(entry.repo, `/compare/${encodeURIComponent(start)}...HEAD`), commits === 0 ? "zero" : undefined);
  if (tip) node.title = tip;
  return node;
}

export function cell(entry, col) {
  if (col.key === "name") {
    return el("span", { class: "repo", title: nameTip(entry) },
      el("span", { class: "dot" }), appIcon(entry), link(shortName(entry), gh(entry.repo)));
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
      ? `Since ${s.latest_build}, published ${localTime(s.latest_build_at)} (${ago(s.latest_build_at)} ago)`
      : undefined;
    return el("span", { class: v ? "active" : "zero", title }, num(v));
  }

  switch (col.key) {
    case "urgency": {
      const u = Number(v) || 0;
      const alpha = (Math.min(1, u / 350) * 0.45).toFixed(2);
      return el("span", { class: "urgency", style: `background: rgb(var(--hot-rgb) / ${alpha})` }, String(Math.round(u)));
    }
    case "critical_issues":
      return el("span", { class: v ? "crit" : "zero" }, num(v));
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
        s.latest_build_prerelease === true ? el("span", { class: "pre" }, "PRE") : null,
      ];
  }

  if (col.kind === "date") {
    if (!v) return muted("—");
    const old = col.key === "oldest_open_pr_at" && Date.now() - Date.parse(v) > 14 * DAY;
    return el("span", { class: old ? "old" : undefined, title: localTime(v) }, ago(v));
  }
  return num(v);
}

export function groupStart(i) {
  return i > 0 && COLUMNS[i].group !== COLUMNS[i - 1].group ? "group-start" : "";
}

// Kept for the life of the page, so a render never closes a window picker the user has open.
let groupRow = null;
let picker = null;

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

export function renderHead() {
  const thead = $("thead");
  if (!groupRow) {
    groupRow = el("tr", { class: "groups" });
    COLUMNS.forEach((col, i) => {
      if (i > 0 && col.group === COLUMNS[i - 1].group) {
        groupRow.lastElementChild.colSpan += 1;
        return;
      }
      let content = col.group;
      if (col.group === RECENT) content = picker = windowPicker();
      groupRow.append(el("th", { class: col.group ? "group-start" : undefined }, content));
    });
    thead.replaceChildren(groupRow);
  }
  if (picker && picker.value !== state.window) picker.value = state.window;

  const span = windowById(state.window).span;
  const sort = state.sort ?? {};
  const cols = el("tr", { class: "cols" }, COLUMNS.map((col, i) => {
    const classes = [];
    if (sort.key === col.key) classes.push("sorted");
    if (sort.key === col.key && sort.dir === "asc") classes.push("asc");
    if (groupStart(i)) classes.push("group-start");
    return el("th", {
      class: classes.join(" ") || undefined,
      title: col.title ? col.title.replaceAll("{span}", span) : `Sort by ${col.label}`,
      onclick: () => sortBy(col.key),
    }, col.label);
  }));
  while (groupRow.nextSibling) groupRow.nextSibling.remove();
  thead.append(cols);
}

export function renderTable() {
  const snap = state.snap;
  const repos = snap.repos ?? [];
  renderHead();

  const now = Date.now();
  const sort = state.sort ?? {};
  const rows = sortEntries(repos, sort.key, sort.dir, state.window).map((entry) => {
    const classes = [];
    if (isStale(entry, snap.stale_after_secs, now)) classes.push("stale");
    if (entry.error) classes.push("error");
    return el("tr", {
      class: classes.join(" ") || undefined,
      title: "Click for this repo’s most urgent issues",
      onclick: () => {
        state.urgentRepo = entry.repo;
        setView("urgent");
      },
    }, COLUMNS.map((col, i) => el("td", { class: groupStart(i) || undefined }, cell(entry, col))));
  });
  if (!rows.length) {
    rows.push(el("tr", {}, el("td", { class: "empty", colspan: COLUMNS.length },
      "No repositories configured — Edit config.")));
  }
  $("tbody").replaceChildren(...rows);

  const sums = totals(repos, state.window);
  $("tfoot").replaceChildren(el("tr", {}, COLUMNS.map((col, i) => {
    let text = "";
    if (i === 0) text = `${repos.length} repos`;
    else if (col.kind === "num") text = num(Math.round(sums[col.key] ?? 0));
    return el("td", { class: groupStart(i) || undefined }, text);
  })));
}

function urgentItem(issue, entry) {
  const reasons = issue.reasons ?? [];
  const labels = (issue.labels ?? []).filter((l) => !reasons.includes(`${l} label`));
  const alpha = (Math.min(1, (Number(issue.score) || 0) / 90) * 0.5).toFixed(2);
  return el("li", {
    class: issue.critical ? "urgent-item critical" : "urgent-item",
    title: issue.url,
    onclick: (e) => openUrl(issue.url, e),
  },
  el("span", { class: "score", style: `background: rgb(var(--hot-rgb) / ${alpha})` }, String(issue.score)),
  el("span", { class: "u-repo" }, entry ? appIcon(entry) : null, entry ? shortName(entry) : issue.repo),
  el("div", { class: "u-title" },
    el("div", {}, el("span", { class: "u-num" }, `#${issue.number}`), el("span", { class: "u-text" }, issue.title)),
    el("div", { class: "chips" },
      reasons.map((r) => el("span", { class: SEVERE.test(r) ? "chip sev" : "chip" }, r)),
      labels.map((l) => el("span", { class: "chip label" }, l)))),
  el("span", { class: "u-age", title: `Opened ${localTime(issue.created_at)}` }, ago(issue.created_at)));
}

export function renderUrgent() {
  const repos = state.snap.repos ?? [];
  const select = $("urgent-repo");
  select.replaceChildren(
    el("option", { value: "" }, "All repositories"),
    ...repos.map((entry) => el("option", { value: entry.repo }, shortName(entry))));
  select.value = state.urgentRepo;
  $("critical-only").checked = Boolean(state.criticalOnly);

  const bySlug = new Map();
  for (const entry of repos) if (!bySlug.has(entry.repo)) bySlug.set(entry.repo, entry);
  const items = urgentAcross(repos, { repo: state.urgentRepo, criticalOnly: state.criticalOnly })
    .map((issue) => urgentItem(issue, bySlug.get(issue.repo)));
  if (!items.length) {
    const polled = repos.some((entry) => entry.stats);
    items.push(el("li", { class: "empty" }, polled ? "Nothing urgent. 🎉" : "Waiting for the first poll…"));
  }
  $("urgent-list").replaceChildren(...items);
}

export function renderStatus() {
  const snap = state.snap;
  const repos = snap.repos ?? [];
  const { oldest, stale } = freshness(snap, Date.now());

  const pill = $("fresh-pill");
  if (snap.refreshing) [pill.className, pill.textContent] = ["pill refreshing", "REFRESHING"];
  else if (stale) [pill.className, pill.textContent] = ["pill stale", "STALE"];
  else [pill.className, pill.textContent] = ["pill fresh", "FRESH"];

  const last = snap.last_full_refresh_at ? Date.parse(snap.last_full_refresh_at) : null;
  let age;
  if (oldest === null || oldest === undefined) {
    age = last !== null ? `Partial data · last full refresh ${clock(last)}` : "No data yet";
  } else {
    age = `Data as of ${clock(oldest)} (${ago(iso(oldest))} ago)`;
    if (last !== null && Math.abs(last - oldest) > 60_000) age += ` · last full refresh ${clock(last)}`;
  }
  const refreshed = $("refreshed");
  refreshed.textContent = age;
  refreshed.title = [
    `Oldest data on screen: ${oldest === null || oldest === undefined ? "—" : localTime(oldest)}`,
    `Last full refresh: ${snap.last_full_refresh_at ? localTime(snap.last_full_refresh_at) : "—"}`,
    `Stale after ${Math.round((snap.stale_after_secs ?? 0) / 60)} min without new data`,
  ].join("\n");

  $("refresh").classList.toggle("spinning", snap.refreshing === true);

  const problems = [];
  if (snap.error) problems.push(snap.error);
  const failed = repos.filter((entry) => entry.error);
  if (failed.length) {
    const list = failed.map((entry) => `${shortName(entry)} (${entry.error})`).join("; ");
    problems.push(`${failed.length} ${failed.length === 1 ? "repo" : "repos"} failed last poll: ${list}`);
  }
  const banner = $("banner");
  banner.hidden = problems.length === 0;
  banner.textContent = problems.join(" — ");

  let next = "";
  if (snap.refreshing) next = "Polling GitHub…";
  else if (snap.next_refresh_at) {
    next = `Next poll ${clock(snap.next_refresh_at)} · every ${Math.round((snap.poll_secs ?? 0) / 60)} min`;
  }
  $("next").textContent = next;
  const budget = snap.rate_limit_remaining;
  $("budget").textContent = budget === null || budget === undefined ? "" : `GitHub budget ${num(budget)}`;

  const critical = repos.reduce((sum, entry) => sum + (entry.stats ? entry.stats.critical_issues ?? 0 : 0), 0);
  const hot = $("urgent-count");
  hot.textContent = critical ? String(critical) : "";
  hot.title = `${critical} critical open issues`;
  $("repo-count").textContent = String(repos.length);
}

export function render() {
  if (!state.snap) return;
  renderStatus();
  for (const tab of document.querySelectorAll("#views [role=tab]")) {
    tab.setAttribute("aria-selected", String(tab.dataset.view === state.view));
  }
  $("repos-view").hidden = state.view !== "repos";
  $("urgent-view").hidden = state.view !== "urgent";
  if (state.view === "repos") renderTable();
  else renderUrgent();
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

api.listen("mirel:snapshot", (snap) => {
  state.snap = snap;
  render();
});
api.listen("mirel:meta", (m) => applyMeta(m));

// Ages, freshness and row staleness change with the clock alone.
setInterval(render, 15_000);

async function start() {
  try {
    applyMeta(await api.invoke("get_meta"));
    state.snap = await api.invoke("get_snapshot");
    render();
  } catch (err) {
    console.error("could not load dashboard data:", err);
  }
  // Sent directly: the window starts hidden, and a hidden window gets no animation frames.
  api.invoke("window_ready");
}

start();

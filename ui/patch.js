// View patching: the rendering describes the content it wants as plain objects (`view`), and
// this module brings the page in line with the description made the time before (`patch`,
// `reconcile`). What did not change is not touched at all, so a render costs what changed,
// and an element the user is on (a hovered row, an open select, a loaded icon) stays the
// same element. It knows nothing of the dashboard: no snapshot, state or page ids.

/**
 * A description of an element: `props` are its attributes (`class` among them; an
 * undefined, null or false value leaves the attribute out) and its one listener, given as
 * `click: [fn, arg]` (a click calls fn(arg, event)) so that two views can be compared;
 * `kids` are texts, views and arrays of them (null, undefined and false are left out).
 */
export function view(tag, props, ...kids) {
  const attrs = {};
  let click = null;
  for (const name in props) {
    const val = props[name];
    if (val === undefined || val === null || val === false) continue;
    if (name === "click") click = val;
    else attrs[name] = String(val);
  }
  const list = [];
  for (const kid of kids) {
    if (Array.isArray(kid)) for (const inner of kid) addKid(list, inner);
    else addKid(list, kid);
  }
  return { tag, attrs, click, kids: list };
}

function addKid(list, kid) {
  if (kid === null || kid === undefined || kid === false) return;
  list.push(typeof kid === "object" ? kid : String(kid));
}

// What a click on a built element does, looked up by one shared listener, so that a patch
// can change an element's action without building a new element.
const clicks = new WeakMap();

function onClick(e) {
  const [fn, arg] = clicks.get(e.currentTarget);
  fn(arg, e);
}

function build(v) {
  if (typeof v === "string") return document.createTextNode(v);
  const node = document.createElement(v.tag);
  for (const name in v.attrs) node.setAttribute(name, v.attrs[name]);
  if (v.click) {
    clicks.set(node, v.click);
    node.addEventListener("click", onClick);
  }
  for (const kid of v.kids) node.appendChild(build(kid));
  return node;
}

// An element is patched only into one of the same tag, with or without a click action as
// before. An image is kept only for the same picture: a changed icon gets a new element,
// whose load state then belongs to the new picture alone.
function patchable(was, now) {
  return was.tag === now.tag
    && !was.click === !now.click
    && (now.tag !== "img" || was.attrs.src === now.attrs.src);
}

/** Brings `node`, built from the view `was`, in line with `now`; returns the node shown. */
function patch(node, was, now) {
  if (was === now) return node;
  const wasText = typeof was === "string";
  const nowText = typeof now === "string";
  if (wasText && nowText) {
    node.data = now;
    return node;
  }
  if (wasText || nowText || !patchable(was, now)) {
    const fresh = build(now);
    node.replaceWith(fresh);
    return fresh;
  }
  for (const name in was.attrs) if (!(name in now.attrs)) node.removeAttribute(name);
  for (const name in now.attrs) if (was.attrs[name] !== now.attrs[name]) node.setAttribute(name, now.attrs[name]);
  if (now.click && (now.click[0] !== was.click[0] || now.click[1] !== was.click[1])) clicks.set(node, now.click);
  patchKids(node, was.kids, now.kids);
  return node;
}

// A picture whose address changed is replaced once the render's other changes are made: in
// Chromium, loading pictures in between a render's other writes costs about three times as
// much as loading them one after another. Pairs of the element shown and its new view.
const newPictures = [];

// Whether the view `now` is a picture that the element built from `was` cannot show.
function isNewPicture(was, now) {
  if (typeof now === "string" || now.tag !== "img") return false;
  return typeof was === "string" || !patchable(was, now);
}

export function placeNewPictures() {
  for (let i = 0; i < newPictures.length; i += 2) {
    newPictures[i].replaceWith(build(newPictures[i + 1]));
  }
  newPictures.length = 0;
}

// The children of `parent` were built from the views `was`; makes them those of `now`.
function patchKids(parent, was, now) {
  const common = Math.min(was.length, now.length);
  let child = parent.firstChild;
  for (let i = 0; i < common; i++) {
    const next = child.nextSibling;
    if (isNewPicture(was[i], now[i])) newPictures.push(child, now[i]);
    else patch(child, was[i], now[i]);
    child = next;
  }
  while (child) {
    const next = child.nextSibling;
    child.remove();
    child = next;
  }
  for (let i = common; i < now.length; i++) parent.appendChild(build(now[i]));
}

// What is shown for a view: the element shown before (`had`, built from `had.view`) patched
// into it, or a new element.
function shownAs(had, v) {
  return { node: had ? patch(had.node, had.view, v) : build(v), view: v };
}

/**
 * Makes `parent`'s children one per key, in the order of `keys`. `update(i, had)` says
 * what to show for keys[i], given what was shown for that key before (`had`, if
 * anything): `had` itself to keep it as it is, or at least `{ view }`. Children whose key
 * is gone are removed. `shownBefore` is what the previous call returned; returns the new
 * one.
 */
export function reconcile(parent, shownBefore, keys, update) {
  // Every view is made before the page is touched: one that cannot be made (a
  // hand-edited snapshot of the wrong shape) throws while the page and `shownBefore`
  // still agree, so the next render starts from the truth.
  const wanted = keys.map((key, i) => update(i, shownBefore.get(key)));
  const shownNow = new Map();
  const nodes = [];
  keys.forEach((key, i) => {
    const had = shownBefore.get(key);
    const next = wanted[i];
    const shown = next === had ? had : { ...next, ...shownAs(had, next.view) };
    shownNow.set(key, shown);
    nodes.push(shown.node);
  });
  for (const [key, { node }] of shownBefore) if (!shownNow.has(key)) node.remove();
  arrange(parent, nodes);
  return shownNow;
}

// Puts `nodes` (children of `parent` or new ones) in this order as its only children. The
// longest run of children already in order stays where it is and only the others move, so
// a row that moved in the sort order is one move, and an unchanged order is none.
function arrange(parent, nodes) {
  const position = new Map();
  let i = 0;
  for (let child = parent.firstChild; child; child = child.nextSibling) position.set(child, i++);
  const stays = longestRising(nodes.map((node) => position.get(node) ?? -1));
  let anchor = null;
  for (let j = nodes.length - 1; j >= 0; j--) {
    if (!stays[j]) parent.insertBefore(nodes[j], anchor);
    anchor = nodes[j];
  }
}

// Marks a longest strictly rising run (not necessarily contiguous) of the non-negative
// numbers in `seq`, in n log n steps.
function longestRising(seq) {
  const tails = []; // tails[k]: where the smallest end of a rising run of length k + 1 is
  const before = new Array(seq.length).fill(-1);
  for (let i = 0; i < seq.length; i++) {
    if (seq[i] < 0) continue;
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (seq[tails[mid]] < seq[i]) lo = mid + 1;
      else hi = mid;
    }
    if (lo > 0) before[i] = tails[lo - 1];
    tails[lo] = i;
  }
  const marked = new Array(seq.length).fill(false);
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = before[i]) marked[i] = true;
  return marked;
}

// One key per list item; a repeated key (only a hand-edited snapshot repeats a repository)
// gets its occurrence number, so that every key stays unique.
export function keysOf(list, keyOf) {
  const seen = new Map();
  return list.map((x) => {
    const key = String(keyOf(x));
    const n = seen.get(key) ?? 0;
    seen.set(key, n + 1);
    return n === 0 ? key : `${key}\u0000${n}`;
  });
}

// Patches the one element shown from `had` into `v`, or on first use builds it and hands it
// to `place`.
export function keep(had, v, place) {
  const shown = shownAs(had, v);
  if (!had) place(shown.node);
  return shown;
}

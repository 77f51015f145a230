'use strict';
// A repeatable run of scripted desktop changes for the stand-in's screen:
// rectangles painted, blocks moved (as a scroll moves them), frames without
// rectangles, pointer-only frames. Each step changes `picture` (upright
// B, G, R, A, w x h) and shows it.

// A small deterministic generator, so that a failing run can be repeated.
function random(seed) {
  let state = seed >>> 0;
  return (n) => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state % n;
  };
}

function randomRect(next, w, h) {
  const l = next(w - 1);
  const t = next(h - 1);
  return [l, t, l + 1 + next(Math.min(60, w - l)), t + 1 + next(Math.min(40, h - t))];
}

function fill(picture, w, [l, t, r, b], value) {
  for (let y = t; y < b; y++) picture.fill(value, (y * w + l) * 4, (y * w + r) * 4);
}

// Moves the block of `to`'s size at `from` to `to`.
function move(picture, w, from, to) {
  const rows = [];
  const bytes = (to[2] - to[0]) * 4;
  for (let y = 0; y < to[3] - to[1]; y++) {
    const at = ((from[1] + y) * w + from[0]) * 4;
    rows.push(Buffer.from(picture.subarray(at, at + bytes)));
  }
  rows.forEach((row, y) => row.copy(picture, ((to[1] + y) * w + to[0]) * 4));
}

// The rows [top, bottom) the rectangles cover, sorted and merged.
function mergeRows(rects, h) {
  const spans = rects.map((r) => [Math.max(0, r[1]), Math.min(h, r[3])]).sort((a, b) => a[0] - b[0]);
  const merged = [];
  for (const span of spans) {
    const last = merged[merged.length - 1];
    if (last && span[0] <= last[1]) last[1] = Math.max(last[1], span[1]);
    else merged.push([...span]);
  }
  return merged;
}

// One step. Returns the rows a capture that trusts the rectangles rewrites:
// [] for a pointer-only frame, null (the whole frame) for one without
// rectangles. `metadata: false` sends every frame without rectangles.
function step(screen, next, picture, { metadata = true } = {}) {
  const { width: w, height: h } = screen;
  const kind = next(10);
  if (kind === 0) {
    screen.movePointer({ x: next(w), y: next(h) });
    return [];
  }
  if (kind === 1) {
    fill(picture, w, randomRect(next, w, h), next(256));
    screen.show(picture, { metadata: false });
    return null;
  }
  const dirty = [];
  const moves = [];
  if (kind < 5) {
    const [l, t, r, b] = randomRect(next, w, h);
    const from = [next(w - (r - l) + 1), next(h - (b - t) + 1)];
    move(picture, w, from, [l, t, r, b]);
    moves.push({ from, to: [l, t, r, b] });
  }
  for (let i = next(4); i > 0 || (dirty.length === 0 && moves.length === 0); i--) {
    const rect = randomRect(next, w, h);
    fill(picture, w, rect, next(256));
    dirty.push(rect);
  }
  screen.show(picture, { dirty, moves, metadata });
  return metadata ? mergeRows([...dirty, ...moves.map((m) => m.to)], h) : null;
}

module.exports = { random, step };

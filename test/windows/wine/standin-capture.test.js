'use strict';
// The capture code of the Windows module, byte for byte: the probe
// (test/windows/standin/capture_probe.cpp) runs the module's own capture
// archive on the stand-in and hands out the raw frames, which the module
// only hands out as JPEG tiles. A long run of scripted changes, described by
// dirty and move rectangles, must give at every frame exactly the picture a
// whole-frame copy gives: the picture itself.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { openScreen, STANDIN_DIR } = require('./screen');
const { blockPattern } = require('../../js/support/addon');

const W = 300;
const H = 200;
const LAYOUT = [{
  description: 'Stand-in Graphics',
  outputs: [0, 90, 180, 270].map((rotation, i) => ({ rect: [i * 1000, 0, i * 1000 + W, H], rotation })),
}];
const { screen } = openScreen(LAYOUT);
const probe = require(path.join(STANDIN_DIR, 'capture-probe.node'));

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

// Moves the block of `to`'s size at `from` to `to`, as a scroll does.
function move(picture, w, from, to) {
  const rows = [];
  const bytes = (to[2] - to[0]) * 4;
  for (let y = 0; y < to[3] - to[1]; y++) {
    const at = ((from[1] + y) * w + from[0]) * 4;
    rows.push(Buffer.from(picture.subarray(at, at + bytes)));
  }
  rows.forEach((row, y) => row.copy(picture, ((to[1] + y) * w + to[0]) * 4));
}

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

// One scripted step: what it shows, and the rows a capture that trusts
// the rectangles rewrites (null: the whole frame, for a step without them).
function step(next, picture, w, h) {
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
  screen.show(picture, { dirty, moves });
  return mergeRows([...dirty, ...moves.map((m) => m.to)], h);
}

const turned = (slot) => LAYOUT[0].outputs[slot].rotation !== 0;

test('captured frames are the scripted picture, byte for byte', async (t) => {
  t.after(() => probe.stop());
  for (const [slot, output] of LAYOUT[0].outputs.entries()) {
    await t.test(`a long run of changes on an output turned by ${output.rotation}`, {
      skip: turned(slot) && !probe.reportsRows && 'this capture code delivers the image unturned',
    }, () => {
      screen.use(slot);
      const picture = blockPattern(W, H, slot);
      screen.setPicture(picture);
      assert.equal(probe.start(slot), true);
      const first = probe.capture(16);
      assert.deepEqual([first.width, first.height], [W, H]);
      assert.ok(first.pixels.equals(picture), 'the first frame');
      const next = random(1234 + slot);
      for (let i = 0; i < 300; i++) {
        const rows = step(next, picture, W, H);
        const frame = probe.capture(16);
        assert.notEqual(frame, null, `frame ${i}`);
        if (!frame.pixels.equals(picture)) {
          const row = [...Array(H).keys()].find((y) => !frame.pixels.subarray(y * W * 4, (y + 1) * W * 4)
            .equals(picture.subarray(y * W * 4, (y + 1) * W * 4)));
          assert.fail(`frame ${i}: row ${row} differs from the picture`);
        }
        if (frame.rows) assert.deepEqual(frame.rows, rows || [[0, H]], `frame ${i}: the rows rewritten`);
      }
      const counters = screen.counters();
      assert.equal(counters.invalidCalls, 0);
      probe.stop();
      assert.equal(screen.counters().liveObjects, 0);
    });
  }
});

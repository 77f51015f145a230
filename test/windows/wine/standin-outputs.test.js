'use strict';
// Capture objects of the Windows module in the Windows Node.js: several
// outputs, of one adapter and of two, streaming at once through openCapture,
// each over a duplication of its own, on the stand-in's scripted screen.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { setTimeout: sleep } = require('node:timers/promises');
const { openScreen, STANDIN_DIR } = require('./screen');
const { blockPattern, tileError, JPEG_TOLERANCE } = require('../../js/support/addon');

const LAYOUT = [
  {
    description: 'Stand-in Graphics A',
    outputs: [
      { name: '\\\\.\\DISPLAY1', rect: [0, 0, 300, 200] },
      { name: '\\\\.\\DISPLAY2', rect: [300, 0, 556, 128] },
    ],
  },
  { description: 'Stand-in Graphics B', outputs: [{ name: '\\\\.\\DISPLAY3', rect: [-160, 0, 0, 90] }] },
];
// Each output's slot on the screen, its size, its tiles, and a change in a
// tile other than the first with that tile.
const OUTPUTS = [
  { slot: 0, adapter: 0, output: 0, width: 300, height: 200, tiles: 6, changeAt: [132, 8], tileAt: [128, 0] },
  { slot: 1, adapter: 0, output: 1, width: 256, height: 128, tiles: 2, changeAt: [200, 100], tileAt: [128, 0] },
  { slot: 2, adapter: 1, output: 0, width: 160, height: 90, tiles: 2, changeAt: [4, 4], tileAt: [0, 0] },
];
const { screen, native } = openScreen(LAYOUT);
const { openCapture } = require('../../../lib/capture').createOpenCapture(native);
const probe = require(path.join(STANDIN_DIR, 'capture-probe.node'));
// The display list keeps its factory from the first call on: counted before
// any capture, so that what a capture leaves behind shows.
native.listDisplays();

const whole = (o) => [[0, 0, o.width, o.height]];

// A white 32 x 8 block at (x, y): more than the change test lets pass as noise.
function changed(pixels, width, [x, y]) {
  const copy = Buffer.from(pixels);
  for (let row = y; row < y + 8; row++) copy.fill(0xFF, (row * width + x) * 4, (row * width + x + 32) * 4);
  return copy;
}

// One frame of output `o` showing `picture`, and what its capture makes of it.
// Each output's frame is shown once the one before was taken.
function frameOf({ o, capture }, picture, options) {
  screen.use(o.slot);
  screen.show(picture, options);
  return capture.getFrame();
}

function assertPicture(frame, picture, width) {
  for (const tile of frame.tiles) {
    const error = tileError(picture, width, tile);
    assert.ok(error < JPEG_TOLERANCE, `tile (${tile.x}, ${tile.y}) differs by ${error.toFixed(1)} on average`);
  }
}

function openOutputs(count, optionsOf = () => undefined) {
  native.stopCapture();
  const displays = native.listDisplays();
  return OUTPUTS.slice(0, count).map((o) => {
    const picture = blockPattern(o.width, o.height, 40 + o.slot);
    screen.use(o.slot);
    screen.setPicture(picture);
    return { o, picture, capture: openCapture(displays[o.slot], optionsOf(o)) };
  });
}

// The five frames of every capture's burst, interleaved.
function burst(open) {
  for (let frame = 1; frame <= 5; frame++) {
    for (const entry of open) {
      const { o, capture, picture } = entry;
      // A duplication's first frame is the desktop as it is, ready at once.
      const got = frame === 1 ? capture.getFrame() : frameOf(entry, picture, { dirty: whole(o) });
      assert.notEqual(got, null, `burst frame ${frame} of output ${o.slot}`);
      assert.equal(got.tiles.length, o.tiles, `burst frame ${frame} of output ${o.slot}`);
      assert.deepEqual([got.width, got.height], [o.width, o.height]);
      assertPicture(got, picture, o.width);
    }
  }
}

function assertAllReleased(liveBefore) {
  assert.deepEqual(OUTPUTS.map((o) => screen.duplications(o.slot)), [0, 0, 0], 'no duplication kept');
  const counters = screen.counters();
  assert.equal(counters.liveObjects, liveBefore, 'every stand-in object released');
  assert.equal(counters.invalidCalls, 0);
}

test('two and three outputs stream at once, each with its own burst and exact changed tiles', async (t) => {
  for (const count of [2, 3]) {
    await t.test(`${count} outputs`, () => {
      const liveBefore = screen.counters().liveObjects;
      const duplicationsBefore = screen.counters().duplications;
      const open = openOutputs(count);
      try {
        for (const { o, capture } of open) {
          assert.deepEqual([capture.width, capture.height], [o.width, o.height]);
          assert.deepEqual([capture.display.adapter, capture.display.output], [o.adapter, o.output]);
          assert.equal(screen.duplications(o.slot), 1, `output ${o.slot} duplicated once`);
        }
        assert.equal(screen.counters().duplications, duplicationsBefore + count);
        burst(open);
        for (const entry of open) {
          const { o, picture } = entry;
          assert.equal(frameOf(entry, picture, { dirty: whole(o) }), null, `a still output ${o.slot} after its burst`);
          const next = changed(picture, o.width, o.changeAt);
          const got = frameOf(entry, next);
          assert.deepEqual(got.tiles.map((tile) => [tile.x, tile.y]), [o.tileAt], `output ${o.slot}`);
          assertPicture(got, next, o.width);
        }
      } finally {
        for (const { capture } of open) capture.close();
      }
      assertAllReleased(liveBefore);
    });
  }
});

test('three capture threads wait at once, each woken by its own output alone', async () => {
  const liveBefore = screen.counters().liveObjects;
  const open = openOutputs(3);
  try {
    burst(open);
    const waits = open.map(({ capture }) => capture.frames()[Symbol.asyncIterator]());
    const pending = waits.map((frames) => frames.next());
    // The last output's frame first: a thread waiting on one output must
    // neither hold up nor take another's frame.
    for (const [i, entry] of [...open.entries()].reverse()) {
      const { o, picture } = entry;
      screen.use(o.slot);
      screen.show(changed(picture, o.width, o.changeAt));
      const { value: frame } = await pending[i];
      assert.deepEqual(frame.tiles.map((tile) => [tile.x, tile.y]), [o.tileAt], `output ${o.slot}`);
      assert.deepEqual([frame.width, frame.height], [o.width, o.height]);
    }
    await Promise.all(waits.map((frames) => frames.return()));
  } finally {
    for (const { capture } of open) capture.close();
  }
  assertAllReleased(liveBefore);
});

test('closing one capture leaves the others streaming; each has its own refresh', async () => {
  const liveBefore = screen.counters().liveObjects;
  const open = openOutputs(3, (o) => (o.slot === 0 ? { refresh: 100 } : undefined));
  try {
    burst(open);
    open[1].capture.close();
    assert.equal(open[1].capture.getFrame(), null, 'a closed capture gives null');
    assert.equal(screen.duplications(1), 0, 'its duplication is released');
    for (const entry of [open[0], open[2]]) {
      const { o, picture } = entry;
      const got = frameOf(entry, changed(picture, o.width, o.changeAt));
      assert.deepEqual(got.tiles.map((tile) => [tile.x, tile.y]), [o.tileAt], `output ${o.slot} streams on`);
      assert.equal(entry.capture.getState().state, 'capturing');
    }
    // Still for longer than the first capture's refresh: it resends, the
    // other one, without a refresh, stays quiet.
    await sleep(300);
    const refreshed = open[0].capture.getFrame();
    assert.notEqual(refreshed, null, 'the refresh of output 0');
    assert.ok(refreshed.tiles.some((tile) => tile.x === OUTPUTS[0].tileAt[0] && tile.y === OUTPUTS[0].tileAt[1]),
      'the refresh resends the changed tile');
    assert.equal(open[2].capture.getFrame(), null, 'output 2 has no refresh');
  } finally {
    for (const { capture } of open) capture.close();
  }
  assertAllReleased(liveBefore);
});

// Windows lets a process duplicate an output once: the stand-in refuses a
// second DuplicateOutput while the first duplication lives.
test('a second duplication of an output is refused while the first lives', () => {
  const liveBefore = screen.counters().liveObjects;
  const [{ capture }] = openOutputs(1);
  try {
    // The probe runs the capture code apart from the module's sessions.
    assert.equal(probe.start(0), false, 'output 0 is duplicated already');
    assert.equal(probe.start(1), true, 'another output is not');
    assert.deepEqual([screen.duplications(0), screen.duplications(1)], [1, 1]);
    probe.stop();
    capture.close();
    assert.equal(probe.start(0), true, 'once the capture released it');
  } finally {
    probe.stop();
    capture.close();
  }
  assertAllReleased(liveBefore);
});

test('two captures of one output share one duplication, each with its own burst', () => {
  const liveBefore = screen.counters().liveObjects;
  const o = OUTPUTS[0];
  const [first] = openOutputs(1);
  let second = null;
  try {
    second = { o, picture: first.picture, capture: openCapture(native.listDisplays()[o.slot]) };
    assert.equal(screen.duplications(o.slot), 1, 'one duplication for both');
    burst([first]);
    // The second capture's burst starts later, with its own five frames.
    for (let frame = 1; frame <= 5; frame++) {
      const got = frame === 1 ? second.capture.getFrame() : frameOf(second, first.picture, { dirty: whole(o) });
      assert.equal(got && got.tiles.length, o.tiles, `burst frame ${frame} of the second capture`);
    }
  } finally {
    first.capture.close();
    if (second) second.capture.close();
  }
  assertAllReleased(liveBefore);
});

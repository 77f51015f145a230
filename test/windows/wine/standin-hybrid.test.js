'use strict';
// Hybrid-graphics laptops under wine: the display is listed by the adapter
// of the module's device (the discrete GPU, where Windows' graphics settings
// send the app), but only a device of the integrated GPU duplicates it.
// DuplicateOutput answers DXGI_ERROR_UNSUPPORTED, and the module tries a
// device of each other adapter, least power first.
const test = require('node:test');
const assert = require('node:assert/strict');
const { setTimeout: sleep } = require('node:timers/promises');
const { openScreen } = require('./screen');
const { blockPattern, tileError, JPEG_TOLERANCE } = require('../../js/support/addon');

const W = 256;
const H = 128;
// The module's default device is made on the first adapter listed.
function laptop(duplicator, [w, h] = [W, H]) {
  return [
    { description: 'Stand-in Discrete', power: 2, outputs: [{ rect: [0, 0, w, h], duplicator }] },
    { description: 'Stand-in Other', power: 3, outputs: [] },
    { description: 'Stand-in Integrated', power: 1, outputs: [] },
  ];
}
const INTEGRATED = 2;
const { screen, native } = openScreen(laptop(INTEGRATED));
const { openCapture } = require('../../../lib/capture').createOpenCapture(native);
const { QuillmereError } = require('../../../lib/quillmere-error');

const FIRST_ATTEMPT = ['[Native] StartCapture default (index 0)', '[DXGICapturer] DuplicateOutput failed: 0x887a0004'];
const retry = (adapter, outcome) => `[DXGICapturer] DuplicateOutput with a device on Stand-in ${adapter}: ${outcome}`;
const STARTED = [`[DXGICapturer] Successfully initialized: ${W}x${H}`, `[Native] Capture initialized: ${W}x${H}`,
  '[TileEncoder] libjpeg-turbo Initialized Successfully'];
const UNSUPPORTED = 'DXGI_ERROR_UNSUPPORTED (0x887A0004)';

const lines = [];
native.setLogger((line) => lines.push(line));

// The lines logged from now until `count` came (and a moment more, for any
// line too many).
async function takeLines(count) {
  for (let i = 0; i < 500 && lines.length < count; i++) await sleep(10);
  await sleep(50);
  return lines.splice(0);
}

const CASES = [
  {
    name: 'the integrated adapter\'s device duplicates, tried first by IDXGIFactory6',
    factory6: true, duplicator: INTEGRATED, retries: [retry('Integrated', 'duplicating')], started: true,
  },
  {
    name: 'without IDXGIFactory6 the adapters are tried in EnumAdapters1 order',
    factory6: false, duplicator: INTEGRATED,
    retries: [retry('Other', 'failed: 0x887a0004'), retry('Integrated', 'duplicating')], started: true,
  },
  {
    name: 'no device duplicates: unsupported, with the advice',
    factory6: true, duplicator: 'none',
    retries: [retry('Integrated', 'failed: 0x887a0004'), retry('Other', 'failed: 0x887a0004')], started: false,
  },
];

test('a display that only another adapter\'s device duplicates', async (t) => {
  t.after(() => {
    native.stopCapture();
    native.setLogger(null);
  });
  const picture = blockPattern(W, H, 5);
  for (const c of CASES) {
    await t.test(c.name, async () => {
      native.stopCapture();
      screen.setLayout(laptop(c.duplicator));
      screen.setFactory6(c.factory6);
      screen.setPicture(picture);
      await takeLines(0);
      const invalidBefore = screen.counters().invalidCalls;

      assert.equal(native.startCapture(), c.started);
      const expected = [...FIRST_ATTEMPT, ...c.retries, ...(c.started ? STARTED : [])];
      assert.deepEqual(await takeLines(expected.length), expected, 'the first attempt\'s lines, then one a retry');
      if (c.started) {
        const frame = native.getFrame();
        assert.notEqual(frame, null);
        assert.equal(frame.tiles.length, 2);
        for (const tile of frame.tiles) assert.ok(tileError(picture, W, tile) < JPEG_TOLERANCE);
        assert.equal(screen.duplications(0), 1);
        // The stand-in refuses copies and maps across devices of two adapters.
        assert.equal(screen.counters().invalidCalls, invalidBefore, 'the duplicating device copies its own frames');
        return;
      }
      const state = native.getCaptureState();
      assert.deepEqual([state.state, state.reason, state.code], ['failed', 'unsupported', UNSUPPORTED]);
      assert.match(state.advice, /set this app to "Power saving"/);
      assert.throws(() => openCapture(0), (error) => {
        assert.ok(error instanceof QuillmereError);
        assert.deepEqual([error.reason, error.code, error.advice], ['unsupported', UNSUPPORTED, state.advice]);
        assert.ok(error.message.endsWith(state.advice), error.message);
        return true;
      });
      assert.equal(screen.duplications(0), 0);
    });
  }

  await t.test('after a mode change the session finds the other adapter\'s device again', async () => {
    native.stopCapture();
    screen.setLayout(laptop(INTEGRATED));
    screen.setFactory6(true);
    screen.setPicture(picture);
    assert.equal(native.startCapture(), true);
    assert.notEqual(native.getFrame(), null);
    await takeLines(STARTED.length + FIRST_ATTEMPT.length + 1);
    screen.setLayout(laptop(INTEGRATED, [2 * W, H]));
    const larger = blockPattern(2 * W, H, 6);
    screen.setPicture(larger);
    let frame = null;
    for (let i = 0; i < 500 && frame === null; i++) frame = native.getFrame();
    assert.notEqual(frame, null, 'frames again after the mode change');
    assert.deepEqual([frame.width, frame.height, frame.tiles.length], [2 * W, H, 4]);
    for (const tile of frame.tiles) assert.ok(tileError(larger, 2 * W, tile) < JPEG_TOLERANCE);
    const state = native.getCaptureState();
    assert.deepEqual([state.state, state.recoveries], ['capturing', 1]);
    // The recovery's set-up writes the lines of a start, between the loss's
    // line and the recovery's, and the new encoder's.
    const seen = await takeLines(FIRST_ATTEMPT.length + STARTED.length + 2);
    assert.deepEqual(seen.filter((line) => line.startsWith('[DXGICapturer]')),
      [FIRST_ATTEMPT[1], retry('Integrated', 'duplicating'), `[DXGICapturer] Successfully initialized: ${2 * W}x${H}`]);
    native.stopCapture();
  });

  await t.test('a capture object set up on the other adapter streams its changes', async () => {
    native.stopCapture();
    screen.setLayout(laptop(INTEGRATED));
    screen.setFactory6(true);
    screen.setPicture(picture);
    const capture = openCapture(0);
    try {
      for (let i = 0; i < 5; i++) {
        if (i > 0) screen.show(picture, { dirty: [[0, 0, W, H]] });
        assert.equal(capture.getFrame().tiles.length, 2, `burst frame ${i + 1}`);
      }
      const next = Buffer.from(picture);
      for (let y = 0; y < 8; y++) next.fill(0xFF, (y * W + 140) * 4, (y * W + 172) * 4);
      screen.show(next);
      assert.deepEqual(capture.getFrame().tiles.map((tile) => [tile.x, tile.y]), [[128, 0]]);
    } finally {
      capture.close();
    }
    await takeLines(0);
  });
});

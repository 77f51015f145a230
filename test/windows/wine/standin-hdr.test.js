'use strict';
// An output in HDR on the stand-in screen: with hdr: 'tonemap', a
// per-monitor DPI aware process gets DuplicateOutput1's FP16 picture,
// tone-mapped; one that is not aware falls back to DuplicateOutput's 8-bit
// picture and says so once. Turning HDR on or off is a mode change, which
// the session comes through as through a resize.
const test = require('node:test');
const assert = require('node:assert/strict');
const { openScreen } = require('./screen');
const { blockPattern, tileError, JPEG_TOLERANCE } = require('../../js/support/addon');
const { hdrBlocks, toneMapped: toneMappedAt, clippedEightBit } = require('./hdr-pictures');

const W = 384;
const H = 256;
// SDR content at 240 nits, as a bright HDR monitor's setting may have it.
const WHITE = 240;
const layout = (hdr, rotation = 0) => [{ description: 'Stand-in Graphics',
  outputs: [{ rect: [0, 0, W, H], hdr, rotation, sdrWhiteNits: WHITE }] }];
const { screen, native } = openScreen(layout(true));
const tileCount = Math.ceil(W / 128) * Math.ceil(H / 128);

// Blocks from black to three times SDR white, coloured and grey: the tone
// map's curve, its division above white and its channel order all show.
const hdrPicture = (seed) => hdrBlocks(W, H, (bx, by) => [
  ((bx * 7 + seed) % 12) / 4, ((by * 5 + seed) % 9) / 6, ((bx + by + seed) % 5) / 4]);

const toneMapped = (picture) => toneMappedAt(picture, WHITE);

const lines = [];
native.setLogger((line) => lines.push(line));

// Under wine a 16-ms wait may take several times that.
function untilFrame(limitMs = 10000) {
  const started = Date.now();
  for (;;) {
    const frame = native.getFrame();
    if (frame !== null) return frame;
    assert.ok(Date.now() - started < limitMs, `no frame after ${limitMs} ms: ${JSON.stringify(native.getCaptureState())}`);
  }
}

// Every tile of `frame` shows `expected` (B, G, R, A), and the frame as a
// whole is far from `other` (a block may look the same in both).
function assertShows(frame, expected, other, what) {
  assert.deepEqual([frame.width, frame.height, frame.tiles.length], [W, H, tileCount], what);
  let otherError = 0;
  for (const tile of frame.tiles) {
    const error = tileError(expected, W, tile);
    assert.ok(error < JPEG_TOLERANCE, `${what}: tile (${tile.x}, ${tile.y}) differs by ${error.toFixed(1)}`);
    if (other) otherError += tileError(other, W, tile) / frame.tiles.length;
  }
  if (other) assert.ok(otherError > 3 * JPEG_TOLERANCE, `${what}: the other picture too (${otherError.toFixed(1)})`);
}

// A session's burst of five frames, each showing `expected`.
function assertBurst(first, picture, expected, other, what) {
  for (let i = 0; i < 5; i++) {
    if (i > 0) screen.show(picture, { dirty: [[0, 0, W, H]] });
    assertShows(i === 0 ? first : native.getFrame(), expected, other, `${what}, burst frame ${i + 1}`);
  }
}

test('an output in HDR', async (t) => {
  t.after(() => {
    native.stopCapture();
    native.setLogger(null);
  });

  await t.test('not per-monitor DPI aware: the 8-bit picture, told once in the log and in the state', async () => {
    screen.dpiAwareness('unaware');
    const picture = hdrPicture(1);
    screen.setPicture(picture);
    for (let start = 0; start < 2; start++) {
      assert.equal(native.startCapture({ hdr: 'tonemap' }), true);
      assert.equal(native.getCaptureState().hdr, 'not-dpi-aware');
      assertBurst(untilFrame(), picture, clippedEightBit(picture), toneMapped(picture), `start ${start + 1}`);
    }
    // The logger gets its lines on this thread, a moment later.
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(lines.filter((l) => /not per-monitor DPI aware/.test(l)).length, 1, lines.join('\n'));
    native.stopCapture();
  });

  await t.test('per-monitor DPI aware: tone-mapped from FP16; startCapture without the option keeps 8 bits', () => {
    screen.dpiAwareness('per-monitor');
    const picture = hdrPicture(2);
    screen.setPicture(picture);
    assert.equal(native.startCapture(), true);
    assert.equal(native.getCaptureState().hdr, 'off');
    assertBurst(untilFrame(), picture, clippedEightBit(picture), toneMapped(picture), 'no option');

    assert.equal(native.startCapture({ hdr: 'tonemap' }), true);
    const state = native.getCaptureState();
    assert.deepEqual([state.hdr, state.sdrWhiteNits], ['tonemap', WHITE], 'the display configuration\'s white');
    assertBurst(untilFrame(), picture, toneMapped(picture), clippedEightBit(picture), 'tonemap');

    // A small change after the burst: only its tiles, tone-mapped.
    const changed = Buffer.from(picture);
    hdrBlocks(W, H, () => [3, 0, 0.5]).copy(changed, 0, 0, 32 * 8);
    screen.show(changed);
    const frame = native.getFrame();
    assert.deepEqual(frame.tiles.map((tile) => `${tile.x},${tile.y}`), ['0,0']);
    assert.ok(tileError(toneMapped(changed), W, frame.tiles[0]) < JPEG_TOLERANCE);
    native.stopCapture();
  });

  await t.test('a capture object tone-maps unless told otherwise', () => {
    // The module's own openCapture, under the package's wrapper.
    for (const [options, hdr] of [[[], 'tonemap'], [[{ hdr: 'off' }], 'off'], [[{ hdr: 'tonemap' }], 'tonemap']]) {
      const capture = native.openCapture(0, ...options);
      try {
        assert.equal(capture.getCaptureState().hdr, hdr, JSON.stringify(options));
      } finally {
        capture.close();
      }
    }
  });

  await t.test('HDR turned off and on again mid-stream: frames right on both sides of each switch', () => {
    const hdr = hdrPicture(3);
    screen.setPicture(hdr);
    assert.equal(native.startCapture({ hdr: 'tonemap' }), true);
    assertBurst(untilFrame(), hdr, toneMapped(hdr), clippedEightBit(hdr), 'in HDR');

    const duplications = screen.counters().duplications;
    screen.setLayout(layout(false));
    const sdr = blockPattern(W, H, 4);
    screen.setPicture(sdr);
    assertBurst(untilFrame(), sdr, sdr, null, 'HDR off');
    const state = native.getCaptureState();
    assert.deepEqual([state.state, state.hdr, state.recoveries], ['capturing', 'sdr', 1]);

    screen.setLayout(layout(true));
    const again = hdrPicture(5);
    screen.setPicture(again);
    assertBurst(untilFrame(), again, toneMapped(again), clippedEightBit(again), 'HDR on again');
    assert.deepEqual([native.getCaptureState().hdr, native.getCaptureState().recoveries], ['tonemap', 2]);
    assert.equal(screen.counters().duplications, duplications + 2, 'one set-up for each switch, none lost');
    native.stopCapture();
  });

  await t.test('a turned output in HDR: upright tone-mapped frames, a small change only its tiles', () => {
    screen.setLayout(layout(true, 90));
    const picture = hdrPicture(6);
    screen.setPicture(picture);
    assert.equal(native.startCapture({ hdr: 'tonemap' }), true);
    assert.equal(native.getCaptureState().hdr, 'tonemap');
    assertBurst(untilFrame(), picture, toneMapped(picture), clippedEightBit(picture), 'turned by 90');
    const changed = Buffer.from(picture);
    hdrBlocks(W, H, () => [0.2, 2, 0.5]).copy(changed, (200 * W + 300) * 8, 0, 20 * 8);
    screen.show(changed);
    const frame = native.getFrame();
    assert.deepEqual(frame.tiles.map((tile) => `${tile.x},${tile.y}`), ['256,128']);
    assert.ok(tileError(toneMapped(changed), W, frame.tiles[0]) < JPEG_TOLERANCE);
    native.stopCapture();
  });
});

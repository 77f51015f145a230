#!/usr/bin/env node
'use strict';
// The main thread's work per frame: turning a 1080p frame's 135 tiles and a
// 4K frame's 510 into the script's frame object, by the module's own
// builder and by other ways, each beside today's way of Node-API Sets
// (Object::New, five named Sets, one napi_create_buffer_copy a tile)
// measured in the same run. The tiles are those of a whole frame of the
// test platform's pattern (about 7 kB of JPEG each).
//
// Then the event loop while whole 4K frames stream through a Capture's
// frames() on the test platform, with each tile's own Buffer and with
// `sharedBuffer: true`: its delay p99 above an idle loop's (the goal: 1 ms
// at most) and the main thread's CPU for each frame.
//
// Each builder makes frames back to back, the previous frame dropped as a
// consumer would, so the collections of the Buffers it leaves count too.
// The rounds alternate between builders; the figure is the median round.
//
//   node bench/frames.js      (QM_BUILD_DIR selects the build tree)

const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.resolve(ROOT, process.env.QM_BUILD_DIR || 'build');
const { native, scriptOutputs, endStreams, stream, idleLoopDelay } = require('./support/capture-stream');
const builders = require(path.join(BUILD, 'bench', 'frames', 'qm-frame-builders.node'));

const ROUNDS = 15;
const FRAMES_PER_ROUND = Number(process.env.QM_BENCH_FRAMES || 60);
const REFERENCE = 'sets+bufferCopy';
const out = (line = '') => process.stderr.write(`${line}\n`);

// Builders whose tiles are made in script, fed one Int32Array of rectangles
// (x, y, width, height a tile), one of byte counts, and the bytes.
const scriptBuilders = {
  // One Buffer of every tile's bytes; each tile copies its own out of it.
  'script+joined'(rects, lengths, joined) {
    const tiles = new Array(lengths.length);
    for (let i = 0, at = 0; i < lengths.length; i++) {
      const length = lengths[i];
      const data = Buffer.allocUnsafeSlow(length);
      joined.copy(data, 0, at, at += length);
      tiles[i] = { x: rects[4 * i], y: rects[4 * i + 1], width: rects[4 * i + 2], height: rects[4 * i + 3], data };
    }
    return tiles;
  },
  // A Buffer a tile made by napi_create_buffer_copy.
  'script+bufferCopies'(rects, lengths, buffers) {
    const tiles = new Array(lengths.length);
    for (let i = 0; i < lengths.length; i++) {
      tiles[i] = { x: rects[4 * i], y: rects[4 * i + 1], width: rects[4 * i + 2], height: rects[4 * i + 3], data: buffers[i] };
    }
    return tiles;
  },
  // An ArrayBuffer a tile (napi_create_arraybuffer), wrapped as a Buffer here.
  'script+arrayBuffers'(rects, lengths, arrayBuffers) {
    const tiles = new Array(lengths.length);
    for (let i = 0; i < lengths.length; i++) {
      const data = Buffer.from(arrayBuffers[i]);
      tiles[i] = { x: rects[4 * i], y: rects[4 * i + 1], width: rects[4 * i + 2], height: rects[4 * i + 3], data };
    }
    return tiles;
  },
  // Buffers made here, uninitialized; the native side copies into them.
  'script+filled'(rects, lengths, fill) {
    const datas = new Array(lengths.length);
    for (let i = 0; i < lengths.length; i++) datas[i] = Buffer.allocUnsafeSlow(lengths[i]);
    fill(datas);
    const tiles = new Array(lengths.length);
    for (let i = 0; i < lengths.length; i++) {
      tiles[i] = { x: rects[4 * i], y: rects[4 * i + 1], width: rects[4 * i + 2], height: rects[4 * i + 3], data: datas[i] };
    }
    return tiles;
  },
  // One Buffer a frame, the tiles views into it: transferring one tile's
  // ArrayBuffer detaches them all.
  'script+shared'(rects, lengths, joined) {
    const tiles = new Array(lengths.length);
    for (let i = 0, at = 0; i < lengths.length; i++) {
      const data = joined.subarray(at, at += lengths[i]);
      tiles[i] = { x: rects[4 * i], y: rects[4 * i + 1], width: rects[4 * i + 2], height: rects[4 * i + 3], data };
    }
    return tiles;
  },
};
for (const [name, build] of Object.entries(scriptBuilders)) builders.useScriptBuilder(name, build);

// A whole frame of the pattern at that size, from the module itself.
function realFrame(width, height) {
  native.setLogger('off');
  const platform = native.__testPlatform;
  platform.reset();
  platform.addOutput(platform.addAdapter('Bench Adapter'), 0, 0, width, height, width, height);
  native.startCapture(0);
  platform.queueFrame(platform.patternPixels(width, height, 1), 1);
  const frame = native.getFrame();
  native.stopCapture();
  platform.reset();
  return frame;
}

function load(frame) {
  const rects = Int32Array.from(frame.tiles.flatMap(({ x, y, width, height }) => [x, y, width, height]));
  builders.load(frame.width, frame.height, rects, frame.tiles.map((tile) => tile.data));
}

// Each builder's frames must be the module's: same keys, rectangles, bytes.
function check(name, expected) {
  const frame = builders.build(name);
  const same = JSON.stringify(Object.keys(frame)) === JSON.stringify(Object.keys(expected))
    && frame.tiles.length === expected.tiles.length
    && frame.tiles.every((tile, i) => {
      const want = expected.tiles[i];
      return JSON.stringify(Object.keys(tile)) === JSON.stringify(Object.keys(want))
        && tile.x === want.x && tile.y === want.y && tile.width === want.width && tile.height === want.height
        && Buffer.compare(tile.data, want.data) === 0;
    });
  if (!same) throw new Error(`builder ${name} makes a different frame`);
}

function roundMs(name) {
  let kept = null;
  const begin = process.hrtime.bigint();
  for (let i = 0; i < FRAMES_PER_ROUND; i++) kept = builders.build(name);
  const elapsed = Number(process.hrtime.bigint() - begin) / 1e6;
  if (kept.tiles.length === 0) throw new Error('no tiles');
  return elapsed / FRAMES_PER_ROUND;
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

function measure(width, height) {
  const frame = realFrame(width, height);
  load(frame);
  const names = builders.names();
  for (const name of names) check(name, frame);
  const rounds = Object.fromEntries(names.map((name) => [name, []]));
  for (const name of names) roundMs(name);
  for (let round = 0; round < ROUNDS; round++) {
    for (const name of names) rounds[name].push(roundMs(name));
  }
  const reference = median(rounds[REFERENCE]);
  const bytes = frame.tiles.reduce((sum, tile) => sum + tile.data.length, 0);
  out(`  ${width}x${height}: ${frame.tiles.length} tiles, ${(bytes / 1e6).toFixed(2)} MB of JPEG`);
  for (const name of names) {
    const ms = median(rounds[name]);
    out(`    ${name.padEnd(22)} ${ms.toFixed(3)} ms a frame, ${(ms * 1000 / frame.tiles.length).toFixed(2)} us a tile`
      + ` (${(ms / reference).toFixed(2)}x of ${REFERENCE})`);
  }
}

// Rounds alternate between the two; the figures are the median round's.
async function eventLoopAt4K() {
  const ms = (value) => `${value.toFixed(2)} ms`;
  scriptOutputs(1, 3840, 2160);
  const idle = await idleLoopDelay(2000);
  out(`  whole 3840x2160 frames through a Capture's frames(); an idle loop's p99 ${ms(idle)} in the same run`);
  const ways = [['own Buffers', {}], ['sharedBuffer: true', { sharedBuffer: true }]];
  const rows = ways.map(() => []);
  for (let round = 0; round < 3; round++) {
    for (const [i, [, options]] of ways.entries()) rows[i].push(await stream(1, { durationMs: 3000, options }));
  }
  for (const [i, [title]] of ways.entries()) {
    const p99 = median(rows[i].map((row) => row.p99));
    const main = median(rows[i].map((row) => row.mainPerFrame));
    const frames = median(rows[i].map((row) => row.each));
    out(`    ${title.padEnd(19)} ${frames} frames a round; event-loop p99 ${ms(p99)}, ${ms(p99 - idle)} above idle`
      + ` (goal <= 1 ms); main thread ${ms(main)} a frame`);
  }
  endStreams();
}

async function main() {
  out('Building frame objects on the main thread, each beside Node-API Sets with one napi_create_buffer_copy a tile');
  out('(module: what getFrame does now; arrayBufferView gives Uint8Arrays, not Buffers; shared: one Buffer a frame)');
  measure(1920, 1080);
  measure(3840, 2160);
  await eventLoopAt4K();
}

main().catch((error) => {
  out(error.stack);
  process.exitCode = 1;
});

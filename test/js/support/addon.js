'use strict';
// Where the JavaScript suites find what the build made. QM_BUILD_DIR names
// the build tree (default: build), relative to the repository or absolute.
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const jpeg = require('jpeg-js');

const ROOT = path.resolve(__dirname, '..', '..', '..');
const BUILD_DIR = path.resolve(ROOT, process.env.QM_BUILD_DIR || 'build');
const REAL_MODULE = path.join(BUILD_DIR, 'Release', 'quillmere-native.node');
const TEST_MODULE = path.join(BUILD_DIR, 'test-addon', 'quillmere-native-test.node');
const XPAINT = path.join(BUILD_DIR, 'bin', 'qm-xpaint');

// HRESULTs the platform can be made to return.
const HR = {
  E_FAIL: 0x80004005,
  DXGI_ERROR_ACCESS_LOST: 0x887A0026,
  DXGI_ERROR_NOT_FOUND: 0x887A0002,
};

// The layout most tests use: one adapter with three outputs, the primary
// one at the origin, one to its right and one to its left.
const OUTPUTS = [
  { rect: [0, 0, 300, 200], width: 300, height: 200 },
  { rect: [300, 0, 556, 128], width: 256, height: 128 },
  { rect: [-160, 0, 0, 90], width: 160, height: 90 },
];

// The block pattern that `qm-xpaint DISPLAY pattern SEED` paints, as
// B, G, R, A bytes: flat 32 x 32 blocks, so that JPEG keeps it closely.
function blockPattern(width, height, seed = 0) {
  const pixels = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const bx = x >> 5;
      const by = y >> 5;
      const i = (y * width + x) * 4;
      pixels[i] = ((bx + by) * 25 + seed) & 255;
      pixels[i + 1] = (by * 60 + seed) & 255;
      pixels[i + 2] = (bx * 40 + seed) & 255;
      pixels[i + 3] = 255;
    }
  }
  return pixels;
}

// Mean absolute difference, per channel, between a JPEG tile and the region
// of a B, G, R, A frame `frameWidth` pixels wide that it stands for.
function tileError(frame, frameWidth, tile) {
  const image = jpeg.decode(tile.data, { useTArray: true });
  if (image.width !== tile.width || image.height !== tile.height) {
    throw new Error(`tile (${tile.x}, ${tile.y}) decodes to ${image.width}x${image.height}`);
  }
  let sum = 0;
  for (let row = 0; row < tile.height; row++) {
    for (let col = 0; col < tile.width; col++) {
      const s = ((tile.y + row) * frameWidth + tile.x + col) * 4;
      const d = (row * tile.width + col) * 4;
      sum += Math.abs(image.data[d] - frame[s + 2]) + Math.abs(image.data[d + 1] - frame[s + 1]) +
        Math.abs(image.data[d + 2] - frame[s]);
    }
  }
  return sum / (tile.width * tile.height * 3);
}

// JPEG at quality 70 with 4:2:0 keeps flat 32-pixel blocks within a few
// levels on average; a misplaced or mis-ordered tile is off by tens.
const JPEG_TOLERANCE = 6;

function loadTestModule() {
  return require(TEST_MODULE);
}

// Forgets everything the platform knew and scripts the standard layout.
function scriptPlatform(platform, outputs = OUTPUTS) {
  platform.reset();
  const adapter = platform.addAdapter('Test Adapter');
  for (const o of outputs) platform.addOutput(adapter, ...o.rect, o.width, o.height);
}

// Runs `source` in a new Node.js process with the test module's path in
// QM_TEST_MODULE. The script may write one JSON result to fd 3
// (`report(value)` is defined for it). Returns { stdout, stderr, status, result }.
function runChild(source, { env = {}, shellPrefix = '' } = {}) {
  const prelude = `
    const report = (v) => require('node:fs').writeSync(3, JSON.stringify(v));
    const native = require(process.env.QM_TEST_MODULE);
    const platform = native.__testPlatform;
  `;
  const script = prelude + source;
  const options = {
    env: { ...process.env, QM_TEST_MODULE: TEST_MODULE, ...env },
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    encoding: 'utf8',
    timeout: 60000,
  };
  const child = shellPrefix
    ? spawnSync('/bin/sh', ['-c', `${shellPrefix} exec "$0" -e "$1"`, process.execPath, script], options)
    : spawnSync(process.execPath, ['-e', script], options);
  const text = child.output[3];
  return {
    stdout: child.stdout,
    stderr: child.stderr,
    status: child.status,
    signal: child.signal,
    result: text ? JSON.parse(text) : undefined,
  };
}

module.exports = {
  ROOT, BUILD_DIR, REAL_MODULE, TEST_MODULE, XPAINT, HR, OUTPUTS,
  loadTestModule, scriptPlatform, runChild, blockPattern, tileError, JPEG_TOLERANCE,
};

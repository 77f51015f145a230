'use strict';
// The linux-arm64 prebuild, run under qemu-user (called by name: no binfmt
// needed), with scripts/prebuild's Debian 11 root, which holds Debian 11's
// arm64 libraries, as the arm64 system:
//   - the encoder's suite, cross-built beside the binaries;
//   - the packaged binaries, loaded by the official arm64 Node.js of this
//     version: without a display, and capturing a private Xvfb of this
//     machine (an emulated process talks to it through the same kernel, its
//     socket and its shared memory alike).
// The arm64 binaries are built only as root (the root needs debootstrap and
// chroot); run as another user, this is skipped, saying so.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startXvfb } = require('../../viewer/xvfb');
const { ROOT, XPAINT, blockPattern, tileError, JPEG_TOLERANCE } = require('./support/addon');
const { officialNode } = require('./support/official-node');

const LINUX_ROOT = path.join(ROOT, 'build', 'linux-root');
const PREBUILDS = path.join(ROOT, 'prebuilds', 'linux-arm64');
const ENCODER_SUITE = path.join(LINUX_ROOT, 'qm', 'build-arm64', 'test', 'encoder', 'encoder_tests');
const APP = path.join(ROOT, 'build', 'arm64-app');
const PACKAGE = path.join(APP, 'node_modules', 'quillmere-native');
const NOT_ROOT = 'the arm64 binaries are cross-built in a Debian 11 root, and debootstrap and chroot need root';
const skip = process.getuid() === 0 ? false : NOT_ROOT;

// Emulated, the suite takes about ten times its own time.
const SUITE_TIMEOUT_MS = 300000;
const NODE_TIMEOUT_MS = 60000;

function qemu(args, options = {}) {
  return spawnSync('qemu-aarch64', ['-L', LINUX_ROOT, ...args], {
    encoding: 'utf8', maxBuffer: 64 * 1024 * 1024, ...options,
  });
}

// The installed package's run-time files, with only the arm64 binaries.
function installPackage() {
  fs.rmSync(APP, { recursive: true, force: true });
  fs.mkdirSync(path.join(PACKAGE, 'prebuilds'), { recursive: true });
  for (const entry of ['package.json', 'index.js', 'lib']) {
    fs.cpSync(path.join(ROOT, entry), path.join(PACKAGE, entry), { recursive: true });
  }
  fs.cpSync(PREBUILDS, path.join(PACKAGE, 'prebuilds', 'linux-arm64'), { recursive: true });
  fs.cpSync(path.join(ROOT, 'node_modules', 'node-gyp-build'), path.join(APP, 'node_modules', 'node-gyp-build'),
    { recursive: true });
}

// Runs SCRIPT in the arm64 Node.js, with the package's folder as `pkg`;
// the script writes its report as JSON to file descriptor 3.
function runArm64Node(node, script, env) {
  const child = qemu([node, '-e', `const pkg = ${JSON.stringify(PACKAGE)};\n${script}`], {
    env: { PATH: '/usr/bin:/bin', ...env }, timeout: NODE_TIMEOUT_MS,
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
  });
  assert.equal(child.status, 0, `${child.error || ''}${child.stdout}${child.stderr}`);
  return { report: JSON.parse(child.output[3]), stdout: child.stdout };
}

test('the linux-arm64 prebuild under qemu-user', { skip }, async (t) => {
  // Quick when nothing changed; makes the binaries and the suite on a fresh clone.
  execFileSync(path.join(ROOT, 'scripts', 'prebuild'), ['--tests'], { cwd: ROOT, stdio: 'ignore' });

  await t.test("the encoder's suite passes", () => {
    const child = qemu([ENCODER_SUITE], { timeout: SUITE_TIMEOUT_MS });
    const output = `${child.error || ''}${child.stdout}${child.stderr}`;
    assert.equal(child.status, 0, output);
    assert.match(child.stdout, /\[ {2}PASSED {2}\] [1-9][0-9]* tests?\./, output);
  });

  installPackage();
  const node = officialNode('arm64');

  await t.test('the official arm64 Node.js loads the package; without a display startCapture is false', () => {
    const { report, stdout } = runArm64Node(node, `
      const native = require(pkg);
      require('fs').writeSync(3, JSON.stringify({
        arch: process.arch,
        glibc: process.report.getReport().header.glibcVersionRuntime,
        binary: require('node-gyp-build').resolve(pkg),
        keys: Object.keys(native),
        displays: native.listDisplays(),
        started: native.startCapture(),
        state: native.getCaptureState().state,
      }));
    `, {});
    assert.equal(report.arch, 'arm64');
    assert.equal(report.glibc, '2.31');
    assert.equal(report.binary, path.join(PACKAGE, 'prebuilds', 'linux-arm64', 'quillmere-native.napi.glibc.node'));
    assert.deepEqual(report.keys.slice(0, 3), ['startCapture', 'stopCapture', 'getFrame']);
    assert.deepEqual(report.displays, []);
    assert.equal(report.started, false);
    assert.notEqual(report.state, 'capturing');
    assert.match(stdout, /^\[Native\] StartCapture default \(index 0\)$/m);
  });

  await t.test('on an Xvfb, the first frame carries every tile, each decoding to the painted picture', async () => {
    const width = 600;
    const height = 400;
    const seed = 23;
    const xvfb = await startXvfb({ width, height });
    let run;
    try {
      execFileSync(XPAINT, [xvfb.display, 'pattern', String(seed)]);
      run = runArm64Node(node, `
        const native = require(pkg);
        const displays = native.listDisplays();
        const started = native.startCapture();
        let frame = null;
        // getFrame waits at most 16 ms a call, and emulated start-up is slow.
        for (let i = 0; started && frame === null && i < 200; i++) frame = native.getFrame();
        native.stopCapture();
        const tiles = frame && frame.tiles.map((tile) => ({ ...tile, data: tile.data.toString('base64') }));
        require('fs').writeSync(3, JSON.stringify({ displays, started, frame: frame && { ...frame, tiles } }));
      `, { DISPLAY: xvfb.display });
    } finally {
      await xvfb.stop();
    }
    const { displays, started, frame } = run.report;
    assert.deepEqual(displays.map((d) => [d.width, d.height, d.primary]), [[width, height, true]]);
    assert.equal(started, true, run.stdout);
    assert.notEqual(frame, null, 'a frame within 200 getFrame calls');
    assert.deepEqual([frame.width, frame.height], [width, height]);
    assert.equal(frame.tiles.length, Math.ceil(width / 128) * Math.ceil(height / 128));
    const expected = blockPattern(width, height, seed);
    for (const tile of frame.tiles) {
      const error = tileError(expected, width, { ...tile, data: Buffer.from(tile.data, 'base64') });
      assert.ok(error < JPEG_TOLERANCE, `tile ${tile.x},${tile.y} differs by ${error.toFixed(1)} on average`);
    }
  });
});

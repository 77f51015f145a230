'use strict';
// The package as a user gets it: packed with npm pack, installed into a fresh
// project with no compiler on PATH and no install scripts, then required,
// imported by name, and capturing an Xvfb of this test's own.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startXvfb } = require('../../scripts/xvfb');
const { ROOT, XPAINT, blockPattern, tileError, JPEG_TOLERANCE } = require('./support/addon');

const WIDTH = 384;
const HEIGHT = 200;
const SEED = 41;
const SCRIPT_FUNCTIONS = ['startCapture', 'stopCapture', 'getFrame'];

// npm's own script, run by this Node.js, so that PATH can be cut down to a
// folder holding nothing but `node`.
function npmCli() {
  const npm = execFileSync('/bin/sh', ['-c', 'command -v npm'], { encoding: 'utf8' }).trim();
  return path.join(path.dirname(fs.realpathSync(npm)), 'npm-cli.js');
}

// The environment of a user's shell: none of the npm_* variables that
// `npm test` sets for its scripts, and PATH as given.
function userEnv(PATH, extra = {}) {
  const env = Object.fromEntries(Object.entries(process.env).filter(([key]) => !/^npm_/i.test(key)));
  return { ...env, PATH, ...extra };
}

function run(file, args, options) {
  const child = spawnSync(file, args, { encoding: 'utf8', timeout: 240000, ...options });
  if (child.status !== 0) {
    throw new Error(`${path.basename(file)} ${args.join(' ')}: status ${child.status} ${child.signal || ''}\n` +
      `${child.stdout}\n${child.stderr}`);
  }
  return child;
}

// Runs a script file in the consumer project; it reports one JSON value on fd 3.
function runInProject(project, file, env) {
  const child = spawnSync(process.execPath, [file], {
    cwd: project, env, encoding: 'utf8', timeout: 60000, stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
  });
  assert.equal(child.status, 0, `${file}: ${child.stderr}`);
  return { stdout: child.stdout, result: JSON.parse(child.output[3]) };
}

const CHECK_REQUIRE = `
const native = require('quillmere-native');
const path = require('node:path');
const binary = require('node-gyp-build').resolve(path.dirname(require.resolve('quillmere-native')));
require('node:fs').writeSync(3, JSON.stringify({
  keys: Object.keys(native),
  types: Object.values(native).map((value) => typeof value),
  binary: path.relative(process.cwd(), binary),
}));
`;

const CHECK_IMPORT = `
import qm, { startCapture, getFrame, stopCapture } from 'quillmere-native';
import { createRequire } from 'node:module';
import fs from 'node:fs';

const require = createRequire(import.meta.url);
const report = {
  types: [typeof startCapture, typeof getFrame, typeof stopCapture],
  sameAsDefault: qm.startCapture === startCapture && qm.getFrame === getFrame && qm.stopCapture === stopCapture,
  sameAsRequire: require('quillmere-native') === qm,
};
report.started = startCapture();
let frame = null;
// Each call waits at most 16 ms; the first frame needs the server's first update.
for (let i = 0; i < 60 && frame === null; i++) frame = getFrame();
stopCapture();
report.frame = frame && {
  width: frame.width,
  height: frame.height,
  tiles: frame.tiles.map((t) => ({ x: t.x, y: t.y, width: t.width, height: t.height, data: t.data.toString('base64') })),
};
fs.writeSync(3, JSON.stringify(report));
`;

test('a fresh project installs the packed package without a compiler and captures with it', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-consumer-'));
  let xvfb = null;
  t.after(async () => {
    if (xvfb) await xvfb.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const cli = npmCli();
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.symlinkSync(process.execPath, path.join(bin, 'node'));
  const env = userEnv(bin);
  const project = path.join(dir, 'project');
  let tarball;

  await t.test('npm pack makes a tarball with the binaries and the source build, without the tests', () => {
    // prepack (scripts/prebuild) runs here and brings prebuilds/ up to date.
    const packed = run(process.execPath, [cli, 'pack', '--json', '--pack-destination', dir],
      { cwd: ROOT, env: userEnv(process.env.PATH) });
    // The prepack script's own lines come first.
    const [info] = JSON.parse(packed.stdout.slice(packed.stdout.search(/^\[\s*\{/m)));
    tarball = path.join(dir, info.filename);
    const files = info.files.map((f) => f.path);
    for (const needed of [
      'package.json', 'README.md', 'LICENSE', 'index.js', 'index.mjs', 'index.d.ts', 'index.d.mts',
      'lib/binary-error.js', 'CMakeLists.txt', 'src/addon/CMakeLists.txt', 'src/platform/x11/CMakeLists.txt',
      'src/platform/wayland/CMakeLists.txt', 'src/platform/wayland/protocols/wlr-screencopy-unstable-v1.xml',
      'prebuilds/linux-x64/quillmere-native.napi.glibc.node', 'prebuilds/linux-x64/quillmere-x11.so',
      'prebuilds/linux-x64/quillmere-wayland.so',
      'prebuilds/win32-x64/quillmere-native.napi.node',
    ]) {
      assert.ok(files.includes(needed), `${needed} is packed`);
    }
    const extra = files.filter((f) => /^(test|bench|viewer|docs|scripts|build|node_modules|\.ci)\//.test(f));
    assert.deepEqual(extra, []);
  });

  await t.test('no compiler is on the PATH the install runs with', () => {
    for (const tool of ['cc', 'gcc', 'g++', 'c++', 'cmake', 'make']) {
      const found = spawnSync('/bin/sh', ['-c', `command -v ${tool}`], { env });
      assert.notEqual(found.status, 0, `${tool} is reachable`);
    }
  });

  await t.test('npm install <tarball> --ignore-scripts succeeds', () => {
    fs.mkdirSync(project);
    fs.writeFileSync(path.join(project, 'package.json'),
      JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }));
    run(process.execPath, [cli, 'install', tarball, '--ignore-scripts', '--prefer-offline', '--no-audit', '--no-fund'],
      { cwd: project, env });
    const installed = fs.readdirSync(path.join(project, 'node_modules')).sort();
    assert.deepEqual(installed.filter((n) => !n.startsWith('.')), ['node-gyp-build', 'quillmere-native']);
  });

  await t.test('require gives the three functions from the prebuilt binary', () => {
    fs.writeFileSync(path.join(project, 'check-require.js'), CHECK_REQUIRE);
    const { result } = runInProject(project, 'check-require.js', env);
    assert.deepEqual(result.keys.slice(0, 3), SCRIPT_FUNCTIONS);
    assert.ok(result.types.every((type) => type === 'function'), result.types.join());
    assert.equal(result.binary, path.join('node_modules', 'quillmere-native', 'prebuilds', 'linux-x64',
      'quillmere-native.napi.glibc.node'));
  });

  await t.test('named imports capture a frame of decodable tiles from the display', async () => {
    xvfb = await startXvfb({ width: WIDTH, height: HEIGHT });
    execFileSync(XPAINT, [xvfb.display, 'pattern', String(SEED)]);
    fs.writeFileSync(path.join(project, 'check-import.mjs'), CHECK_IMPORT);
    const { stdout, result } = runInProject(project, 'check-import.mjs', { ...env, DISPLAY: xvfb.display });
    assert.deepEqual(result.types, ['function', 'function', 'function']);
    assert.equal(result.sameAsDefault, true);
    assert.equal(result.sameAsRequire, true);
    assert.equal(result.started, true, stdout);
    assert.notEqual(result.frame, null, stdout);
    assert.deepEqual([result.frame.width, result.frame.height], [WIDTH, HEIGHT]);
    assert.equal(result.frame.tiles.length, Math.ceil(WIDTH / 128) * Math.ceil(HEIGHT / 128));
    const expected = blockPattern(WIDTH, HEIGHT, SEED);
    for (const tile of result.frame.tiles) {
      const error = tileError(expected, WIDTH, { ...tile, data: Buffer.from(tile.data, 'base64') });
      assert.ok(error < JPEG_TOLERANCE, `tile ${tile.x},${tile.y} differs by ${error.toFixed(1)} on average`);
    }
  });
  await t.test('the documented source build makes a module that require then takes first', () => {
    // A machine with a compiler, CMake and the headers: the full PATH.
    const full = userEnv(process.env.PATH);
    run(process.execPath, [cli, 'install', '--save-dev', 'node-addon-api', 'node-api-headers', '--prefer-offline',
      '--no-audit', '--no-fund'], { cwd: project, env: full });
    run(process.execPath, [cli, 'explore', 'quillmere-native', '--', 'npm', 'run', 'build:module'],
      { cwd: project, env: full });
    const { result } = runInProject(project, 'check-require.js', env);
    assert.deepEqual(result.keys.slice(0, 3), SCRIPT_FUNCTIONS);
    assert.equal(result.binary, path.join('node_modules', 'quillmere-native', 'build', 'Release',
      'quillmere-native.node'));
  });
});

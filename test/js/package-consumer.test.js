'use strict';
// The package as a user gets it: packed with npm pack, installed into a fresh
// project with no compiler on PATH, no install scripts and none of the
// package's development dependencies, then required, imported by name and
// capturing an Xvfb of this test's own; its viewer run with npx and its
// examples run there.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');
const { startXvfb } = require('../../viewer/xvfb');
const { ROOT, XPAINT, blockPattern, tileError, JPEG_TOLERANCE } = require('./support/addon');
const { PREBUILT } = require('../../lib/binary-error');

const WIDTH = 384;
const HEIGHT = 200;
const SEED = 41;
const SCRIPT_FUNCTIONS = ['startCapture', 'stopCapture', 'getFrame'];
const EXAMPLES = ['screenshot.js', 'websocket-page.js', 'timelapse.js'];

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

// Processes a test started, each in a process group of its own: whatever
// is left of one is ended with its group, however the test ends.
const groups = new Set();
process.on('exit', () => {
  for (const pid of groups) killGroup(pid, 'SIGKILL');
});

function killGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
    return true;
  } catch {
    return false;
  }
}

function groupAlive(pid) {
  return killGroup(pid, 0);
}

async function waitFor(condition, what, limitMs = 30000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out after ${limitMs} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Starts a long-running command in its own process group and collects what
// it prints; t.after ends the group if it is still there.
function startGroup(t, file, args, options) {
  const child = spawn(file, args, { ...options, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  groups.add(child.pid);
  const run = { child, stdout: '', stderr: '', exited: null };
  child.stdout.on('data', (chunk) => { run.stdout += chunk; });
  child.stderr.on('data', (chunk) => { run.stderr += chunk; });
  run.exit = new Promise((resolve) => child.on('exit', (code, signal) => {
    run.exited = { code, signal };
    resolve(run.exited);
  }));
  // Ends the group, and waits until none of it is left.
  run.stop = async (signal = 'SIGINT') => {
    killGroup(child.pid, signal);
    await Promise.race([run.exit, new Promise((resolve) => setTimeout(resolve, 10000))]);
    await waitFor(() => !groupAlive(child.pid), `process group ${child.pid} to end`, 10000).catch(() => {
      killGroup(child.pid, 'SIGKILL');
    });
    groups.delete(child.pid);
    return run.exited;
  };
  t.after(() => run.stop('SIGKILL'));
  return run;
}

function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// A folder of links to the given programs, for a PATH that has them and
// nothing else.
function binFolder(dir, programs) {
  fs.mkdirSync(dir);
  fs.symlinkSync(process.execPath, path.join(dir, 'node'));
  for (const program of programs) {
    const found = execFileSync('/bin/sh', ['-c', `command -v ${program}`], { encoding: 'utf8' }).trim();
    fs.symlinkSync(found, path.join(dir, program));
  }
  return dir;
}

// A JPEG tile (or picture) against the block pattern it shows.
function assertShowsPattern(tile, width, height, seed, what) {
  const error = tileError(blockPattern(width, height, seed), width, tile);
  assert.ok(error < JPEG_TOLERANCE, `${what} differs by ${error.toFixed(1)} on average`);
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

  await t.test('npm pack makes a tarball with the binaries, the source build, the viewer and the examples, without the tests', () => {
    const repositoryManifest = fs.readFileSync(path.join(ROOT, 'package.json'));
    // prepack (scripts/prebuild) runs here and brings prebuilds/ up to date.
    const packed = run(process.execPath, [cli, 'pack', '--json', '--pack-destination', dir],
      { cwd: ROOT, env: userEnv(process.env.PATH) });
    // The prepack script's own lines come first.
    const [info] = JSON.parse(packed.stdout.slice(packed.stdout.search(/^\[\s*\{/m)));
    tarball = path.join(dir, info.filename);
    const files = info.files.map((f) => f.path);
    for (const needed of [
      'package.json', 'README.md', 'LICENSE', 'CHANGELOG.md', 'docs/viewer.png',
      'index.js', 'index.mjs', 'index.d.ts', 'index.d.mts',
      'lib/binary-error.js', 'CMakeLists.txt', 'src/addon/CMakeLists.txt', 'src/platform/x11/CMakeLists.txt',
      'src/platform/wayland/CMakeLists.txt', 'src/platform/wayland/protocols/wlr-screencopy-unstable-v1.xml',
      'prebuilds/linux-x64/quillmere-native.napi.glibc.node', 'prebuilds/linux-x64/quillmere-x11.so',
      'prebuilds/linux-x64/quillmere-wayland.so', 'prebuilds/linux-x64/quillmere-portal.so',
      'src/platform/portal/CMakeLists.txt',
      'prebuilds/win32-x64/quillmere-native.napi.node',
      'viewer/server.js', 'viewer/xvfb.js', 'viewer/page/index.html',
      'examples/screenshot.js', 'examples/websocket-page.js', 'examples/timelapse.js',
      // Cross-built in scripts/prebuild's Debian 11 root, which only root can make.
      ...(process.getuid() === 0
        ? ['prebuilds/linux-arm64/quillmere-native.napi.glibc.node', 'prebuilds/linux-arm64/quillmere-x11.so',
          'prebuilds/linux-arm64/quillmere-wayland.so', 'prebuilds/linux-arm64/quillmere-portal.so'] : []),
    ]) {
      assert.ok(files.includes(needed), `${needed} is packed`);
    }
    const extra = files.filter((f) => /^(test|bench|scripts|build|node_modules|\.ci)\//.test(f) ||
      (f.startsWith('docs/') && f !== 'docs/viewer.png'));
    assert.deepEqual(extra, []);
    // The loader's list of prebuilt machines is what the package ships (not
    // as root, scripts/prebuild may leave out those it cross-builds in its root).
    const shipped = [...new Set(files.filter((f) => f.startsWith('prebuilds/')).map((f) => f.split('/')[1]))].sort();
    if (process.getuid() === 0) assert.deepEqual(shipped, [...PREBUILT].sort());
    else assert.deepEqual(shipped.filter((name) => !PREBUILT.includes(name)), []);
    // The repository's package.json is as it was.
    assert.deepEqual(fs.readFileSync(path.join(ROOT, 'package.json')), repositoryManifest);
    assert.equal(fs.existsSync(path.join(ROOT, '.package.json.repository')), false);
  });

  await t.test('the packed package.json has only scripts a consumer can run, the viewer\'s bin and its dependencies', () => {
    const manifest = JSON.parse(execFileSync('tar', ['-xzOf', tarball, 'package/package.json'], { encoding: 'utf8' }));
    const repository = JSON.parse(fs.readFileSync(path.join(ROOT, 'package.json'), 'utf8'));
    assert.deepEqual(Object.keys(manifest.scripts).sort(), ['build:module', 'start']);
    for (const [name, command] of Object.entries(manifest.scripts)) {
      assert.doesNotMatch(command, /\b(scripts|test|bench)\//, `${name}: ${command}`);
    }
    assert.deepEqual(manifest.bin, { 'quillmere-viewer': 'viewer/server.js' });
    assert.deepEqual(Object.keys(manifest.dependencies).sort(), ['node-gyp-build', 'ws']);
    assert.deepEqual(manifest.os, ['linux', 'win32']);
    assert.equal(manifest.cpu, undefined);
    for (const field of ['repository', 'homepage', 'bugs', 'keywords']) assert.ok(manifest[field], `${field} is there`);
    // Everything else is the repository's own.
    assert.deepEqual({ ...manifest, scripts: null }, { ...repository, scripts: null });
    assert.ok(repository.scripts.test && repository.scripts.prepack, 'the repository keeps its development scripts');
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
    assert.deepEqual(installed.filter((n) => !n.startsWith('.')), ['node-gyp-build', 'quillmere-native', 'ws']);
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
  await t.test('the README\'s first example runs as written, and Ctrl-C ends it', () => {
    const readme = fs.readFileSync(path.join(project, 'node_modules', 'quillmere-native', 'README.md'), 'utf8');
    const example = /```js\n([\s\S]*?)```/.exec(readme.slice(readme.indexOf('## A first example')))[1];
    // draw() counts the tiles and presses Ctrl-C after the first; what
    // follows the example runs once it ended.
    const harness = `
function draw() {
  draw.tiles = (draw.tiles || 0) + 1;
  if (draw.tiles === 1) setTimeout(() => process.kill(process.pid, 'SIGINT'), 0);
}
import { writeSync } from 'node:fs';
writeSync(3, JSON.stringify(draw.tiles));
`;
    fs.writeFileSync(path.join(project, 'app.mjs'), example + harness);
    execFileSync(XPAINT, [xvfb.display, 'pattern', String(SEED)]);
    const { result } = runInProject(project, 'app.mjs', { ...env, DISPLAY: xvfb.display });
    assert.ok(result >= Math.ceil(WIDTH / 128) * Math.ceil(HEIGHT / 128), `${result} tiles drawn`);
  });

  await t.test('npx quillmere-viewer with no DISPLAY starts its own Xvfb, serves its page, and leaves nothing when stopped', async (t2) => {
    // The viewer finds Xvfb (and no other X program) on PATH; npm exec runs
    // the command with sh.
    const withXvfb = binFolder(path.join(dir, 'bin-xvfb'), ['Xvfb', 'sh']);
    const viewerEnv = userEnv(withXvfb);
    delete viewerEnv.DISPLAY;
    const viewer = startGroup(t2, process.execPath, [cli, 'exec', '--offline', '--', 'quillmere-viewer', '--port', '0',
      '--xvfb-size', `${WIDTH}x${HEIGHT}`], { cwd: project, env: viewerEnv });
    await waitFor(() => viewer.exited || /viewer: open (\S+)/.test(viewer.stdout), 'the viewer to print its address');
    assert.equal(viewer.exited, null, `${viewer.stdout}\n${viewer.stderr}`);
    const url = new URL(/viewer: open (\S+)/.exec(viewer.stdout)[1]);
    const token = url.searchParams.get('token');
    assert.match(token, /^[0-9a-f]{32}$/);
    const xvfbLine = /viewer: Xvfb :\d+ \(\d+x\d+, pid (\d+)\).*started because of neither DISPLAY nor WAYLAND_DISPLAY is set/.exec(viewer.stdout);
    assert.ok(xvfbLine, viewer.stdout);
    const xvfbPid = Number(xvfbLine[1]);

    const page = await fetch(new URL('/', url), { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(page.status, 200);
    assert.match(await page.text(), /<script src="viewer.js"><\/script>/);
    const denied = await fetch(new URL('/', url));
    assert.equal(denied.status, 401);

    // As Ctrl-C in a terminal: SIGINT to the whole group. npm exec ends
    // as the signal says, once the viewer has stopped.
    const exited = await viewer.stop('SIGINT');
    assert.ok(exited.code === 0 || exited.signal === 'SIGINT', JSON.stringify(exited));
    assert.match(viewer.stdout, /viewer: SIGINT, stopping/);
    assert.doesNotMatch(viewer.stderr, /while stopping/);
    assert.equal(groupAlive(viewer.child.pid), false, 'npx and the viewer are gone');
    assert.equal(pidAlive(xvfbPid), false, 'its Xvfb is gone');
  });

  await t.test('npx quillmere-viewer with no DISPLAY and no Xvfb says what to do', () => {
    // npm exec runs the command with sh.
    const viewerEnv = userEnv(binFolder(path.join(dir, 'bin-sh'), ['sh']));
    delete viewerEnv.DISPLAY;
    const child = spawnSync(process.execPath, [cli, 'exec', '--offline', '--', 'quillmere-viewer', '--port', '0'],
      { cwd: project, env: viewerEnv, encoding: 'utf8', timeout: 60000 });
    assert.equal(child.status, 1, `${child.stdout}\n${child.stderr}`);
    assert.match(child.stderr, /viewer: DISPLAY is not set, so the viewer would start a private Xvfb, but Xvfb is not installed/);
    assert.match(child.stderr, /DISPLAY=:0 npx quillmere-viewer/);
    assert.match(child.stderr, /sudo apt-get install xvfb/);
  });

  await t.test('the examples run in the project as a user copies them', async (t2) => {
    // screenshot.js's own dependency, as its header says; the repository's
    // lock file has it, so it comes from npm's cache.
    run(process.execPath, [cli, 'install', 'jpeg-js', '--prefer-offline', '--no-audit', '--no-fund'], { cwd: project, env });
    for (const name of EXAMPLES) {
      fs.copyFileSync(path.join(project, 'node_modules', 'quillmere-native', 'examples', name), path.join(project, name));
    }
    const display = { ...env, DISPLAY: xvfb.display };

    await t2.test('screenshot.js writes the whole screen to one JPEG file', () => {
      execFileSync(XPAINT, [xvfb.display, 'pattern', String(SEED)]);
      const child = run(process.execPath, ['screenshot.js', 'screen.jpg'], { cwd: project, env: display, timeout: 60000 });
      assert.match(child.stdout, new RegExp(`screenshot.js: wrote screen.jpg \\(${WIDTH}x${HEIGHT}, 6 tiles\\)`));
      const data = fs.readFileSync(path.join(project, 'screen.jpg'));
      assertShowsPattern({ x: 0, y: 0, width: WIDTH, height: HEIGHT, data }, WIDTH, HEIGHT, SEED, 'screen.jpg');
    });

    await t2.test('websocket-page.js serves its page and sends every tile to a WebSocket, then stops on SIGINT', async (t3) => {
      const seed = SEED + 2;
      execFileSync(XPAINT, [xvfb.display, 'pattern', String(seed)]);
      const server = startGroup(t3, process.execPath, ['websocket-page.js', '0'], { cwd: project, env: display });
      await waitFor(() => server.exited || /open (http:\S+)/.test(server.stdout), 'websocket-page.js to print its address');
      assert.equal(server.exited, null, server.stderr);
      const url = new URL(/open (http:\S+)/.exec(server.stdout)[1]);
      const page = await fetch(url);
      assert.equal(page.status, 200);
      assert.match(await page.text(), /<canvas id="screen">/);

      const socket = new WebSocket(`ws://${url.host}/`);
      t3.after(() => socket.terminate());
      const tiles = new Map();
      socket.on('message', (data) => {
        const [frameWidth, frameHeight, x, y, width, height] = [0, 2, 4, 6, 8, 10].map((at) => data.readUInt16LE(at));
        assert.deepEqual([frameWidth, frameHeight, data[12]], [WIDTH, HEIGHT, 0]);
        tiles.set(`${x},${y}`, { x, y, width, height, data: data.subarray(13) });
      });
      await waitFor(() => tiles.size === 6, 'every tile on the WebSocket');
      for (const tile of tiles.values()) assertShowsPattern(tile, WIDTH, HEIGHT, seed, `tile ${tile.x},${tile.y}`);

      assert.deepEqual(await server.stop('SIGINT'), { code: 0, signal: null }, server.stderr);
      assert.match(server.stdout, /websocket-page.js: stopped/);
    });

    await t2.test('timelapse.js writes the whole screen, then the changed tiles, and stops on SIGINT', async (t3) => {
      const [before, after] = [SEED + 4, SEED + 6];
      execFileSync(XPAINT, [xvfb.display, 'pattern', String(before)]);
      const folder = path.join(project, 'timelapse');
      const index = path.join(folder, 'index.ndjson');
      const snapshots = () => (fs.existsSync(index) ? fs.readFileSync(index, 'utf8').trim().split('\n').filter(Boolean).map(JSON.parse) : []);
      const tileOf = (entry) => ({ ...entry, data: fs.readFileSync(path.join(folder, entry.file)) });
      const timelapse = startGroup(t3, process.execPath, ['timelapse.js', 'timelapse', '--every', '0.2'], { cwd: project, env: display });
      const [first] = await waitFor(() => timelapse.exited || snapshots().length > 0 && snapshots(), 'the first snapshot');
      assert.equal(timelapse.exited, null, timelapse.stderr);
      assert.deepEqual([first.snapshot, first.width, first.height, first.tiles.length], [1, WIDTH, HEIGHT, 6]);
      for (const entry of first.tiles) assertShowsPattern(tileOf(entry), WIDTH, HEIGHT, before, `snapshot 1 ${entry.file}`);

      // Later snapshots hold the changed tiles: painted over the first in
      // order, they show the new picture.
      execFileSync(XPAINT, [xvfb.display, 'pattern', String(after)]);
      const replayed = () => {
        const latest = new Map();
        for (const { tiles } of snapshots()) for (const entry of tiles) latest.set(`${entry.x},${entry.y}`, entry);
        return [...latest.values()].map(tileOf);
      };
      const error = (tile) => tileError(blockPattern(WIDTH, HEIGHT, after), WIDTH, tile);
      await waitFor(() => replayed().every((tile) => error(tile) < JPEG_TOLERANCE), 'the snapshots to show the new picture');
      assert.deepEqual(await timelapse.stop('SIGINT'), { code: 0, signal: null }, timelapse.stderr);
      assert.ok(snapshots().length >= 2);
      assert.ok(snapshots().slice(1).every(({ tiles }) => tiles.length > 0), 'no snapshot without a change');
    });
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

test('a pack that fails after prepack leaves the repository\'s package.json as it was', async () => {
  const manifest = path.join(ROOT, 'package.json');
  const before = fs.readFileSync(manifest);
  // The tarball cannot be written: npm stops before postpack.
  const nowhere = path.join(os.tmpdir(), `qm-no-such-folder-${process.pid}`, 'inside');
  const child = spawnSync(process.execPath, [npmCli(), 'pack', '--pack-destination', nowhere],
    { cwd: ROOT, env: userEnv(process.env.PATH), encoding: 'utf8', timeout: 240000 });
  assert.notEqual(child.status, 0, child.stdout);
  assert.match(child.stderr, /ENOENT/);
  await waitFor(() => !fs.existsSync(path.join(ROOT, '.package.json.repository')), 'package.json to be put back', 10000);
  assert.deepEqual(fs.readFileSync(manifest), before);
});

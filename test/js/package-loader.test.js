'use strict';
// index.js when no binary fits this machine, or the one that fits does not
// load: the error names the cause and the one command that fixes it. Where
// the fix can run here, the test runs it and requires the package again.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { ROOT, REAL_MODULE } = require('./support/addon');
const { noBinaryError, loadError } = require('../../lib/binary-error');

const HERE = `${process.platform}-${process.arch}`;
const ESBUILD = path.join(ROOT, 'node_modules', '.bin', 'esbuild');
const notBuilt = fs.existsSync(REAL_MODULE) ? false : `the module is not built (${REAL_MODULE})`;

function tempDir(t, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A copy of the package's loader in DIR with the given files (path ->
// content, or a Buffer) instead of its binaries.
function packageIn(dir, files, name = 'quillmere-native') {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name, main: 'index.js' }));
  fs.copyFileSync(path.join(ROOT, 'index.js'), path.join(dir, 'index.js'));
  fs.cpSync(path.join(ROOT, 'lib'), path.join(dir, 'lib'), { recursive: true });
  fs.symlinkSync(path.join(ROOT, 'node_modules'), path.join(dir, 'node_modules'));
  for (const [file, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    fs.writeFileSync(path.join(dir, file), content);
  }
  return dir;
}

// Requires DIR in a child (a loaded binary stays loaded, and a global set
// for a case stays set): the error's message and whether it kept its cause,
// or null when the require worked.
function requireInChild(dir, prelude = '') {
  const child = spawnSync(process.execPath, ['-e', `${prelude}
    let report = null;
    try { require(${JSON.stringify(dir)}); } catch (e) { report = { message: e.message, cause: Boolean(e.cause) }; }
    process.stdout.write(JSON.stringify(report));`], { encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout);
}

// The command the message gives after "Fix: ".
function fixOf(message) {
  const line = message.split('\n').find((text) => text.startsWith('Fix: '));
  assert.ok(line, `no Fix line in:\n${message}`);
  return line.slice('Fix: '.length);
}

const BINARY = `prebuilds/${HERE}/quillmere-native.napi.glibc.node`;
const SOURCE_BUILD = 'npm install --save-dev node-addon-api node-api-headers && npm explore quillmere-native -- npm run build:module';

// Each case: the files of the package, where it lies, and what the message
// must say. `fixed`: the fix runs here, and the package loads afterwards.
const CASES = [
  {
    name: 'only other platforms are prebuilt',
    files: { 'prebuilds/linux-arm64/quillmere-native.napi.glibc.node': '', 'prebuilds/darwin-x64/quillmere-native.napi.node': '' },
    message: [new RegExp(`has no binary for ${HERE}`), /prebuilt binary for .* is missing/, /prebuilds: darwin-x64, linux-arm64/,
      /build.Release \(a source build\): not there/],
    fix: 'npm ci',
  },
  {
    name: 'nothing is prebuilt or built',
    files: {},
    message: [new RegExp(`has no binary for ${HERE}`), /left out its prebuilds\/ folder/, /prebuilds: not there/],
    fix: 'npm ci',
  },
  {
    name: 'this platform\'s folder holds only a binary for another C library',
    files: { [`prebuilds/${HERE}/quillmere-native.napi.musl.node`]: '' },
    message: [new RegExp(`has no binary for ${HERE}`), new RegExp(`${HERE}: quillmere-native.napi.musl.node`)],
    fix: 'npm ci',
  },
  {
    name: 'the binary that fits does not load',
    files: { [BINARY]: 'not a shared object' },
    message: [/could not load .*quillmere-native\.napi\.glibc\.node/, /does not load: it is damaged/, /glibc 2\.31 or later/],
    fix: 'npm ci',
  },
  {
    name: 'a broken source build shadows the prebuilt binary',
    skip: notBuilt,
    files: () => ({ 'build/Release/quillmere-native.node': 'half a build', [BINARY]: fs.readFileSync(REAL_MODULE) }),
    message: [/could not load .*build.Release.quillmere-native\.node/, /is taken before the prebuilt binary .*glibc\.node/,
      /Or build it again: npm explore quillmere-native -- npm run build:module/],
    fix: (dir) => `rm -rf '${path.join(dir, 'build')}'`,
    fixed: true,
  },
  {
    name: 'a broken source build is all there is',
    files: { 'build/Release/quillmere-native.node': 'half a build' },
    message: [/could not load .*build.Release.quillmere-native\.node/, /Build it again/],
    fix: 'npm explore quillmere-native -- npm run build:module',
  },
  {
    name: 'the package lies in an Electron asar archive',
    where: 'app.asar/node_modules/quillmere-native',
    files: {},
    message: [/inside an Electron asar archive/, /Electron Forge: packagerConfig: \{ asar: \{ unpack:/],
    fix: 'electron-builder, in package.json\'s "build": "asarUnpack": ["node_modules/quillmere-native/**"]',
  },
  {
    name: 'the loader was copied into a bundle, away from the package',
    name_: 'my-app',
    files: {},
    message: [/was bundled: its code runs from/, /With webpack, in webpack.config.js: externals: \{ 'quillmere-native': 'commonjs quillmere-native' \}/],
    fix: 'esbuild app.js --bundle --platform=node --external:quillmere-native',
  },
  {
    name: 'the loader runs inside a webpack bundle',
    // webpack's runtime, as a bundle sees it.
    prelude: 'globalThis.__webpack_require__ = () => {}; globalThis.__non_webpack_require__ = require;',
    files: {},
    message: [/was bundled/, /With esbuild: esbuild app\.js --bundle --platform=node --external:quillmere-native/],
    fix: 'in webpack.config.js: externals: { \'quillmere-native\': \'commonjs quillmere-native\' }',
  },
];

for (const { name, skip = false, files, where = 'quillmere-native', name_, prelude, message, fix, fixed } of CASES) {
  test(`require throws a helpful Error when ${name}`, { skip }, (t) => {
    const dir = packageIn(path.join(tempDir(t, 'qm-loader-'), where), typeof files === 'function' ? files() : files, name_);
    const error = requireInChild(dir, prelude);
    assert.ok(error, 'require threw');
    for (const pattern of message) assert.match(error.message, pattern);
    assert.equal(fixOf(error.message), typeof fix === 'function' ? fix(dir) : fix);
    assert.ok(error.cause, 'the underlying error is kept as the cause');
    if (fixed) {
      execFileSync('/bin/sh', ['-c', fixOf(error.message)]);
      assert.equal(requireInChild(dir, prelude), null, 'the package loads after the fix');
    }
  });
}

// Machines this one cannot be: the message for each, from the same functions.
const HOSTS = {
  'win32-x64': { platform: 'win32', arch: 'x64', libc: '', node: '20.11.0' },
  'win32-arm64': { platform: 'win32', arch: 'arm64', libc: '', node: '20.11.0' },
  'linux-riscv64': { platform: 'linux', arch: 'riscv64', libc: 'glibc 2.36', node: '20.11.0' },
  'linux-x64-musl': { platform: 'linux', arch: 'x64', libc: 'musl', node: '20.11.0' },
  'linux-x64-old-glibc': { platform: 'linux', arch: 'x64', libc: 'glibc 2.28', node: '20.11.0' },
  'darwin-arm64': { platform: 'darwin', arch: 'arm64', libc: '', node: '20.11.0' },
};
const NO_APT = /apt-get/;

const HOST_CASES = [
  {
    name: 'Windows x64 without its prebuilt binary: install again, no apt',
    host: 'win32-x64',
    error: (dir, host) => noBinaryError(dir, null, { host }),
    message: [/win32-x64, Node\.js 20\.11\.0/, /left out its prebuilds\/ folder/],
    absent: [NO_APT, /build:module/],
    fix: 'npm ci',
  },
  {
    name: 'Windows x64 whose prebuilt binary does not load',
    host: 'win32-x64',
    error: (dir, host) => loadError(path.join(dir, 'prebuilds', 'win32-x64', 'quillmere-native.napi.node'),
      new Error('\\\\?\\C:\\app\\quillmere-native.napi.node is not a valid Win32 application.'), dir, { host }),
    message: [/not a valid Win32 application/, /it needs the x64 Node\.js/],
    absent: [NO_APT, /glibc/],
    fix: 'npm ci',
  },
  {
    name: 'Windows on Arm: the x64 Node.js, or a source build with QM_TURBOJPEG_ROOT',
    host: 'win32-arm64',
    error: (dir, host) => noBinaryError(dir, null, { host }),
    message: [/No binary is prebuilt for win32-arm64/, /QM_TURBOJPEG_ROOT/, /Visual Studio/],
    absent: [NO_APT],
    fix: 'run the application with the x64 Node.js (Windows on Arm runs x64 programs)',
  },
  {
    name: 'a broken source build on Windows: its own removal command',
    host: 'win32-x64',
    files: { 'prebuilds/win32-x64/quillmere-native.napi.node': '' },
    error: (dir, host) => loadError(path.join(dir, 'build', 'Release', 'quillmere-native.node'), new Error('bad image'), dir, { host }),
    message: [/is taken before the prebuilt binary/],
    absent: [NO_APT],
    fix: (dir) => `rmdir /s /q "${path.join(dir, 'build')}"`,
  },
  {
    name: 'Linux on a processor with no prebuilt binary: the source build, with Debian\'s packages',
    host: 'linux-riscv64',
    error: (dir, host) => noBinaryError(dir, null, { host }),
    message: [/No binary is prebuilt for linux-riscv64 \(glibc 2\.36\)/, /the package's are for\s+linux-x64 \(glibc\)/,
      /apt-get install g\+\+ cmake pkg-config libturbojpeg0-dev/],
    fix: SOURCE_BUILD,
  },
  {
    name: 'musl: the source build, with Alpine\'s packages',
    host: 'linux-x64-musl',
    error: (dir, host) => noBinaryError(dir, null, { host }),
    message: [/No binary is prebuilt for linux-x64 \(musl\)/, /apk add g\+\+ cmake make pkgconf libjpeg-turbo-dev libxcb-dev/],
    absent: [NO_APT],
    fix: SOURCE_BUILD,
  },
  {
    name: 'a glibc older than the prebuilt binary needs',
    host: 'linux-x64-old-glibc',
    files: { [`prebuilds/linux-x64/quillmere-native.napi.glibc.node`]: '' },
    error: (dir, host) => loadError(path.join(dir, 'prebuilds', 'linux-x64', 'quillmere-native.napi.glibc.node'),
      new Error("/lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.29' not found (required by quillmere-native.napi.glibc.node)"),
      dir, { host }),
    message: [/needs GLIBC_2\.29/, /glibc 2\.31\s+or later/],
    fix: SOURCE_BUILD,
  },
  {
    name: 'macOS: the source build, with Homebrew\'s packages',
    host: 'darwin-arm64',
    error: (dir, host) => noBinaryError(dir, null, { host }),
    message: [/No binary is prebuilt for darwin-arm64/, /brew install cmake pkg-config jpeg-turbo libxcb/],
    absent: [NO_APT],
    fix: SOURCE_BUILD,
  },
];

for (const { name, host, files = {}, error, message, absent = [], fix } of HOST_CASES) {
  test(`loader message: ${name}`, (t) => {
    const dir = packageIn(path.join(tempDir(t, 'qm-loader-'), 'quillmere-native'), files);
    const text = error(dir, HOSTS[host]).message;
    for (const pattern of message) assert.match(text, pattern);
    for (const pattern of absent) assert.doesNotMatch(text, pattern);
    assert.equal(fixOf(text), typeof fix === 'function' ? fix(dir) : fix);
  });
}

test('an esbuild bundle gets the bundler\'s message, and the command it gives makes a bundle that loads', { skip: notBuilt }, (t) => {
  const project = tempDir(t, 'qm-esbuild-');
  fs.mkdirSync(path.join(project, 'node_modules'));
  // The package as a project depends on it; its build/Release is the binary.
  fs.symlinkSync(ROOT, path.join(project, 'node_modules', 'quillmere-native'));
  fs.writeFileSync(path.join(project, 'app.js'),
    "const qm = require('quillmere-native');\nprocess.stdout.write(typeof qm.startCapture);\n");
  const env = { ...process.env, PATH: `${path.dirname(ESBUILD)}${path.delimiter}${process.env.PATH}` };
  const bundle = (command) => execFileSync('/bin/sh', ['-c', `${command} --outfile=dist/app.js --log-level=error`], { cwd: project, env });

  bundle('esbuild app.js --bundle --platform=node');
  const failed = spawnSync(process.execPath, ['dist/app.js'], { cwd: project, encoding: 'utf8' });
  assert.notEqual(failed.status, 0);
  assert.match(failed.stderr, /quillmere-native was bundled: its code runs from .*dist,/);

  bundle(fixOf(failed.stderr.slice(failed.stderr.indexOf('quillmere-native has no binary'))));
  const loaded = spawnSync(process.execPath, ['dist/app.js'], { cwd: project, encoding: 'utf8' });
  assert.equal(loaded.status, 0, loaded.stderr);
  assert.equal(loaded.stdout, 'function');
});

test('a binary without quillmere-x11.so beside it loads, and startCapture says the provider is not there and what to do',
  { skip: notBuilt }, (t) => {
    const dir = tempDir(t, 'qm-provider-');
    fs.copyFileSync(REAL_MODULE, path.join(dir, 'quillmere-native.node'));
    const child = spawnSync(process.execPath, ['-e', `
      const started = require(${JSON.stringify(path.join(dir, 'quillmere-native.node'))}).startCapture();
      process.stderr.write(JSON.stringify(started));`], { encoding: 'utf8', env: { ...process.env, DISPLAY: ':0' } });
    assert.equal(child.status, 0, child.stderr);
    assert.equal(child.stderr, 'false');
    const provider = path.join(dir, 'quillmere-x11.so');
    assert.ok(child.stdout.split('\n').includes(`[X11] Cannot load the X11 provider ${provider}: it is not there. It ships beside ` +
      'the module\'s .node file: install the package again (npm ci), and keep quillmere-x11.so beside the .node file wherever ' +
      'the package is copied (a bundle, an Electron asar archive: unpack the package)'), child.stdout);
  });

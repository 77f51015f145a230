'use strict';
// What the prebuilt Linux binaries, x64 and arm64, ask of the machine: the
// libraries they name, that a machine of theirs has them (this one for x64,
// the arm64 libraries of scripts/prebuild's Debian 11 root, through
// qemu-user, for arm64), the newest glibc and C++ runtime symbol versions
// they use, and that the x64 ones load in a bare Debian 11 root (glibc
// 2.31), which has no X libraries at all. (test/js/package-arm64.test.js
// runs the arm64 ones.)
// The floors hold only for binaries built in scripts/prebuild's Debian 11
// root, and making or entering a root (debootstrap, chroot) needs root: run
// as another user, prebuild builds x64 on this machine instead and arm64 not
// at all, and those checks are skipped, saying so.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT } = require('./support/addon');
const { officialNode } = require('./support/official-node');

const PREBUILDS = path.join(ROOT, 'prebuilds', 'linux-x64');
const ARM64_PREBUILDS = path.join(ROOT, 'prebuilds', 'linux-arm64');
const MODULE_FILE = 'quillmere-native.napi.glibc.node';
const PROVIDER_FILE = 'quillmere-x11.so';
const WAYLAND_PROVIDER_FILE = 'quillmere-wayland.so';
const PORTAL_PROVIDER_FILE = 'quillmere-portal.so';
// The Debian 11 root prebuild builds in; it also holds Debian 11's arm64
// libraries (multiarch), where qemu-user finds them.
const LINUX_ROOT = path.join(ROOT, 'build', 'linux-root');
const BARE_ROOT = path.join(ROOT, 'build', 'linux-bare-root');
// Where scripts/prebuild built the Linux binaries: "debian-11-root" or "host".
const ORIGIN_FILE = path.join(ROOT, 'build', 'prebuild-linux-origin');
const IS_ROOT = process.getuid() === 0;
const NOT_ROOT = 'this run is not root, and debootstrap and chroot need root';

const C_AND_CXX_RUNTIME = ['libc.so.6', 'libm.so.6', 'libdl.so.2', 'libpthread.so.0', 'libstdc++.so.6',
  'libgcc_s.so.1'];
const XCB = ['libxcb.so.1', 'libxcb-shm.so.0', 'libxcb-damage.so.0', 'libxcb-randr.so.0', 'libxcb-xfixes.so.0'];
const WAYLAND = ['libwayland-client.so.0'];
const PORTAL = ['libpipewire-0.3.so.0', 'libsystemd.so.0'];

// The newest symbol versions allowed: Debian 11's glibc, and GCC 10's C++
// runtime (Debian 11, Ubuntu 20.04), on both processors.
const FLOOR = { GLIBC: '2.31', GLIBCXX: '3.4.28', CXXABI: '1.3.12' };

// The libraries the system's dynamic loader finds for FILE, as ldd lists them.
function hostLibraries(file) {
  return execFileSync('ldd', [file], { encoding: 'utf8' });
}

// The same, by the arm64 dynamic loader of the Debian 11 root, run by qemu-user.
function arm64Libraries(file) {
  const loader = path.join(LINUX_ROOT, 'lib', 'ld-linux-aarch64.so.1');
  const child = spawnSync('qemu-aarch64', ['-L', LINUX_ROOT, loader, '--list', file], { encoding: 'utf8' });
  assert.equal(child.status, 0, `${child.stdout}${child.stderr}`);
  return child.stdout;
}

const PLATFORMS = [
  { dir: PREBUILDS, loader: 'ld-linux-x86-64.so.2', libraries: hostLibraries, where: 'this machine' },
  // Built only where the root is, as root.
  { dir: ARM64_PREBUILDS, loader: 'ld-linux-aarch64.so.1', libraries: arm64Libraries,
    where: "the Debian 11 root's arm64 libraries", needsRoot: true },
];

const BINARIES = PLATFORMS.flatMap((platform) => {
  const runtime = [...C_AND_CXX_RUNTIME, platform.loader];
  return [
    { platform, file: path.join(platform.dir, MODULE_FILE), allowed: runtime, required: ['libc.so.6', 'libstdc++.so.6'] },
    { platform, file: path.join(platform.dir, PROVIDER_FILE), allowed: [...runtime, ...XCB], required: XCB },
    { platform, file: path.join(platform.dir, WAYLAND_PROVIDER_FILE), allowed: [...runtime, ...WAYLAND], required: WAYLAND },
    { platform, file: path.join(platform.dir, PORTAL_PROVIDER_FILE), allowed: [...runtime, ...PORTAL], required: PORTAL },
  ];
});

function needed(file) {
  return execFileSync('readelf', ['-d', file], { encoding: 'utf8' })
    .split('\n').map((line) => /\(NEEDED\).*\[(.+)\]/.exec(line)).filter(Boolean).map((m) => m[1]);
}

function newestVersions(file) {
  const newest = {};
  const text = execFileSync('objdump', ['-T', file], { encoding: 'utf8' });
  for (const [, name, version] of text.matchAll(/\b(GLIBC|GLIBCXX|CXXABI)_([0-9.]+)\b/g)) {
    if (!newest[name] || compareVersions(version, newest[name]) > 0) newest[name] = version;
  }
  return newest;
}

function compareVersions(a, b) {
  const pa = a.split('.').map(Number);
  const pb = b.split('.').map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const d = (pa[i] || 0) - (pb[i] || 0);
    if (d !== 0) return d;
  }
  return 0;
}

let builtInOldRoot = false;

test.before(() => {
  // Quick when nothing changed; makes the binaries on a fresh clone.
  execFileSync(path.join(ROOT, 'scripts', 'prebuild'), { cwd: ROOT, stdio: 'ignore' });
  builtInOldRoot = fs.readFileSync(ORIGIN_FILE, 'utf8').trim() === 'debian-11-root';
  // Root always builds in the old root, so a host build there is a fault of prebuild's, not a reason to skip.
  if (IS_ROOT) assert.ok(builtInOldRoot, 'scripts/prebuild ran as root, yet built on this machine');
});

for (const { platform, file, allowed, required } of BINARIES) {
  const name = path.relative(path.join(ROOT, 'prebuilds'), file);
  const absent = platform.needsRoot && !IS_ROOT ? `not built: ${NOT_ROOT}` : '';

  test(`${name} names only the libraries it should`, (t) => {
    if (absent) return t.skip(absent);
    const libraries = needed(file);
    assert.deepEqual(libraries.filter((lib) => !allowed.includes(lib)), [], `${name} needs ${libraries.join(', ')}`);
    for (const lib of required) assert.ok(libraries.includes(lib), `${name} needs ${lib}`);
  });

  test(`${name} finds every library it names on ${platform.where}`, (t) => {
    if (absent) return t.skip(absent);
    const list = platform.libraries(file);
    assert.doesNotMatch(list, /not found/, list);
  });

  test(`${name} uses no symbol newer than glibc ${FLOOR.GLIBC} and GCC 10's C++ runtime`, (t) => {
    if (absent) return t.skip(absent);
    if (!builtInOldRoot) return t.skip(`built on this machine, not in a Debian 11 root: ${NOT_ROOT}`);
    const newest = newestVersions(file);
    assert.ok(newest.GLIBC, `${name} uses glibc`);
    for (const [library, version] of Object.entries(newest)) {
      assert.ok(compareVersions(version, FLOOR[library]) <= 0, `${name} needs ${library}_${version}`);
    }
  });
}

test('in a bare Debian 11 root, with no X, Wayland or PipeWire libraries, require works and startCapture says what is missing', (t) => {
  if (!IS_ROOT) return t.skip(`needs a bare Debian 11 root: ${NOT_ROOT}`);
  execFileSync(path.join(ROOT, 'scripts', 'debian-root'), [BARE_ROOT, ''], { stdio: 'ignore' });
  const libDir = path.join(BARE_ROOT, 'usr', 'lib', 'x86_64-linux-gnu');
  assert.deepEqual(fs.readdirSync(libDir).filter((f) => f.startsWith('libxcb') || f.startsWith('libwayland') ||
    f.startsWith('libpipewire')), []);

  // The installed package's run-time files, and a Node.js of this version
  // that runs on glibc 2.31.
  const app = path.join(BARE_ROOT, 'app');
  fs.rmSync(app, { recursive: true, force: true });
  const pkg = path.join(app, 'node_modules', 'quillmere-native');
  fs.mkdirSync(path.join(pkg, 'prebuilds'), { recursive: true });
  for (const entry of ['package.json', 'index.js', 'lib']) {
    fs.cpSync(path.join(ROOT, entry), path.join(pkg, entry), { recursive: true });
  }
  fs.cpSync(PREBUILDS, path.join(pkg, 'prebuilds', 'linux-x64'), { recursive: true });
  fs.cpSync(path.join(ROOT, 'node_modules', 'node-gyp-build'), path.join(app, 'node_modules', 'node-gyp-build'),
    { recursive: true });
  const node = path.join(BARE_ROOT, 'usr', 'local', 'bin', 'node');
  const portable = officialNode('x64');
  if (!fs.existsSync(node) || fs.statSync(node).ino !== fs.statSync(portable).ino) {
    fs.mkdirSync(path.dirname(node), { recursive: true });
    fs.rmSync(node, { force: true });
    // Both are under build/: a link saves a copy of a 100 MB file.
    fs.linkSync(portable, node);
  }

  const script = `
    const native = require('/app/node_modules/quillmere-native');
    const report = { keys: Object.keys(native), glibc: process.report.getReport().header.glibcVersionRuntime };
    report.started = native.startCapture();
    process.env.WAYLAND_DISPLAY = '/run/no-compositor';
    report.startedOnWayland = native.startCapture();
    require('fs').writeSync(3, JSON.stringify(report));
  `;
  const child = spawnSync('/usr/sbin/chroot', [BARE_ROOT, '/usr/local/bin/node', '-e', script], {
    env: { PATH: '/usr/bin:/bin', HOME: '/root' }, encoding: 'utf8', timeout: 60000,
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
  });
  assert.equal(child.status, 0, child.stderr);
  const report = JSON.parse(child.output[3]);
  assert.equal(report.glibc, '2.31');
  assert.deepEqual(report.keys.slice(0, 3), ['startCapture', 'stopCapture', 'getFrame']);
  assert.equal(report.started, false);
  assert.equal(report.startedOnWayland, false);
  assert.match(child.stdout, /\[Platform\] Wayland capture is not available: cannot load the Wayland provider \/app\/node_modules\/quillmere-native\/prebuilds\/linux-x64\/quillmere-wayland\.so: libwayland-client\.so\.0: cannot open shared object file.*libwayland-client0/);
  assert.match(child.stdout, /; cannot load the portal provider \/app\/node_modules\/quillmere-native\/prebuilds\/linux-x64\/quillmere-portal\.so: libpipewire-0\.3\.so\.0: cannot open shared object file.*libpipewire-0\.3-0/);
  assert.match(child.stdout, /\[X11\] Cannot load the X11 provider \/app\/node_modules\/quillmere-native\/prebuilds\/linux-x64\/quillmere-x11\.so: libxcb[^ ]*\.so\.[0-9]+: cannot open shared object file/);
});

'use strict';
// Which provider the real module captures through, by environment: each
// case runs in a process of its own with only the variables it names.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { startXvfb } = require('../../viewer/xvfb');
const { startSway, swayInstalled } = require('../../viewer/headless_sway');
const { REAL_MODULE } = require('./support/addon');

const skip = swayInstalled() ? false : 'sway is not installed (scripts/setup test installs it)';

// startCapture() in a new process: its result, the provider it reports,
// how long it took, and the lines it wrote.
function capture(env, modulePath = REAL_MODULE) {
  const script = `
    const started = Date.now();
    const native = require(${JSON.stringify(modulePath)});
    const ok = native.startCapture();
    const ms = Date.now() - started;
    const state = native.getCaptureState();
    native.stopCapture();
    require('node:fs').writeSync(3, JSON.stringify({ ok, ms, provider: state.provider ?? null, reason: state.reason ?? null }));
  `;
  const base = { PATH: process.env.PATH, HOME: process.env.HOME ?? '/' };
  if (process.env.QM_TEST_RUN) base.QM_TEST_RUN = process.env.QM_TEST_RUN;
  const child = spawnSync(process.execPath, ['-e', script], {
    env: { ...base, ...env },
    stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    encoding: 'utf8',
    timeout: 30000,
  });
  assert.equal(child.status, 0, child.stderr);
  return { ...JSON.parse(child.output[3]), lines: child.stdout.split('\n').filter((l) => l.startsWith('[Platform]')) };
}

test('the provider the module chooses', { skip }, async (t) => {
  const xvfb = await startXvfb({ width: 320, height: 240 });
  const sway = await startSway({ width: 320, height: 240 });
  t.after(async () => {
    await xvfb.stop();
    await sway.stop();
  });
  const nowhere = path.join(sway.runtimeDir, 'wayland-none');

  const cases = [
    { name: 'only DISPLAY: X11, as always, with no new line', env: { DISPLAY: xvfb.display }, ok: true, provider: 'x11', lines: [] },
    { name: 'only WAYLAND_DISPLAY: Wayland', env: { WAYLAND_DISPLAY: sway.socket }, ok: true, provider: 'wayland', lines: [] },
    {
      name: 'a socket named in XDG_RUNTIME_DIR, as a session names it: Wayland',
      env: { WAYLAND_DISPLAY: path.basename(sway.socket), XDG_RUNTIME_DIR: sway.runtimeDir },
      ok: true,
      provider: 'wayland',
      lines: [],
    },
    {
      name: 'a socket name without XDG_RUNTIME_DIR: false, saying why',
      env: { QUILLMERE_PROVIDER: 'wayland', WAYLAND_DISPLAY: path.basename(sway.socket) },
      ok: false,
      lines: [/^\[Platform\] QUILLMERE_PROVIDER=wayland cannot start: not-available: XDG_RUNTIME_DIR is not set, so WAYLAND_DISPLAY=wayland-\d+ names no socket$/],
    },
    { name: 'both: Wayland first', env: { WAYLAND_DISPLAY: sway.socket, DISPLAY: xvfb.display }, ok: true, provider: 'wayland', lines: [] },
    {
      name: 'both, with no compositor behind WAYLAND_DISPLAY: X11 through XWayland, saying so',
      env: { WAYLAND_DISPLAY: nowhere, DISPLAY: xvfb.display },
      ok: true,
      provider: 'x11',
      lines: [/^\[Platform\] Wayland capture is not available \(no compositor at WAYLAND_DISPLAY=.*wayland-none: .*\); capturing X11 through XWayland at DISPLAY=:\d+: Wayland windows may be missing$/],
    },
    { name: 'forced X11 with both: X11', env: { QUILLMERE_PROVIDER: 'x11', WAYLAND_DISPLAY: sway.socket, DISPLAY: xvfb.display }, ok: true, provider: 'x11', lines: [] },
    { name: 'forced Wayland with both: Wayland', env: { QUILLMERE_PROVIDER: 'wayland', WAYLAND_DISPLAY: sway.socket, DISPLAY: xvfb.display }, ok: true, provider: 'wayland', lines: [] },
    {
      name: 'forced Wayland without a compositor: false and why, never X11',
      env: { QUILLMERE_PROVIDER: 'wayland', DISPLAY: xvfb.display },
      ok: false,
      reason: 'not-available',
      lines: [/^\[Platform\] QUILLMERE_PROVIDER=wayland cannot start: not-available: WAYLAND_DISPLAY is not set$/],
    },
    {
      name: 'forced X11 without an X display: false and why, never Wayland',
      env: { QUILLMERE_PROVIDER: 'x11', WAYLAND_DISPLAY: sway.socket },
      ok: false,
      reason: 'not-available',
      lines: [/^\[Platform\] QUILLMERE_PROVIDER=x11 cannot start: not-available: DISPLAY is not set$/],
    },
    {
      name: 'a provider of another name: false',
      env: { QUILLMERE_PROVIDER: 'mir', WAYLAND_DISPLAY: sway.socket, DISPLAY: xvfb.display },
      ok: false,
      lines: [/^\[Platform\] QUILLMERE_PROVIDER=mir names no provider \(wayland, portal or x11\)$/],
    },
    { name: 'neither display: false', env: {}, ok: false, reason: 'no-display', lines: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const result = capture(c.env);
      assert.equal(result.ok, c.ok);
      if (c.ok) assert.equal(result.provider, c.provider);
      if (c.reason) assert.equal(result.reason, c.reason);
      assert.equal(result.lines.length, c.lines.length, result.lines.join('\n'));
      c.lines.forEach((pattern, i) => assert.match(result.lines[i], pattern));
      // No display to wait for: the answer comes at once.
      if (!c.ok) assert.ok(result.ms < 2000, `startCapture took ${result.ms} ms`);
    });
  }

  await t.test('without the Wayland provider (no libwayland): the module loads, X11 works, and the line says what is missing', () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-no-wayland-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    for (const file of ['quillmere-native.node', 'quillmere-x11.so']) {
      fs.copyFileSync(path.join(path.dirname(REAL_MODULE), file), path.join(folder, file));
    }
    const copy = path.join(folder, 'quillmere-native.node');
    const missing = /cannot load the Wayland provider .*quillmere-wayland\.so: .*cannot open shared object file.*\. Capture on Wayland needs libwayland-client/;

    const fallback = capture({ WAYLAND_DISPLAY: sway.socket, DISPLAY: xvfb.display }, copy);
    assert.deepEqual([fallback.ok, fallback.provider], [true, 'x11']);
    assert.equal(fallback.lines.length, 1);
    assert.match(fallback.lines[0], missing);
    assert.match(fallback.lines[0], /Wayland windows may be missing$/);

    const forced = capture({ QUILLMERE_PROVIDER: 'wayland', WAYLAND_DISPLAY: sway.socket, DISPLAY: xvfb.display }, copy);
    assert.equal(forced.ok, false);
    assert.match(forced.lines[0], /^\[Platform\] QUILLMERE_PROVIDER=wayland cannot start: not-available: /);
    assert.match(forced.lines[0], missing);

    assert.deepEqual(capture({ DISPLAY: xvfb.display }, copy).lines, [], 'X11 alone, as always');
  });

  await t.test('without the portal provider (no libpipewire or libsystemd): the module loads, the others work, and the line says what is missing', () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-no-portal-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    for (const file of ['quillmere-native.node', 'quillmere-x11.so', 'quillmere-wayland.so']) {
      fs.copyFileSync(path.join(path.dirname(REAL_MODULE), file), path.join(folder, file));
    }
    const copy = path.join(folder, 'quillmere-native.node');
    const missing = /cannot load the portal provider .*quillmere-portal\.so: .*cannot open shared object file.*\. Capture through the desktop portal needs libpipewire-0\.3 and libsystemd/;

    const forced = capture({ QUILLMERE_PROVIDER: 'portal', WAYLAND_DISPLAY: sway.socket, DISPLAY: xvfb.display }, copy);
    assert.deepEqual([forced.ok, forced.reason], [false, 'not-available']);
    assert.match(forced.lines[0], /^\[Platform\] QUILLMERE_PROVIDER=portal cannot start: not-available: /);
    assert.match(forced.lines[0], missing);

    const fallback = capture({ WAYLAND_DISPLAY: nowhere, DISPLAY: xvfb.display }, copy);
    assert.deepEqual([fallback.ok, fallback.provider], [true, 'x11']);
    assert.match(fallback.lines[0], missing);
    const wayland = capture({ WAYLAND_DISPLAY: sway.socket }, copy);
    assert.deepEqual([wayland.ok, wayland.provider, wayland.lines], [true, 'wayland', []]);
  });
});

'use strict';
// The portal suites' desktop without a desktop: a private D-Bus session bus
// (dbus-daemon), a PipeWire daemon, the scripted producer qm-pwproduce as
// the screen, and the stand-in portal (test/portal/standin_portal.py)
// handing its node out. Everything lives in a temporary runtime folder of
// its own and ends with stop(), on every path.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { ROOT, BUILD_DIR } = require('./addon');

const PRODUCER = path.join(BUILD_DIR, 'bin', 'qm-pwproduce');
const STANDIN = path.join(ROOT, 'test', 'portal', 'standin_portal.py');
const PYTHON = '/usr/bin/python3';

function have(command, args = ['--version']) {
  try {
    return spawnSync(command, args, { stdio: 'ignore', timeout: 10000 }).status === 0;
  } catch {
    return false;
  }
}

// Why the suites cannot run here, or false.
function portalSkip() {
  if (!fs.existsSync(path.join(BUILD_DIR, 'Release', 'quillmere-portal.so'))) return 'the portal provider was not built (libpipewire-0.3-dev, libsystemd-dev)';
  if (!fs.existsSync(PRODUCER)) return 'qm-pwproduce was not built';
  if (!have('pipewire')) return 'pipewire is not installed (scripts/setup test installs it)';
  if (!have('dbus-daemon')) return 'dbus-daemon is not installed';
  if (!have(PYTHON, ['-c', 'import dbus, gi'])) return 'python3-dbus or python3-gi is not installed';
  return false;
}

// A child whose stdout is read line by line; `expect` waits for a line
// matching a pattern (lines seen before are searched first, once each).
class LineChild {
  constructor(name, command, args, env) {
    this.name = name;
    this.lines = [];
    this.stderr = '';
    this.waiters = [];
    this.child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let text = '';
    this.child.stdout.on('data', (chunk) => {
      text += chunk;
      let end;
      while ((end = text.indexOf('\n')) >= 0) {
        this.lines.push(text.slice(0, end));
        text = text.slice(end + 1);
      }
      this.wake();
    });
    this.child.stderr.on('data', (chunk) => { this.stderr = (this.stderr + chunk).slice(-4000); });
    this.child.stdin.on('error', () => {});
    this.child.on('exit', () => this.wake());
  }

  get running() { return this.child.exitCode === null && this.child.signalCode === null; }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  // Every line seen so far that matches, without waiting.
  seen(pattern) { return this.lines.filter((line) => pattern.test(line)); }

  async expect(pattern, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const index = this.lines.findIndex((line) => pattern.test(line));
      if (index >= 0) return this.lines.splice(index, 1)[0];
      if (!this.running) throw new Error(`${this.name} exited (${this.child.exitCode ?? this.child.signalCode}) waiting for ${pattern}: ${this.stderr}`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`${this.name}: no ${pattern} within ${timeoutMs} ms: ${this.stderr}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => { clearTimeout(timer); resolve(); });
      });
    }
  }

  async command(line, answer, timeoutMs) {
    this.child.stdin.write(`${line}\n`);
    return this.expect(answer, timeoutMs);
  }

  stop() {
    return new Promise((resolve) => {
      if (!this.running) return resolve();
      this.child.once('exit', () => resolve());
      this.child.kill('SIGTERM');
      setTimeout(() => { if (this.running) this.child.kill('SIGKILL'); }, 2000).unref();
    });
  }
}

// A headless mutter on the desktop's bus and PipeWire, its monitor cast
// through the stand-in, and a linker for the module's stream.
async function startMutter(desktop, env, children, width, height) {
  const compositor = new LineChild('mutter', 'mutter',
    ['--headless', '--virtual-monitor', `${width}x${height}`, '--wayland', '--no-x11', '--wayland-display', 'wayland-qm'],
    { ...env, MUTTER_DEBUG: '' });
  children.push(compositor);
  desktop.mutter = compositor;
  desktop.waylandSocket = path.join(desktop.runtime, 'wayland-qm');
  await waitForFile(desktop.waylandSocket, 20000, compositor);
  // Mutter's ScreenCast name is taken once its monitor is up.
  const deadline = Date.now() + 20000;
  for (;;) {
    const names = spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
      'org.freedesktop.DBus.ListNames'], { env, encoding: 'utf8' }).stdout || '';
    if (names.includes('org.gnome.Mutter.ScreenCast')) break;
    if (Date.now() > deadline) throw new Error(`mutter's ScreenCast did not appear: ${compositor.stderr}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await desktop.portal.command('mutter Meta-0', /^ok$/);
  desktop.linker = new LineChild('qm-pwproduce --link', PRODUCER, ['--link'], env);
  children.push(desktop.linker);
  await desktop.linker.expect(/^ready$/);
}

async function waitForFile(file, timeoutMs, process) {
  const deadline = Date.now() + timeoutMs;
  while (!fs.existsSync(file)) {
    if (!process.running) throw new Error(`${process.name} exited: ${process.stderr}`);
    if (Date.now() > deadline) throw new Error(`${file} did not appear within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/**
 * Starts the bus, PipeWire, the producer (width x height, upright, turned
 * by `transform` from the start, its buffers of the kind `buffers` names:
 * memfd, dmabuf or dmabuf-tiled) and the stand-in
 * portal, and points this process at them: DBUS_SESSION_BUS_ADDRESS,
 * XDG_STATE_HOME (the restore token's folder), QUILLMERE_PROVIDER=portal
 * (unless `provider` says otherwise) and QUILLMERE_PORTAL_DIALOG_MS
 * (`dialogMs`). stop() ends them all and restores the environment.
 *
 * With `mutter`, the screen is a headless mutter (--virtual-monitor
 * width x height) instead of the producer: the stand-in casts its monitor
 * through mutter's own ScreenCast interface, and qm-pwproduce --link
 * links the module's stream to mutter's node, as a session manager would.
 * `desktop.waylandSocket` is mutter's Wayland socket, for a painter.
 */
async function startPortalDesktop({ width = 640, height = 480, transform = 0, buffers = 'memfd', dialogMs = 3000, provider = 'portal', mutter = false } = {}) {
  const runtime = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-portal-'));
  fs.chmodSync(runtime, 0o700);
  const bus = `unix:path=${path.join(runtime, 'bus')}`;
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: bus, PIPEWIRE_DEBUG: '0' };
  delete env.PIPEWIRE_REMOTE;
  const children = [];
  const saved = {};
  const setEnv = (name, value) => {
    if (!(name in saved)) saved[name] = process.env[name];
    if (value === undefined) delete process.env[name];
    else process.env[name] = value;
  };
  const desktop = {
    runtime,
    stateHome: path.join(runtime, 'state'),
    tokenFile: path.join(runtime, 'state', 'quillmere', 'portal-restore-token'),
    producer: null,
    portal: null,
    pipewire: null,
    node: 0,
    width,
    height,
    async startPipeWire() {
      const socket = path.join(runtime, 'pipewire-0');
      fs.rmSync(socket, { force: true });
      desktop.pipewire = new LineChild('pipewire', 'pipewire', [], env);
      children.push(desktop.pipewire);
      await waitForFile(socket, 10000, desktop.pipewire);
    },
    async startProducer(w = desktop.width, h = desktop.height) {
      desktop.producer = new LineChild('qm-pwproduce', PRODUCER, [String(w), String(h), String(transform), buffers], env);
      children.push(desktop.producer);
      const ready = await desktop.producer.expect(/^ready /);
      desktop.node = Number(ready.split(' ')[1]);
      if (desktop.portal) await desktop.portal.command(`node ${desktop.node} ${w} ${h}`, /^ok$/);
    },
    // PipeWire stops (with the producer), and both start again: the
    // client's stream breaks and its node is gone.
    async restartPipeWire() {
      await desktop.producer.stop();
      await desktop.pipewire.stop();
      await desktop.startPipeWire();
      await desktop.startProducer();
    },
    paint(command) { return desktop.producer.command(command, /^(done|ok|links)/); },
    portalCommand(command) { return desktop.portal.command(command, /^ok$/); },
    // Once the stand-in's lines so far are read (a call into the module
    // blocks this process while the portal writes them).
    async sync() { await desktop.portal.command('ping', /^ok$/); },
    async dialogs() {
      await desktop.sync();
      return desktop.portal.seen(/^dialog$/).length;
    },
    async stop() {
      for (const child of children.reverse()) await child.stop();
      for (const [name, value] of Object.entries(saved)) {
        if (value === undefined) delete process.env[name];
        else process.env[name] = value;
      }
      fs.rmSync(runtime, { recursive: true, force: true });
    },
  };
  try {
    const daemon = new LineChild('dbus-daemon', 'dbus-daemon',
      ['--session', '--nofork', '--nopidfile', `--address=${bus}`, '--print-address=1'], env);
    children.push(daemon);
    await daemon.expect(/^unix:/);
    await desktop.startPipeWire();
    desktop.portal = new LineChild('stand-in portal', PYTHON, [STANDIN], env);
    children.push(desktop.portal);
    await desktop.portal.expect(/^ready$/);
    if (mutter) await startMutter(desktop, env, children, width, height);
    else await desktop.startProducer();
  } catch (err) {
    await desktop.stop();
    throw err;
  }
  setEnv('DBUS_SESSION_BUS_ADDRESS', bus);
  setEnv('XDG_STATE_HOME', desktop.stateHome);
  setEnv('QUILLMERE_PROVIDER', provider);
  setEnv('QUILLMERE_PORTAL_DIALOG_MS', String(dialogMs));
  return desktop;
}

module.exports = { startPortalDesktop, portalSkip, LineChild };

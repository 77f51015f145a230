'use strict';
// Starts a headless sway (wlroots' headless backend, the pixman renderer, no
// input devices) in a runtime folder of its own, and stops it again. The
// viewer shows it when there is no display; the Wayland suites and the
// benchmark capture it.
//
// sway refuses to run as root: as root it runs as the unprivileged user
// `nobody`, in a runtime folder that user owns. The socket is reached by its
// path (WAYLAND_DISPLAY may be absolute), so the caller's own
// XDG_RUNTIME_DIR is left alone.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const RUN_AS = 'nobody';

function swayInstalled() {
  return spawnSync('sway', ['--version'], { stdio: 'ignore' }).status === 0;
}

function userIds(name) {
  const uid = spawnSync('id', ['-u', name], { encoding: 'utf8' });
  const gid = spawnSync('id', ['-g', name], { encoding: 'utf8' });
  if (uid.status !== 0 || gid.status !== 0) throw new Error(`no user ${name} to run sway as`);
  return { uid: Number(uid.stdout), gid: Number(gid.stdout) };
}

// The sway configuration: each output's mode, place and transform; no
// XWayland, no borders. With `demo`, for the viewer: a coloured background
// and a bar whose clock ticks every second, so the picture is live.
function swayConfig(outputs, { demo = false } = {}) {
  const lines = ['xwayland disable', 'default_border none', 'default_floating_border none'];
  if (demo) {
    lines.push('output * bg #27374d solid_color');
    lines.push('bar {', '  position top', "  status_command while date +'%Y-%m-%d %H:%M:%S'; do sleep 1; done", '}');
  }
  let x = 0;
  outputs.forEach((o, i) => {
    const name = `HEADLESS-${i + 1}`;
    const position = o.x !== undefined ? `${o.x} ${o.y ?? 0}` : `${x} 0`;
    lines.push(`output ${name} mode ${o.width}x${o.height} position ${position} transform ${o.transform ?? 'normal'}`);
    const sideways = /90|270/.test(String(o.transform ?? ''));
    x += sideways ? o.height : o.width;
  });
  return `${lines.join('\n')}\n`;
}

function run(command, args, env) {
  return spawnSync(command, args, { env, encoding: 'utf8', timeout: 5000 });
}

// The outputs as sway reports them, or null while its IPC does not answer.
// Its IPC socket is named for its process (one of a sway that was killed
// may still lie in the folder).
function swayOutputs(runtimeDir, pid, env) {
  const ipc = fs.readdirSync(runtimeDir).find((f) => f.startsWith('sway-ipc.') && f.endsWith(`.${pid}.sock`));
  if (!ipc) return null;
  const reply = run('swaymsg', ['-s', path.join(runtimeDir, ipc), '-r', '-t', 'get_outputs'], env);
  if (reply.status !== 0) return null;
  try {
    return JSON.parse(reply.stdout);
  } catch {
    return null;
  }
}

// A small shell that holds the read end of a pipe from this process and,
// once the pipe closes (this process ended, however), ends sway.
function guardChild(pid) {
  const guard = spawn('sh', ['-c', 'cat >/dev/null; kill "$1" 2>/dev/null', 'headless-sway-guard', String(pid)], {
    stdio: ['pipe', 'ignore', 'ignore'],
    detached: true,
  });
  guard.on('error', () => {});
  guard.unref();
  guard.stdin.unref();
  return guard;
}

function waylandSocket(runtimeDir) {
  const name = fs.readdirSync(runtimeDir).find((f) => /^wayland-\d+$/.test(f));
  return name ? path.join(runtimeDir, name) : null;
}

/**
 * @param {{outputs?: {width: number, height: number, transform?: string, x?: number, y?: number}[],
 *   width?: number, height?: number, runtimeDir?: string, timeoutMs?: number, demo?: boolean, guard?: boolean}} [options]
 *   runtimeDir: a folder from an earlier start, to come back on the same socket.
 *   demo: a background and a ticking bar (the viewer's); guard: sway ends
 *   with this process even if it dies without stopping it.
 * @returns {Promise<{socket: string, runtimeDir: string, pid: number, outputs: object[], command: (...words: string[]) => boolean,
 *   process: import('node:child_process').ChildProcess, stop: (opts?: {keepRuntimeDir?: boolean, signal?: string}) => Promise<void>}>}
 */
async function startSway(options = {}) {
  const { width = 1280, height = 720, timeoutMs = 10000 } = options;
  const outputs = options.outputs ?? [{ width, height }];
  const runtimeDir = options.runtimeDir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'qm-sway-'));
  const asRoot = process.getuid && process.getuid() === 0;
  const ids = asRoot ? userIds(RUN_AS) : null;
  const configFile = path.join(runtimeDir, 'config');
  fs.writeFileSync(configFile, swayConfig(outputs, { demo: options.demo }));
  if (ids) {
    fs.chownSync(runtimeDir, ids.uid, ids.gid);
    fs.chownSync(configFile, ids.uid, ids.gid);
  }
  fs.chmodSync(runtimeDir, 0o700);

  const env = {
    PATH: process.env.PATH,
    HOME: runtimeDir,
    XDG_RUNTIME_DIR: runtimeDir,
    WLR_BACKENDS: 'headless',
    WLR_RENDERER: 'pixman',
    WLR_LIBINPUT_NO_DEVICES: '1',
    WLR_HEADLESS_OUTPUTS: String(outputs.length),
  };
  // The test runner's mark, so that a sway left behind is found and ended.
  if (process.env.QM_TEST_RUN) env.QM_TEST_RUN = process.env.QM_TEST_RUN;
  const [command, args] = ids
    ? ['setpriv', [`--reuid=${ids.uid}`, `--regid=${ids.gid}`, '--clear-groups', 'sway', '-c', configFile]]
    : ['sway', ['-c', configFile]];
  // Guarded, it is in a process group of its own: a Ctrl-C reaches only
  // this process, which stops capture before it stops sway.
  const child = spawn(command, args, { env, stdio: ['ignore', 'ignore', 'pipe'], detached: Boolean(options.guard) });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr = (stderr + chunk).slice(-4000); });

  const stop = ({ keepRuntimeDir = false, signal = 'SIGTERM' } = {}) => new Promise((resolve) => {
    const done = () => {
      if (guard) guard.kill('SIGKILL');
      if (!keepRuntimeDir) fs.rmSync(runtimeDir, { recursive: true, force: true });
      resolve();
    };
    if (child.exitCode !== null || child.signalCode !== null) return done();
    child.once('exit', done);
    child.kill(signal);
    setTimeout(() => child.kill('SIGKILL'), 3000).unref();
  });

  const guard = options.guard ? guardChild(child.pid) : null;

  const deadline = Date.now() + timeoutMs;
  let exited = false;
  child.once('exit', (code, signal) => { exited = true; stderr += `(sway exited: ${code ?? signal})`; });
  child.once('error', () => { exited = true; });
  while (Date.now() < deadline && !exited) {
    const socket = waylandSocket(runtimeDir);
    const listed = socket ? swayOutputs(runtimeDir, child.pid, env) : null;
    const configured = listed && listed.length === outputs.length &&
      listed.every((o, i) => o.current_mode && o.current_mode.width === outputs[i].width &&
        o.current_mode.height === outputs[i].height);
    if (configured) {
      // A sway command through its IPC ("output HEADLESS-1 mode 640x480"); true when sway carried it out.
      const command = (...words) => {
        const ipc = fs.readdirSync(runtimeDir).find((f) => f.startsWith('sway-ipc.') && f.endsWith(`.${child.pid}.sock`));
        const reply = run('swaymsg', ['-s', path.join(runtimeDir, ipc), '-r', ...words], env);
        return reply.status === 0;
      };
      return { socket, runtimeDir, pid: child.pid, outputs: listed, process: child, command, stop };
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const why = exited ? 'it exited' : `not within ${timeoutMs} ms`;
  await stop();
  throw new Error(`headless sway did not start: ${why}\n${stderr}`);
}

module.exports = { startSway, swayInstalled, swayConfig };

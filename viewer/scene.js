'use strict';
// A private Xvfb with something moving on it, so that the viewer shows a live
// picture on a machine without a desktop: a ticking xclock, xeyes and a
// spinning ico on a plain background (Debian's x11-apps and x11-xserver-utils),
// split into monitors side by side where xrandr can.
const { spawn } = require('node:child_process');
const { startXvfb, stopProcess } = require('./xvfb');

const BACKGROUND = '#27374d';

function run(command, args, env) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { env, stdio: 'ignore' });
    child.on('error', () => resolve(false));
    child.on('exit', (code) => resolve(code === 0));
  });
}

function startProgram(command, args, env) {
  const child = spawn(command, args, { env, stdio: 'ignore' });
  return new Promise((resolve) => {
    child.once('spawn', () => resolve(child));
    child.once('error', () => resolve(null));
  });
}

// If the viewer dies without stopping the scene (a crash, SIGKILL), the
// scene must not outlive it: a small shell holds the read end of a pipe from
// us and, when that pipe closes, terminates the scene's processes. It uses
// only the shell's builtins, so it works whatever PATH holds.
function startWatchdog(pids) {
  const script = 'while read -r _; do :; done; kill "$@" 2>/dev/null';
  const watchdog = spawn('/bin/sh', ['-c', script, 'viewer-scene-watchdog', ...pids.map(String)], {
    stdio: ['pipe', 'ignore', 'ignore'],
    detached: true, // not in our process group: a Ctrl-C is ours to handle
  });
  watchdog.on('error', () => {});
  watchdog.unref();
  watchdog.stdin.unref();
  return watchdog;
}

// The scene's programs and where their windows go on a width x height screen
// of `monitors` side by side.
function sceneLayout({ width, height }, monitors = 1) {
  const side = Math.max(120, Math.min(260, Math.round(height / 3)));
  const icoWidth = Math.round(width / 4);
  return [
    { command: 'xclock', args: ['-update', '1'], rect: { x: 40, y: 40, w: side, h: side } },
    { command: 'xeyes', args: [], rect: { x: side + 80, y: 40, w: Math.round(side * 1.3), h: side } },
    // A spinning polyhedron, about 30 pictures a second, at the bottom left
    // (of the last monitor, so that each has something moving).
    { command: 'ico', args: ['-faces', '-noedges', '-sleep', '0.033'],
      rect: { x: monitors > 1 ? width - icoWidth - 40 : 40, y: height - side - 40, w: icoWidth, h: side } },
  ];
}

// Splits the screen into `count` RandR monitors side by side (xrandr
// --setmonitor, x11-xserver-utils): the first takes the Xvfb's one output,
// whose own monitor then goes, the others none. Returns the monitors made;
// when xrandr is missing or refuses one, those made are taken back and the
// screen stays one display.
async function splitIntoMonitors(env, { width, height }, count) {
  if (count < 2) return 1;
  const made = [];
  for (let i = 0; i < count; i++) {
    const left = Math.floor((width * i) / count);
    const right = Math.floor((width * (i + 1)) / count);
    const name = `XVFB-${i + 1}`;
    const geometry = `${right - left}/1x${height}/1+${left}+0`;
    if (!(await run('xrandr', ['--setmonitor', name, geometry, i === 0 ? 'screen' : 'none'], env))) {
      for (const other of made) await run('xrandr', ['--delmonitor', other], env);
      return 1;
    }
    made.push(name);
  }
  return count;
}

// Returns {display, monitors: how many displays it shows as, programs:
// names of the scene programs that run, stop()}.
async function startScene({ width = 1280, height = 720, monitors = 1 } = {}) {
  const xvfb = await startXvfb({ width, height });
  const env = { ...process.env, DISPLAY: xvfb.display };
  const children = [];
  const programs = [];
  const shown = await splitIntoMonitors(env, { width, height }, monitors);
  if (await run('xsetroot', ['-solid', BACKGROUND], env)) programs.push('xsetroot');
  const wanted = sceneLayout({ width, height }, shown).map(({ command, args, rect }) => [command, [...args, '-geometry', `${rect.w}x${rect.h}+${rect.x}+${rect.y}`]]);
  for (const [command, args] of wanted) {
    const child = await startProgram(command, args, env);
    if (child) {
      children.push(child);
      programs.push(command);
    }
  }

  const watchdog = startWatchdog([...children, xvfb.process].map((child) => child.pid));

  let stopping = null;
  function stop() {
    if (!stopping) {
      watchdog.kill('SIGKILL');
      stopping = Promise.all(children.map(stopProcess)).then(() => xvfb.stop());
    }
    return stopping;
  }
  return { display: xvfb.display, pid: xvfb.process.pid, monitors: shown, programs, stop };
}

module.exports = { startScene, sceneLayout };

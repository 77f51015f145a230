#!/usr/bin/env node
'use strict';
// The live viewer: captures the displays its pages watch with the native
// module (a Capture per display) and streams them to browser pages. The package's `quillmere-viewer` command, and
// `npm start` in a clone, run it; `--help` lists the options.
const fs = require('node:fs');
const path = require('node:path');
const { parseOptions, UsageError, USAGE, TOKEN_VARIABLE } = require('./options');
const { startScene } = require('./scene');
const { startSway, swayInstalled } = require('./headless_sway');
const { startViewer } = require('./viewer_server');
const { StatusLine } = require('./status_line');
const { isLoopbackHost } = require('./access');
const { startSession, describeTarget, describeOutput, describeState } = require('./session');
const { targetDisplay } = require('./display_source');

function say(text) {
  process.stdout.write(`${text}\n`);
}

// In a clone, scripts/setup builds the module; an installed package has no
// scripts/, and the loader's own message says what to do.
function loadHint() {
  return fs.existsSync(path.join(__dirname, '..', 'scripts', 'setup')) ? ' (in a clone, npm start builds it)' : '';
}

// What to do when a private display is wanted and Xvfb is not installed.
function noXvfbMessage(reason) {
  const why = reason === '--xvfb' ? '--xvfb needs Xvfb' : 'DISPLAY is not set, so the viewer would start a private Xvfb';
  return [
    `viewer: ${why}, but Xvfb is not installed. Either:`,
    '  capture the desktop you are on: DISPLAY=:0 npx quillmere-viewer',
    '  or install Xvfb (Debian and Ubuntu: sudo apt-get install xvfb; Fedora: sudo dnf install xorg-x11-server-Xvfb)',
    '  and start the viewer again; x11-apps adds the moving demo scene (xclock, xeyes, ico).',
  ].join('\n');
}

// A line for every change of state that a user watching the terminal
// should know of: lost, recovered, another display picked.
// The display a session captures, as its environment names it: the
// compositor's socket on Wayland, else the X display.
function displayName(state = null) {
  const wayland = state ? state.provider === 'wayland' : !process.env.DISPLAY;
  return (wayland ? process.env.WAYLAND_DISPLAY : process.env.DISPLAY) ?? process.env.DISPLAY;
}

// With a capture per display, each stream's state is its own.
function sessionReporter(status) {
  const lastOf = new Map(); // stream (its display's key; null for the session) -> what was said of it
  const states = new Map(); // stream -> its latest state
  return (session, stream = null) => {
    states.set(stream, session);
    // The status line names a capture that is not capturing, if any is.
    status.session = [...states.values()].find((state) => state.state !== 'capturing') || session;
    const key = session.state === 'capturing' ? `capturing ${JSON.stringify(session.output)}` : session.state;
    const last = lastOf.has(stream) ? lastOf.get(stream) : null;
    if (key === last) return;
    lastOf.set(stream, key);
    if (last !== null || session.state !== 'capturing') status.say(`viewer: ${describeState(session)}`);
  };
}

// With capture objects: the display a page shows first is opened once
// here, so that a display that cannot be captured is said at once, and
// closed again; pages open the Captures they watch. Returns the state it
// had, or null after saying why not.
function probeCapture(native, target, captureOptions) {
  const display = targetDisplay(native.listDisplays(), target);
  let capture;
  try {
    capture = native.openCapture(display ? { adapter: display.adapter, output: display.output } : undefined, captureOptions);
  } catch (err) {
    process.stderr.write(`viewer: openCapture failed for ${describeTarget(target)} of display ${displayName()}: ${err.message}; try --xvfb for a private display\n`);
    return null;
  }
  try {
    return capture.getState();
  } finally {
    capture.close();
  }
}

async function main(argv) {
  let options;
  try {
    options = parseOptions(argv);
  } catch (err) {
    if (!(err instanceof UsageError)) throw err;
    process.stderr.write(`viewer: ${err.message}\n\n${USAGE}\n`);
    return 2;
  }
  // Read once; the Xvfb and the programs this starts need not know it.
  delete process.env[TOKEN_VARIABLE];
  if (options.help) {
    say(USAGE);
    return 0;
  }

  // Undone in reverse order on the way out.
  const teardown = [];
  async function shutDown() {
    while (teardown.length) {
      try {
        await teardown.pop()();
      } catch (err) {
        process.stderr.write(`viewer: while stopping: ${err.message}\n`);
      }
    }
  }

  let stopRequested = null;
  const stopped = new Promise((resolve) => {
    stopRequested = resolve;
  });
  let signals = 0;
  const onSignal = (signal) => {
    if (++signals > 1) process.exit(130); // a second Ctrl-C: leave now
    stopRequested(signal);
  };
  process.on('SIGINT', onSignal);
  process.on('SIGTERM', onSignal);

  try {
    let native;
    try {
      native = require('..');
    } catch (err) {
      process.stderr.write(`viewer: the native module could not be loaded${loadHint()}: ${err.message}\n`);
      return 1;
    }

    if (options.xvfb && options.swayAllowed && swayInstalled()) {
      const { width, height } = options.xvfbSize;
      const sway = await startSway({ width, height, demo: true, guard: true });
      teardown.push(() => sway.stop());
      process.env.WAYLAND_DISPLAY = sway.socket;
      delete process.env.DISPLAY;
      say(`viewer: headless sway ${sway.socket} (${width}x${height}, pid ${sway.pid}) with swaybar, started because ${options.xvfbReason}`);
    } else if (options.xvfb) {
      const { width, height } = options.xvfbSize;
      let scene;
      try {
        scene = await startScene({ width, height, monitors: options.xvfbMonitors });
      } catch (err) {
        if (err.code !== 'ENOENT') throw err;
        process.stderr.write(`${noXvfbMessage(options.xvfbReason)}\n`);
        return 1;
      }
      teardown.push(() => scene.stop());
      process.env.DISPLAY = scene.display;
      // The module would take a Wayland desktop first.
      delete process.env.WAYLAND_DISPLAY;
      const moving = scene.programs.some((program) => program !== 'xsetroot');
      const programs = `${scene.programs.length ? ` with ${scene.programs.join(', ')}` : ''}${moving ? '' : ', nothing moving on it (x11-apps has xclock, xeyes and ico)'}`;
      const monitors = scene.monitors > 1 ? `; ${scene.monitors} RandR monitors side by side` : options.xvfbMonitors > 1 ? '; one monitor (xrandr, of x11-xserver-utils, splits it)' : '';
      say(`viewer: Xvfb ${scene.display} (${width}x${height}, pid ${scene.pid})${programs}, started because of ${options.xvfbReason}${monitors}`);
    }

    const perDisplay = typeof native.openCapture === 'function';
    // Captures send a scrolled page as moves and the rows it exposes.
    const captureOptions = perDisplay ? { refresh: options.refresh, moves: true } : { refresh: options.refresh };
    let state;
    if (perDisplay) {
      state = probeCapture(native, options.target, captureOptions);
      if (!state) return 1;
    } else {
      if (!startSession(native, options.target, captureOptions)) {
        process.stderr.write(`viewer: startCapture failed for ${describeTarget(options.target)} of display ${displayName()} (see the lines above); try --xvfb for a private display\n`);
        return 1;
      }
      teardown.push(() => native.stopCapture());
      state = typeof native.getCaptureState === 'function' ? native.getCaptureState() : null;
    }
    const captured = state && state.output ? describeOutput(state.output) : describeTarget(options.target);
    say(`viewer: capturing ${captured} of display ${displayName(state)}${options.refresh ? `, refreshing after ${options.refresh} ms of stillness` : ''}`);
    const displays = perDisplay ? native.listDisplays() : [];
    if (displays.length > 1) {
      const shown = options.target.output === undefined && options.target.x === undefined ? 'all side by side' : 'the one named';
      say(`viewer: ${displays.length} displays (${displays.map(describeOutput).join(', ')}): pages show ${shown}, or the one picked, each captured while a page watches it`);
    }

    const status = new StatusLine();
    let viewer;
    try {
      viewer = await startViewer({
        capture: native,
        perDisplay,
        captureOptions,
        target: options.target,
        host: options.host,
        port: options.port,
        token: options.token,
        onError: (err) => status.say(`viewer: capture failed: ${err.message}`),
        onNotice: (text) => status.say(`viewer: ${text}`),
        onSession: sessionReporter(status),
      });
    } catch (err) {
      const hint = err.code === 'EADDRINUSE' ? ' (in use: choose another with --port, or --port 0 for any free one)' : '';
      process.stderr.write(`viewer: cannot listen on ${options.host}:${options.port}${hint}: ${err.message}\n`);
      return 1;
    }
    teardown.push(() => viewer.close());

    // The URL is the one place the token is written: the user must open it.
    say(`viewer: open ${viewer.url}`);
    if (!isLoopbackHost(options.host)) {
      say(`viewer: listening on ${options.host} port ${viewer.port}: from other machines, use this machine's address in that URL`);
    }
    if (options.token === null) say('viewer: no token (--no-token): anyone on this machine who can reach the port sees the screen');
    else if (options.tokenGenerated) say('viewer: the token in that URL is new for this run (--token-file chooses one)');
    say('viewer: Ctrl-C stops');

    status.start(viewer.totals, viewer.gate);
    teardown.push(() => status.stop());

    const signal = await stopped;
    status.stop();
    say(`viewer: ${signal}, stopping`);
    return 0;
  } finally {
    await shutDown();
  }
}

if (require.main === module) {
  main(process.argv.slice(2)).then(
    (code) => {
      process.exitCode = code;
      // Nothing should be left running; if something is, do not hang.
      setTimeout(() => process.exit(code), 5000).unref();
    },
    (err) => {
      process.stderr.write(`viewer: ${err.stack || err}\n`);
      process.exit(1);
    },
  );
}

module.exports = { main };

#!/usr/bin/env node
'use strict';
// The live viewer: captures one display with the native module and streams
// it to a browser page. `npm start` runs it; `--help` lists the options.
const { parseOptions, UsageError, USAGE } = require('./options');
const { startScene } = require('./scene');
const { startViewer } = require('./viewer_server');
const { StatusLine } = require('./status_line');
const { isLoopbackHost } = require('./access');

function say(text) {
  process.stdout.write(`${text}\n`);
}

function describeTarget(target) {
  if (target.output !== undefined) return `output ${target.output}`;
  if (target.x !== undefined) return `the output at ${target.x},${target.y}`;
  return 'output 0';
}

function startCapture(native, target) {
  if (target.output !== undefined) return native.startCapture(target.output);
  if (target.x !== undefined) return native.startCapture(target.x, target.y);
  return native.startCapture();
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
      process.stderr.write(`viewer: the native module could not be loaded (run scripts/setup to build it): ${err.message}\n`);
      return 1;
    }

    if (options.xvfb) {
      const { width, height } = options.xvfbSize;
      const scene = await startScene({ width, height });
      teardown.push(() => scene.stop());
      process.env.DISPLAY = scene.display;
      const programs = scene.programs.length ? ` with ${scene.programs.join(', ')}` : '';
      say(`viewer: Xvfb ${scene.display} (${width}x${height}, pid ${scene.pid})${programs}, started because of ${options.xvfbReason}`);
    }

    say(`viewer: capturing ${describeTarget(options.target)} of display ${process.env.DISPLAY}`);
    if (!startCapture(native, options.target)) {
      process.stderr.write('viewer: startCapture failed (see the lines above); try --xvfb for a private display\n');
      return 1;
    }
    teardown.push(() => native.stopCapture());

    let viewer;
    try {
      viewer = await startViewer({
        capture: native,
        host: options.host,
        port: options.port,
        token: options.token,
        onError: (err) => process.stderr.write(`\nviewer: getFrame failed: ${err.message}\n`),
      });
    } catch (err) {
      const hint = err.code === 'EADDRINUSE' ? ' (in use: choose another with --port, or --port 0 for any free one)' : '';
      process.stderr.write(`viewer: cannot listen on ${options.host}:${options.port}${hint}: ${err.message}\n`);
      return 1;
    }
    teardown.push(() => viewer.close());

    say(`viewer: open ${viewer.url}`);
    if (!isLoopbackHost(options.host)) {
      say(`viewer: listening on ${options.host} port ${viewer.port}: from other machines, use this machine's address in that URL`);
    }
    if (options.tokenGenerated) say(`viewer: generated token ${options.token} (give --token to choose one)`);
    say('viewer: Ctrl-C stops');

    const status = new StatusLine(viewer.hub);
    status.start();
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

'use strict';
// Starts a private Xvfb on a free display number (chosen by the server itself
// through -displayfd, so parallel runs cannot collide) and stops it again.
// The viewer's scene runs on one when there is no display; the suites and
// benchmarks start theirs with it too.
const { spawn } = require('node:child_process');

/**
 * @param {{width?: number, height?: number, shm?: boolean, args?: string[], timeoutMs?: number}} [options]
 * @returns {Promise<{display: string, process: import('node:child_process').ChildProcess, stop: () => Promise<void>}>}
 */
function startXvfb(options = {}) {
  const { width = 1920, height = 1080, shm = true, args = [], timeoutMs = 10000 } = options;
  const argv = [
    '-displayfd', '3',
    '-screen', '0', `${width}x${height}x24`,
    '-noreset', '-nolisten', 'tcp',
    ...(shm ? [] : ['-extension', 'MIT-SHM']),
    ...args,
  ];
  const child = spawn('Xvfb', argv, { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });

  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error('Xvfb did not report a display in time')), timeoutMs);
    // The error keeps the cause's code: ENOENT says that Xvfb is not installed.
    function fail(err) {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(Object.assign(new Error(`${err.message}\n${stderr}`, { cause: err }), err.code ? { code: err.code } : {}));
    }
    child.on('error', fail);
    child.on('exit', (code) => fail(new Error(`Xvfb exited with code ${code}`)));
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      const match = /^(\d+)\n/.exec(text);
      if (!match) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve({ display: `:${match[1]}`, process: child, stop: () => stopProcess(child) });
    });
  });
}

// Ends a child process: SIGTERM, then SIGKILL if it lingers.
function stopProcess(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 3000).unref();
  });
}

module.exports = { startXvfb, stopProcess };

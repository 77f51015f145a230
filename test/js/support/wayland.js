'use strict';
// qm-wlpaint, the Wayland suites' painter: a fullscreen window on the
// compositor at `socket`, painted by command; each paint resolves once the
// compositor has shown it.
const path = require('node:path');
const { spawn } = require('node:child_process');
const { BUILD_DIR } = require('./addon');

const WLPAINT = path.join(BUILD_DIR, 'bin', 'qm-wlpaint');

/**
 * @returns {Promise<{width: number, height: number, paint: (command: string) => Promise<{committed: bigint, shown: bigint}>, stop: () => Promise<void>}>}
 *   paint resolves with the times of the commit and of the frame callback
 *   (CLOCK_MONOTONIC, ns, as process.hrtime.bigint()).
 */
function startPainter(socket, seed = 0, { timeoutMs = 10000 } = {}) {
  const env = { ...process.env, WAYLAND_DISPLAY: socket };
  const child = spawn(WLPAINT, [String(seed)], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const waiting = [];
  let text = '';
  child.stdout.on('data', (chunk) => {
    text += chunk;
    let end;
    while ((end = text.indexOf('\n')) >= 0) {
      const line = text.slice(0, end);
      text = text.slice(end + 1);
      const next = waiting.shift();
      if (next) next.resolve(line);
    }
  });
  child.on('exit', () => {
    for (const w of waiting.splice(0)) w.reject(new Error(`qm-wlpaint exited: ${stderr}`));
  });
  const nextLine = () => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`qm-wlpaint did not answer in time: ${stderr}`)), timeoutMs);
    waiting.push({
      resolve: (line) => { clearTimeout(timer); resolve(line); },
      reject: (err) => { clearTimeout(timer); reject(err); },
    });
  });
  const stop = () => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 2000).unref();
  });
  return nextLine().then((line) => {
    const match = /^ready (\d+) (\d+) (\d+)$/.exec(line);
    if (!match) throw new Error(`qm-wlpaint: ${line} ${stderr}`);
    return {
      width: Number(match[1]),
      height: Number(match[2]),
      async paint(command) {
        const answer = nextLine();
        child.stdin.write(`${command}\n`);
        const done = /^done (\d+) (\d+)$/.exec(await answer);
        if (!done) throw new Error(`qm-wlpaint: unexpected answer to ${command}`);
        return { committed: BigInt(done[1]), shown: BigInt(done[2]) };
      },
      stop,
    };
  }, async (err) => { await stop(); throw err; });
}

module.exports = { startPainter, WLPAINT };

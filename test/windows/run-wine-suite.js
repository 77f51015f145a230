'use strict';
// Runs the node:test suites of test/windows/wine/ in the Windows Node.js under
// wine, on a private Xvfb (wine's DXGI enumerates its screen), and exits with
// their status. The Windows node.exe cannot write to a Linux pipe, so its
// output goes to a file, printed when it is done.
//
//   node test/windows/run-wine-suite.js NODE_EXE
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startXvfb } = require('../../scripts/xvfb');

const root = path.join(__dirname, '..', '..');
const SCREEN = { width: 1280, height: 720 };
// The whole suite takes seconds; this only ends a run that hangs.
const LIMIT_MS = 5 * 60 * 1000;

async function main() {
  const nodeExe = process.argv[2];
  if (!nodeExe || !fs.existsSync(nodeExe)) throw new Error(`Windows node.exe not found: ${nodeExe}`);
  const logDir = path.join(root, 'build', 'windows-test');
  fs.mkdirSync(logDir, { recursive: true });
  const outPath = path.join(logDir, 'wine-suite.out');
  const errPath = path.join(logDir, 'wine-suite.err');

  const xvfb = await startXvfb(SCREEN);
  let status;
  try {
    status = await runSuite(nodeExe, xvfb.display, outPath, errPath);
  } finally {
    await xvfb.stop();
  }
  process.stdout.write(fs.readFileSync(outPath, 'utf8'));
  if (status !== 0) {
    process.stderr.write(`wine suite: exit status ${status}; wine's messages:\n`);
    process.stderr.write(fs.readFileSync(errPath, 'utf8'));
  }
  return status;
}

function runSuite(nodeExe, display, outPath, errPath) {
  const out = fs.openSync(outPath, 'w');
  const err = fs.openSync(errPath, 'w');
  const child = spawn(path.join(__dirname, 'wine-run'),
    [nodeExe, '--test', '--test-concurrency=1', 'test/windows/wine/'],
    {
      cwd: root,
      stdio: ['ignore', out, err],
      env: { ...process.env, DISPLAY: display, QM_SCREEN_SIZE: `${SCREEN.width}x${SCREEN.height}` },
    });
  fs.closeSync(out);
  fs.closeSync(err);
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      fs.appendFileSync(errPath, `\nwine suite: no result after ${LIMIT_MS / 1000} s, stopped\n`);
      child.kill('SIGKILL');
    }, LIMIT_MS);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve(code === null ? `signal ${signal}` : code);
    });
  });
}

main().then((status) => { process.exitCode = status === 0 ? 0 : 1; }, (error) => {
  console.error(error);
  process.exitCode = 1;
});

'use strict';
// Runs the node:test suites of test/windows/wine/ in the Windows Node.js under
// wine, on a private Xvfb (wine's DXGI enumerates its screen), and exits with
// their status. Each suite file runs in a node.exe of its own: its test
// report goes to one file, its standard output (where the module loaded in
// it writes its lines) to another, shown only when the suite fails. The
// Windows node.exe cannot write to a Linux pipe, hence the files.
//
// The stand-in d3d11.dll, dxgi.dll and shcore.dll (build/windows-standin) get DLL
// overrides keyed by their full paths: a suite that loads them by path gets
// them in place of wine's own, every other load of d3d11.dll and dxgi.dll
// gets wine's.
//
//   node test/windows/run-wine-suite.js NODE_EXE [SUITE.test.js...]
// (all suites of test/windows/wine/ unless some are named)
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startXvfb } = require('../../viewer/xvfb');

const root = path.join(__dirname, '..', '..');
const SCREEN = { width: 1280, height: 720 };
const SUITE_DIR = path.join(__dirname, 'wine');
const STANDIN_DIR = path.join(root, 'build', 'windows-standin');
// A suite takes seconds to a minute; this only ends one that hangs.
const LIMIT_MS = 5 * 60 * 1000;

// A Linux path as wine's Z: drive shows it.
const windowsPath = (p) => `Z:${path.resolve(p).replace(/\//g, '\\')}`;

async function main() {
  const nodeExe = process.argv[2];
  if (!nodeExe || !fs.existsSync(nodeExe)) throw new Error(`Windows node.exe not found: ${nodeExe}`);
  for (const dll of ['d3d11.dll', 'dxgi.dll', 'shcore.dll']) {
    if (!fs.existsSync(path.join(STANDIN_DIR, dll))) throw new Error(`stand-in ${dll} not built (scripts/build-windows --tests)`);
  }
  // build/windows-test holds also what the suites are given (the consumer
  // project): only the runner's own folders are made afresh.
  const logDir = path.join(root, 'build', 'windows-test', 'suites');
  const screenDir = path.join(root, 'build', 'windows-test', 'screens');
  for (const dir of [logDir, screenDir]) {
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir, { recursive: true });
  }
  const env = {
    ...process.env,
    QM_SCREEN_SIZE: `${SCREEN.width}x${SCREEN.height}`,
    QM_SCREEN_DIR: windowsPath(screenDir),
    QM_WINEDLLOVERRIDES: ['dxgi', 'd3d11', 'shcore'].map((n) => windowsPath(path.join(STANDIN_DIR, n))).join(',') + '=n',
  };
  const named = process.argv.slice(3).map((s) => path.basename(s));
  const suites = fs.readdirSync(SUITE_DIR).filter((f) => f.endsWith('.test.js') && (named.length === 0 || named.includes(f))).sort();
  const xvfb = await startXvfb(SCREEN);
  let failed = 0;
  try {
    env.DISPLAY = xvfb.display;
    for (const suite of suites) {
      const status = await runSuite(nodeExe, suite, env, logDir);
      const report = readText(path.join(logDir, `${suite}.report`));
      // A passing suite is one line; a failing one shows its whole report.
      process.stdout.write(status === 0 ? `ok      ${suite}: ${summary(report)}\n` : report);
      if (status !== 0) {
        failed++;
        process.stderr.write(`wine suite ${suite}: exit status ${status}; its standard output:\n`);
        process.stderr.write(readText(path.join(logDir, `${suite}.out`)));
        process.stderr.write(`wine's messages:\n${readText(path.join(logDir, `${suite}.err`))}`);
      }
    }
  } finally {
    await xvfb.stop();
    stopWineserver();
    fs.rmSync(screenDir, { recursive: true, force: true });
  }
  console.log(`# wine suites: ${suites.length - failed} of ${suites.length} passed`);
  return failed === 0 ? 0 : 1;
}

// "N passed, M skipped" from the counts at the end of a TAP report.
function summary(report) {
  const count = (name) => (new RegExp(`^# ${name} (\\d+)$`, 'm').exec(report) || [])[1] || '0';
  return `${count('pass')} passed, ${count('skipped')} skipped`;
}

function readText(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
}

function runSuite(nodeExe, suite, env, logDir) {
  const out = fs.openSync(path.join(logDir, `${suite}.out`), 'w');
  const err = fs.openSync(path.join(logDir, `${suite}.err`), 'w');
  const child = spawn(path.join(__dirname, 'wine-run'),
    [nodeExe, '--test-reporter=tap', `--test-reporter-destination=${windowsPath(path.join(logDir, `${suite}.report`))}`,
      path.join('test', 'windows', 'wine', suite)],
    { cwd: root, stdio: ['ignore', out, err], env });
  fs.closeSync(out);
  fs.closeSync(err);
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      fs.appendFileSync(path.join(logDir, `${suite}.err`), `\nno result after ${LIMIT_MS / 1000} s, stopped\n`);
      child.kill('SIGKILL');
    }, LIMIT_MS);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve(code === null ? `signal ${signal}` : code);
    });
  });
}

// Ends the wine server of the project's prefix, and with it any program of
// the suite still running.
function stopWineserver() {
  const prefix = process.env.QM_WINEPREFIX || path.join(root, 'build', 'windows-cache', 'wine');
  for (const server of ['/usr/lib/wine/wineserver64', 'wineserver']) {
    const result = spawnSync(server, ['-k'], { env: { ...process.env, WINEPREFIX: prefix }, stdio: 'ignore' });
    if (!result.error) return;
  }
}

main().then((status) => { process.exitCode = status; }, (error) => {
  console.error(error);
  process.exitCode = 1;
});

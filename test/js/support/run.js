'use strict';
// Runs node:test files one at a time, each in its own process group with a
// time limit, and prints a summary at the end:
//   node test/js/support/run.js [--timeout SECONDS] FILE_OR_DIR...
// Node 18's test runner has no per-file timeout (--test-timeout is per test,
// and only from Node 20.11), and a file that hangs (a browser that never
// launched, a server never closed) would hold the run for good. On expiry the
// file's whole process group is ended, so an Xvfb or a browser it started
// goes with it; whatever a file leaves running in its group is ended too and
// fails the file.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const REPORTER = path.join(__dirname, 'quiet-reporter.js');
const GRACE_MS = 5000;

function parseArgs(argv) {
  let timeoutS = 600;
  const targets = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--timeout') timeoutS = Number(argv[++i]);
    else targets.push(argv[i]);
  }
  if (!(timeoutS > 0) || targets.length === 0) {
    console.error('usage: node test/js/support/run.js [--timeout SECONDS] FILE_OR_DIR...');
    process.exit(2);
  }
  return { timeoutMs: timeoutS * 1000, targets };
}

function testFiles(target) {
  if (!fs.statSync(target).isDirectory()) return [target];
  return fs.readdirSync(target, { withFileTypes: true })
    .filter((e) => e.name !== 'node_modules')
    .sort((a, b) => a.name.localeCompare(b.name))
    .flatMap((e) => {
      const full = path.join(target, e.name);
      if (e.isDirectory()) return testFiles(full);
      return /\.test\.[cm]?js$/.test(e.name) ? [full] : [];
    });
}

// Processes whose process group is `pgid`, read from /proc.
function groupMembers(pgid) {
  const members = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      // Fields after the command (which may hold spaces) in parentheses.
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      if (fields[0] !== 'Z' && Number(fields[2]) === pgid) {
        members.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, close) });
      }
    } catch {
      // Gone while we looked.
    }
  }
  return members;
}

function killGroup(pgid, signal) {
  try { process.kill(-pgid, signal); } catch {}
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function endGroup(pgid) {
  const deadline = Date.now() + GRACE_MS;
  let members = groupMembers(pgid);
  if (members.length === 0) return [];
  killGroup(pgid, 'SIGTERM');
  while (Date.now() < deadline && (members = groupMembers(pgid)).length > 0) await sleep(100);
  if (members.length > 0) killGroup(pgid, 'SIGKILL');
  return members;
}

let current = null;
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => {
    // The file runs in a group of its own, out of reach of the terminal's Ctrl-C.
    if (current) {
      killGroup(current, 'SIGTERM');
      setTimeout(() => { killGroup(current, 'SIGKILL'); process.exit(130); }, 2000).unref();
    } else {
      process.exit(130);
    }
  });
}

async function runFile(file, timeoutMs) {
  const summaryFile = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'qm-run-')), 'summary.json');
  const child = spawn(process.execPath, ['--test', `--test-reporter=${REPORTER}`, file], {
    detached: true,
    stdio: ['ignore', 'inherit', 'inherit'],
    env: { ...process.env, QM_QUIET_SUMMARY: summaryFile, QM_FILE_STARTED: String(Date.now()) },
  });
  current = child.pid;
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    killGroup(child.pid, 'SIGTERM');
    setTimeout(() => killGroup(child.pid, 'SIGKILL'), GRACE_MS).unref();
  }, timeoutMs);
  const exit = await new Promise((resolve) => {
    child.on('error', (err) => resolve({ code: null, error: err }));
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });
  clearTimeout(timer);
  const leftovers = await endGroup(child.pid);
  current = null;

  let counts = { tests: 0, pass: 0, fail: 0, cancelled: 0, skipped: 0, todo: 0 };
  try { counts = JSON.parse(fs.readFileSync(summaryFile, 'utf8')); } catch {}
  fs.rmSync(path.dirname(summaryFile), { recursive: true, force: true });

  const problems = [];
  if (timedOut) problems.push(`did not finish within ${timeoutMs / 1000} s: its process group was ended`);
  if (leftovers.length > 0) {
    problems.push(`left running: ${leftovers.map((p) => `${p.name} (pid ${p.pid})`).join(', ')}; ended now`);
  }
  if (exit.error) problems.push(`could not start: ${exit.error.message}`);
  else if (!timedOut && exit.code !== 0 && counts.fail === 0 && counts.cancelled === 0) {
    problems.push(`the test runner exited with ${exit.signal || `code ${exit.code}`}`);
  }
  for (const p of problems) console.log(`FAILED  ${path.relative(process.cwd(), file)}: ${p}`);
  const failed = problems.length > 0 || counts.fail > 0 || counts.cancelled > 0;
  return { counts, failed };
}

async function main() {
  const { timeoutMs, targets } = parseArgs(process.argv.slice(2));
  const files = targets.flatMap(testFiles);
  const total = { pass: 0, fail: 0, skipped: 0, files: 0, failedFiles: [] };
  const started = Date.now();
  for (const file of files) {
    const { counts, failed } = await runFile(file, timeoutMs);
    total.files++;
    total.pass += counts.pass;
    total.skipped += counts.skipped + counts.todo;
    // A file that failed without a failing test (a crash, a timeout, a
    // leftover process) still counts as one failure.
    total.fail += counts.fail + counts.cancelled || (failed ? 1 : 0);
    if (failed) total.failedFiles.push(path.relative(process.cwd(), file));
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(0);
  console.log(`${total.files} files in ${seconds} s` +
    (total.failedFiles.length ? `; failed: ${total.failedFiles.join(', ')}` : ''));
  console.log(`javascript: ${total.pass} passed, ${total.fail} failed, ${total.skipped} skipped`);
  process.exitCode = total.failedFiles.length > 0 || files.length === 0 ? 1 : 0;
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});

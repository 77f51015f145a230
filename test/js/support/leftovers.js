'use strict';
// After a run: finds the X servers, sway compositors, browsers, wine
// processes and Node.js processes that the run started and left behind, ends
// them and fails.
//   node test/js/support/leftovers.js MARK [GRACE_SECONDS]
// The runner exports QM_TEST_RUN=MARK before the suites, so every process
// they start carries it in its environment: processes of other runs on the
// same machine (another checkout's suites, a viewer someone left open) are
// never counted, however alike. wineserver lingers a few seconds after its
// last client by design, hence the grace period.
const fs = require('node:fs');

const WATCHED = /^(Xvfb|Xorg|sway|chrom|headless_shell|wine|.*\.exe$|node$|xclock|xeyes|ico$|qm-)/;

// This process and those waiting on it (the runner, npm) carry the mark too.
function ancestors() {
  const pids = new Set();
  for (let pid = process.pid; pid > 1 && !pids.has(pid);) {
    pids.add(pid);
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      pid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      break;
    }
  }
  return pids;
}

function marked(mark) {
  const found = [];
  const skip = ancestors();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || skip.has(Number(entry))) continue;
    try {
      const environ = fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0');
      if (!environ.includes(`QM_TEST_RUN=${mark}`)) continue;
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      if (stat[close + 2] === 'Z') continue;
      const name = stat.slice(stat.indexOf('(') + 1, close);
      if (WATCHED.test(name)) found.push({ pid: Number(entry), name });
    } catch {
      // Gone, or not ours to read: a process we cannot read was not started by us.
    }
  }
  return found;
}

async function main() {
  const [mark, graceArg] = process.argv.slice(2);
  if (!mark) {
    console.error('usage: node test/js/support/leftovers.js MARK [GRACE_SECONDS]');
    process.exit(2);
  }
  const deadline = Date.now() + Number(graceArg || 5) * 1000;
  let found = marked(mark);
  while (found.length > 0 && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 200));
    found = marked(mark);
  }
  if (found.length === 0) {
    console.log('leftovers: no process of this run is still running');
    return;
  }
  console.log(`leftovers: FAILED: still running after the suites: ${found.map((p) => `${p.name} (pid ${p.pid})`).join(', ')}`);
  for (const p of found) { try { process.kill(p.pid, 'SIGKILL'); } catch {} }
  process.exitCode = 1;
}

main();

'use strict';
// Starts Debian's chromium, headless, through playwright-core, for the
// viewer's browser test and benchmark. Never downloads a browser: the
// chromium on PATH is used, and its absence is an error.
const fs = require('node:fs');
const path = require('node:path');

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const file = path.join(dir, name);
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return file;
    } catch {}
  }
  return null;
}

// playwright-core checks the Node.js version as it loads and calls
// process.exit when it is too old, which would skip every `finally` of the
// caller (an Xvfb, a server left running). Check first, and throw instead.
function checkPlaywrightNode() {
  const { engines = {} } = require('playwright-core/package.json');
  const need = Number((/>=\s*(\d+)/.exec(engines.node || '') || [])[1] || 0);
  const have = Number(process.versions.node.split('.')[0]);
  if (have < need) {
    throw new Error(`playwright-core ${require('playwright-core/package.json').version} needs Node.js ${need} or later; ` +
      `this is ${process.version}. Run npm ci (package-lock.json pins one that runs on Node.js 18).`);
  }
}

function launchChromium() {
  checkPlaywrightNode();
  const { chromium } = require('playwright-core');
  const executablePath = findOnPath('chromium');
  if (!executablePath) throw new Error('chromium is not on PATH (scripts/setup installs it)');
  return chromium.launch({
    executablePath,
    // Without its sandbox, as CI containers run it: as root the sandbox
    // cannot start at all, and as another user it needs unprivileged user
    // namespaces (absent in a chroot and in many containers) or the setuid
    // helper of chromium-sandbox. The browser only ever opens our own page
    // on loopback.
    chromiumSandbox: false,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

module.exports = { findOnPath, launchChromium };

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

function launchChromium() {
  const { chromium } = require('playwright-core');
  const executablePath = findOnPath('chromium');
  if (!executablePath) throw new Error('chromium is not on PATH (scripts/setup installs it)');
  return chromium.launch({
    executablePath,
    // Chromium's own sandbox cannot start as root.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
}

module.exports = { findOnPath, launchChromium };

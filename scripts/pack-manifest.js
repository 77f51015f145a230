#!/usr/bin/env node
'use strict';
// The package.json that npm pack and npm publish ship: the repository's own
// without the development scripts, which need scripts/, test/ or bench/ and
// so cannot run in an installed package. Only the scripts a consumer can
// run go out.
//
//   node scripts/pack-manifest.js prune     (prepack: write the shipped one)
//   node scripts/pack-manifest.js restore   (postpack: put the repository's back)
//   node scripts/pack-manifest.js shipped   (print the shipped one)
//
// npm packs whatever package.json is on disk between prepack and postpack,
// and skips postpack when packing fails (an unwritable --pack-destination,
// a signal). So prune keeps the original beside it and leaves a small
// detached guard that waits for the npm process to end and then puts the
// original back if postpack did not. A backup found by the next prune is
// put back first, whatever left it.
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..');
const MANIFEST = path.join(ROOT, 'package.json');
const BACKUP = path.join(ROOT, '.package.json.repository');

// The scripts an installed package keeps: the viewer, and the source build
// that the README and the loader's message give.
function shippedScripts(scripts) {
  return {
    start: 'node viewer/server.js',
    'build:module': scripts['build:module'],
  };
}

function shippedManifest(text) {
  const manifest = JSON.parse(text);
  return `${JSON.stringify({ ...manifest, scripts: shippedScripts(manifest.scripts) }, null, 2)}\n`;
}

// Written beside the target and renamed over it, so that package.json is
// never seen half written.
function writeAtomically(file, text) {
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, text);
  fs.renameSync(temporary, file);
}

function restore() {
  let original;
  try {
    original = fs.readFileSync(BACKUP);
  } catch (err) {
    if (err.code === 'ENOENT') return false;
    throw err;
  }
  writeAtomically(MANIFEST, original);
  fs.rmSync(BACKUP, { force: true });
  return true;
}

// The package manager's process that runs this lifecycle script (npm, or
// another that runs prepack): the nearest ancestor that is not the shell
// running the script's command. Linux's /proc tells; elsewhere, the parent.
function packagerProcess() {
  let pid = process.ppid;
  for (let depth = 0; depth < 8 && pid > 1; depth++) {
    let stat;
    let command;
    try {
      stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
    } catch {
      return process.ppid;
    }
    if (!/(^|\/)(ba|da)?sh$/.test(command)) return pid;
    // The fields after the command's name, which is in parentheses: state, parent.
    pid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  }
  return process.ppid;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

function startGuard() {
  const guard = spawn(process.execPath, [__filename, 'guard', String(packagerProcess())], {
    detached: true,
    stdio: 'ignore',
  });
  guard.unref();
}

// Ends as soon as postpack has put the original back, or npm has ended.
function guard(pid) {
  const timer = setInterval(() => {
    if (!fs.existsSync(BACKUP)) {
      clearInterval(timer);
    } else if (!alive(pid)) {
      clearInterval(timer);
      restore();
    }
  }, 100);
}

function prune() {
  if (restore()) console.log('pack-manifest: put back the package.json an earlier pack left pruned');
  const original = fs.readFileSync(MANIFEST);
  fs.writeFileSync(BACKUP, original);
  startGuard();
  writeAtomically(MANIFEST, shippedManifest(original.toString('utf8')));
}

const [command, argument] = process.argv.slice(2);
switch (command) {
  case 'prune': prune(); break;
  case 'restore': restore(); break;
  case 'guard': guard(Number(argument)); break;
  case 'shipped': process.stdout.write(shippedManifest(fs.readFileSync(MANIFEST, 'utf8'))); break;
  default:
    console.error('usage: node scripts/pack-manifest.js prune|restore|shipped');
    process.exit(2);
}

'use strict';
// Runs call-module.js in a new process of a Windows Node.js executable and
// returns what it wrote, split by call. Its standard output goes to a file:
// the module writes through the C runtime, and a file keeps those lines and
// the markers in the one order in which they were written.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const modulePath = process.env.QM_WINDOWS_MODULE
  || path.join(__dirname, '..', '..', '..', 'build', 'windows', 'quillmere-native.node');

/**
 * @param {Array<Array<unknown>>} calls [functionName, ...args] in order
 * @param {{execPath?: string, cwd?: string, env?: object}} [options]
 */
function runModule(calls, options = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qm-calls-'));
  try {
    const outPath = path.join(dir, 'stdout.txt');
    const errPath = path.join(dir, 'stderr.txt');
    const out = fs.openSync(outPath, 'w');
    const err = fs.openSync(errPath, 'w');
    let child;
    try {
      child = spawnSync(options.execPath || process.execPath,
        [path.join(__dirname, 'call-module.js'), modulePath, JSON.stringify(calls)],
        { stdio: ['ignore', out, err], cwd: options.cwd, env: options.env, timeout: 60000 });
    } finally {
      fs.closeSync(out);
      fs.closeSync(err);
    }
    return {
      status: child.status,
      signal: child.signal,
      error: child.error,
      ...parse(fs.readFileSync(outPath)),
      stderr: fs.readFileSync(errPath, 'utf8'),
    };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Splits the output into lines, each with its text and whether it was
// written as UTF-16 (a wide-character line written to a stream in binary
// mode: two bytes a character, its newline "\n\0" included).
function splitLines(bytes) {
  const segments = bytes.toString('latin1').split('\n');
  if (segments[segments.length - 1] === '') segments.pop();
  const lines = [];
  let previousWide = false;
  for (let segment of segments) {
    if (previousWide && segment.startsWith('\0')) segment = segment.slice(1);
    const wide = segment.length >= 2 && segment.length % 2 === 0
      && [...segment].every((ch, i) => (i % 2 === 1) === (ch === '\0'));
    const raw = wide ? Buffer.from(segment, 'latin1').toString('utf16le')
      : Buffer.from(segment, 'latin1').toString('utf8');
    lines.push({ text: raw.replace(/\r$/, ''), wide });
    previousWide = wide;
  }
  return lines;
}

// Splits the output into the load record and one record per call with the
// lines that the module wrote during it (`lines`: their text, `wideLines`:
// those of them written as UTF-16).
function parse(bytes) {
  const result = {
    stdout: bytes.toString('latin1'), load: null, loaded: null, calls: [], done: false, stray: [],
  };
  let current = null;
  for (const { text: line, wide } of splitLines(bytes)) {
    if (wide && current) current.wideLines.push(line);
    const marker = /^@(\w+)(?: (.*))?$/.exec(line);
    if (!marker) {
      (current ? current.lines : result.stray).push(line);
      continue;
    }
    const [, kind, json] = marker;
    if (kind === 'load') result.load = JSON.parse(json);
    else if (kind === 'loaded') result.loaded = JSON.parse(json);
    else if (kind === 'call') current = { call: JSON.parse(json), lines: [], wideLines: [], outcome: null };
    else if (kind === 'result') {
      current.outcome = JSON.parse(json);
      result.calls.push(current);
      current = null;
    } else if (kind === 'done') result.done = true;
  }
  return result;
}

module.exports = { runModule, modulePath };

'use strict';
// A node:test reporter for one test file at a time (test/js/support/run.js
// runs each file on its own). The module writes its own lines to stdout
// (`[TileEncoder] libjpeg-turbo Initialized Successfully` once per encoder,
// thousands in a run): right in a user's process, noise in a passing test
// run. So everything a file prints is held back and shown only when one of
// its tests fails; a passing file gets one line.
// The counts go to the file named by QM_QUIET_SUMMARY, for the runner's total.
const fs = require('node:fs');
const { inspect } = require('node:util');

const COUNTS = ['tests', 'pass', 'fail', 'cancelled', 'skipped', 'todo'];
// The runner's closing diagnostics that carry no news for a reader.
const QUIET_DIAGNOSTICS = ['suites', 'duration_ms'];

function describeError(error) {
  // node:test wraps what the test threw in ERR_TEST_FAILURE; the cause is
  // what the developer wants to see.
  const shown = error && error.code === 'ERR_TEST_FAILURE' && error.cause ? error.cause : error;
  const lines = inspect(shown, { depth: 4 }).split('\n');
  // A file that crashed or called process.exit: its exit is the news.
  if (error && (error.exitCode != null || error.signal != null)) {
    lines.push(`the file exited with ${error.signal ? `signal ${error.signal}` : `code ${error.exitCode}`}`);
  }
  return lines.map((line) => `    ${line}`).join('\n');
}

module.exports = async function* quietReporter(source) {
  const output = [];
  const failures = [];
  const skipped = [];
  const diagnostics = [];
  const counts = {};
  let file = null;
  // Node 18 hands a file's events over only once the file has finished: the
  // runner says when it started the file.
  const started = Number(process.env.QM_FILE_STARTED) || Date.now();

  for await (const { type, data } of source) {
    if (data && data.file && !file) file = data.file;
    switch (type) {
      case 'test:stdout':
      case 'test:stderr':
        output.push(data.message);
        break;
      case 'test:fail':
        failures.push(data);
        break;
      case 'test:pass':
        if (data.skip !== undefined || data.todo !== undefined) skipped.push(data);
        break;
      case 'test:diagnostic': {
        const match = /^(\w+) ([\d.]+)$/.exec(data.message);
        if (data.nesting === 0 && match && (COUNTS.includes(match[1]) || QUIET_DIAGNOSTICS.includes(match[1]))) {
          counts[match[1]] = Number(match[2]);
        } else {
          diagnostics.push(data.message);
        }
        break;
      }
      default:
        break;
    }
  }

  const name = file ? require('node:path').relative(process.cwd(), file) : '(no test file)';
  const failed = failures.length > 0 || (counts.fail || 0) > 0 || (counts.cancelled || 0) > 0;
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  if (!failed) {
    yield `ok      ${name}: ${counts.pass || 0} passed, ${counts.skipped || 0} skipped (${seconds} s)\n`;
    for (const t of skipped) yield `          skipped: ${t.name}${typeof t.skip === 'string' ? ` (${t.skip})` : ''}\n`;
  } else {
    yield `FAILED  ${name}: ${counts.fail || 0} failed, ${counts.cancelled || 0} cancelled, ${counts.pass || 0} passed (${seconds} s)\n`;
    if (output.length > 0) {
      yield `  ---- what ${name} printed ----\n`;
      const text = output.join('');
      yield text.endsWith('\n') ? text : `${text}\n`;
      yield `  ---- end of output ----\n`;
    }
    for (const t of failures) {
      yield `  not ok: ${t.name}${t.line ? ` (line ${t.line})` : ''}\n${describeError(t.details && t.details.error)}\n`;
    }
    for (const message of diagnostics) yield `  # ${message}\n`;
  }

  if (process.env.QM_QUIET_SUMMARY) {
    const summary = Object.fromEntries(COUNTS.map((k) => [k, counts[k] || 0]));
    if (failures.length > 0 && summary.fail === 0) summary.fail = failures.length;
    fs.writeFileSync(process.env.QM_QUIET_SUMMARY, JSON.stringify(summary));
  }
};

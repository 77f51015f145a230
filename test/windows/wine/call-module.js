'use strict';
// Child process of the Windows suite: loads the module and makes the calls
// listed in its argument (JSON: [[functionName, ...args], ...]), in order, in
// this one process. Around every call it writes a marker line to file
// descriptor 1, synchronously, so that the module's own diagnostic lines,
// which go to the same file through the C runtime, fall between the markers
// of the call that wrote them:
//   @call <json of the call>
//   ...the module's lines...
//   @result <json of {value} or {error}>
// Arguments and values pass through JSON with NaN, -Infinity and
// Infinity spelled as strings "NaN", "-Infinity", "Infinity".
// With QM_STANDIN_LAYOUT (JSON, see screen.js) the module runs on the
// stand-in's scripted screen, and a call ["@screen", method, ...args] calls
// that method of the screen instead of the module; ["@wait", ms] lets the
// module's own threads run for a while.
const fs = require('node:fs');

const [modulePath, callsJson] = process.argv.slice(2);

function decode(value) {
  if (value === 'NaN') return NaN;
  if (value === 'Infinity') return Infinity;
  if (value === '-Infinity') return -Infinity;
  return value;
}

function describe(value) {
  if (value === undefined) return { type: 'undefined' };
  return { type: value === null ? 'null' : typeof value, value };
}

function mark(text) {
  fs.writeSync(1, `${text}\n`);
}

mark(`@load ${JSON.stringify({ execPath: process.execPath })}`);
const screen = process.env.QM_STANDIN_LAYOUT
  ? require('./screen').openScreen(JSON.parse(process.env.QM_STANDIN_LAYOUT)).screen : null;
const native = require(modulePath);
mark(`@loaded ${JSON.stringify({
  keys: Object.keys(native),
  types: Object.values(native).map((f) => typeof f),
  names: Object.values(native).map((f) => f.name),
})}`);

for (const [name, ...rawArgs] of JSON.parse(callsJson)) {
  const args = rawArgs.map(decode);
  mark(`@call ${JSON.stringify([name, ...rawArgs])}`);
  let outcome;
  try {
    if (name === '@wait') Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, args[0]);
    outcome = describe(name === '@screen' ? screen[args[0]](...args.slice(1))
      : name === '@wait' ? undefined : native[name](...args));
  } catch (error) {
    outcome = { error: String(error) };
  }
  mark(`@result ${JSON.stringify(outcome)}`);
}
mark('@done');

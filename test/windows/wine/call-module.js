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
    outcome = describe(native[name](...args));
  } catch (error) {
    outcome = { error: String(error) };
  }
  mark(`@result ${JSON.stringify(outcome)}`);
}
mark('@done');

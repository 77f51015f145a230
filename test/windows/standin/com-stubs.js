'use strict';
// Writes a C++ header with, for each interface named, a class that derives
// from it and answers every one of its methods (inherited ones included,
// IUnknown's three excepted) with E_NOTIMPL, or nothing for those that
// return no HRESULT. The stand-in objects derive from these classes and
// override only the methods the capture code calls, so every other method of
// the real SDK interface is present and refuses politely. The methods are
// read from MinGW's own SDK headers, so they follow those headers exactly.
//
//   node com-stubs.js OUT.h INCLUDE_DIR HEADER... -- INTERFACE...
const fs = require('node:fs');
const path = require('node:path');

function readInterfaces(includeDir, headers) {
  const interfaces = new Map();
  for (const header of headers) {
    const text = fs.readFileSync(path.join(includeDir, header), 'utf8');
    // widl writes each C++ interface as "Name : public Base\n{ ... \n};".
    const block = /^(\w+) : public (\w+)\n\{\n([\s\S]*?)\n\};/gm;
    for (const [, name, base, body] of text.matchAll(block)) {
      const methods = [...body.matchAll(/virtual ([\w *]+?) STDMETHODCALLTYPE (\w+)\(([\s\S]*?)\) = 0;/g)]
        .map(([, result, method, params]) => ({ result: result.trim(), method, params: params.replace(/\s+/g, ' ').trim() }));
      interfaces.set(name, { base, methods });
    }
  }
  return interfaces;
}

function allMethods(interfaces, name) {
  if (name === 'IUnknown') return [];
  const entry = interfaces.get(name);
  if (!entry) throw new Error(`interface ${name} not found in the headers`);
  return [...allMethods(interfaces, entry.base), ...entry.methods];
}

function stubBody(result) {
  if (result === 'HRESULT') return 'return E_NOTIMPL;';
  if (result === 'void') return '';
  return 'return {};';
}

function stubClass(interfaces, name) {
  const lines = allMethods(interfaces, name).map(({ result, method, params }) =>
    `    ${result} STDMETHODCALLTYPE ${method}(${params}) override { ${stubBody(result)} }`);
  return [`struct ${name}Stubs : public ${name} {`, ...lines, '};', ''].join('\n');
}

function main() {
  const args = process.argv.slice(2);
  const split = args.indexOf('--');
  const [out, includeDir, ...headers] = args.slice(0, split);
  const wanted = args.slice(split + 1);
  const interfaces = readInterfaces(includeDir, headers);
  const text = [
    '// Made by test/windows/standin/com-stubs.js from MinGW\'s SDK headers.',
    '#pragma once',
    ...headers.map((h) => `#include <${h}>`),
    '#pragma GCC diagnostic push',
    '#pragma GCC diagnostic ignored "-Wunused-parameter"',
    '',
    ...wanted.map((name) => stubClass(interfaces, name)),
    '#pragma GCC diagnostic pop',
    '',
  ].join('\n');
  fs.mkdirSync(path.dirname(out), { recursive: true });
  // Unchanged text keeps the file's time, so nothing is rebuilt needlessly.
  if (!fs.existsSync(out) || fs.readFileSync(out, 'utf8') !== text) fs.writeFileSync(out, text);
}

main();

'use strict';
// The cross-built Windows module as a file (run by the Linux Node.js, with
// MinGW's objdump): what it imports, delay-loads and exports.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { delayImports } = require('./pe-delay-imports');

const root = path.join(__dirname, '..', '..');
const modulePath = process.env.QM_WINDOWS_MODULE_FILE
  || path.join(root, 'build', 'windows', 'quillmere-native.node');
const objdump = process.env.QM_OBJDUMP || 'x86_64-w64-mingw32-objdump';

// DLLs that every Windows 10 system has. Anything else (the MinGW runtime's
// libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll, or node.exe as an
// ordinary import) would make the module fail to load somewhere.
const SYSTEM_DLLS = new Set(['kernel32.dll', 'msvcrt.dll', 'user32.dll', 'advapi32.dll',
  'ntdll.dll', 'ole32.dll', 'd3d11.dll', 'dxgi.dll']);

const dump = execFileSync(objdump, ['-p', modulePath], { encoding: 'utf8', maxBuffer: 64 << 20 });

test('the module is a 64-bit Windows image', () => {
  assert.match(dump, /file format pei-x86-64/);
});

test('at load it imports only system DLLs, Direct3D 11 and DXGI among them', () => {
  const dlls = [...dump.matchAll(/^\s*DLL Name: (\S+)$/gm)].map((m) => m[1].toLowerCase());
  assert.deepEqual(dlls.filter((d) => !SYSTEM_DLLS.has(d)), []);
  assert.ok(dlls.includes('d3d11.dll') && dlls.includes('dxgi.dll'), dlls.join(', '));
});

test('Node-API comes from node.exe, delay-loaded, and only from there', () => {
  const delayed = delayImports(modulePath);
  assert.deepEqual(delayed.map((d) => d.dll.toLowerCase()), ['node.exe']);
  const def = fs.readFileSync(
    path.join(root, 'node_modules', 'node-api-headers', 'def', 'node_api.def'), 'utf8');
  const available = new Set(def.split(/\r?\n/).map((l) => l.trim()).filter((l) => /^napi_|^node_api_/.test(l)));
  const functions = delayed[0].functions;
  assert.deepEqual(functions.filter((f) => !available.has(f)), []);
  for (const f of ['napi_create_function', 'napi_set_named_property', 'napi_get_cb_info',
    'napi_typeof', 'napi_get_value_int32', 'napi_create_buffer_copy', 'napi_throw']) {
    assert.ok(functions.includes(f), `${f} among ${functions.join(', ')}`);
  }
});

test('it exports exactly the two entry points', () => {
  const table = /\[Ordinal\/Name Pointer\] Table\n((?:\s*\[\s*\d+\] \S+\n)+)/.exec(dump);
  assert.ok(table, 'no export table');
  const names = [...table[1].matchAll(/\] (\S+)/g)].map((m) => m[1]).sort();
  assert.deepEqual(names, ['napi_register_module_v1', 'node_api_module_get_api_version_v1']);
});

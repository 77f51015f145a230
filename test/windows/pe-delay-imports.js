'use strict';
// Reads the delay-load import descriptors of a 64-bit PE image: for each
// delay-loaded DLL its name and the names of the functions taken from it.
//
// GNU ld (binutils 2.40) writes the descriptors but leaves the PE header's
// delay-import directory empty, and objdump prints only that directory; so
// when it is empty the descriptors are found by their shape: attribute 1
// (addresses are RVAs), a DLL name, and an import name table whose entries
// name functions.
const fs = require('node:fs');

function readImage(file) {
  const buf = fs.readFileSync(file);
  const pe = buf.readUInt32LE(0x3c);
  if (buf.toString('latin1', pe, pe + 4) !== 'PE\0\0') throw new Error(`${file}: not a PE image`);
  const sectionCount = buf.readUInt16LE(pe + 6);
  const optionalSize = buf.readUInt16LE(pe + 20);
  const optional = pe + 24;
  if (buf.readUInt16LE(optional) !== 0x20b) throw new Error(`${file}: not a PE32+ image`);
  const directoryCount = buf.readUInt32LE(optional + 108);
  const directory = (i) => (i < directoryCount
    ? { rva: buf.readUInt32LE(optional + 112 + 8 * i), size: buf.readUInt32LE(optional + 116 + 8 * i) }
    : { rva: 0, size: 0 });
  const sections = [];
  for (let i = 0, at = optional + optionalSize; i < sectionCount; i++, at += 40) {
    sections.push({
      rva: buf.readUInt32LE(at + 12),
      size: Math.max(buf.readUInt32LE(at + 8), buf.readUInt32LE(at + 16)),
      rawSize: buf.readUInt32LE(at + 16),
      raw: buf.readUInt32LE(at + 20),
    });
  }
  const offsetOf = (rva) => {
    const s = sections.find((x) => rva >= x.rva && rva < x.rva + x.rawSize);
    return s ? s.raw + (rva - s.rva) : -1;
  };
  return { buf, sections, directory, offsetOf };
}

function cString(image, rva, max = 256) {
  const at = image.offsetOf(rva);
  if (at < 0) return null;
  const end = image.buf.indexOf(0, at);
  if (end < 0 || end - at > max) return null;
  const text = image.buf.toString('latin1', at, end);
  return /^[\x21-\x7e]+$/.test(text) ? text : null;
}

// The function names of an import name table, or null when it is not one.
function importNames(image, intRva) {
  const names = [];
  for (let at = image.offsetOf(intRva); ; at += 8) {
    if (at < 0 || at + 8 > image.buf.length) return null;
    const thunk = image.buf.readBigUInt64LE(at);
    if (thunk === 0n) return names.length ? names : null;
    if (thunk >> 63n) { names.push(`#${thunk & 0xffffn}`); continue; }
    const name = cString(image, Number(thunk) + 2);
    if (name === null) return null;
    names.push(name);
  }
}

function descriptorAt(image, at) {
  const { buf } = image;
  if (at + 32 > buf.length || buf.readUInt32LE(at) !== 1) return null;
  const [nameRva, , iatRva, intRva] = [4, 8, 12, 16].map((o) => buf.readUInt32LE(at + o));
  if (!nameRva || !iatRva || !intRva) return null;
  const dll = cString(image, nameRva);
  if (dll === null || !/\.(dll|exe)$/i.test(dll)) return null;
  const functions = importNames(image, intRva);
  return functions ? { dll, functions } : null;
}

function delayImports(file) {
  const image = readImage(file);
  const found = [];
  const { rva, size } = image.directory(13);
  if (rva) {
    for (let at = image.offsetOf(rva), end = at + size; at + 32 <= end; at += 32) {
      const d = descriptorAt(image, at);
      if (!d) break;
      found.push(d);
    }
    return found;
  }
  for (const s of image.sections) {
    for (let at = s.raw; at + 32 <= s.raw + s.rawSize; at += 4) {
      const d = descriptorAt(image, at);
      if (d) found.push(d);
    }
  }
  return found;
}

module.exports = { delayImports };

'use strict';
// The viewer's token read from a file (--token-file): a token on the command
// line is in /proc/<pid>/cmdline, which every local user can read. The file
// is refused when users other than its owner may read or write it (as ssh
// refuses such a key), when it is not a plain file (a FIFO or a device
// could make the read wait forever or never end), and when it is larger
// than a token could be. One line; a line end after it is not part of it.
const fs = require('node:fs');

const MAX_BYTES = 4096;

class TokenFileError extends Error {}

// Throws a TokenFileError that says what is wrong with the file.
function readTokenFile(file, { platform = process.platform } = {}) {
  let fd;
  try {
    // Non-blocking: opening a FIFO for reading would wait for a writer.
    fd = fs.openSync(file, fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK || 0));
  } catch (err) {
    throw new TokenFileError(`cannot open ${file}: ${err.message}`);
  }
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile()) throw new TokenFileError(`${file} is not a plain file`);
    // Windows keeps access in ACLs, not in these bits.
    if (platform !== 'win32' && (stat.mode & 0o077) !== 0) {
      const mode = (stat.mode & 0o777).toString(8).padStart(4, '0');
      throw new TokenFileError(`${file} may be read or written by other users (mode ${mode}); chmod 600 it`);
    }
    const buffer = Buffer.alloc(MAX_BYTES + 1);
    let length = 0;
    for (let n; length < buffer.length && (n = fs.readSync(fd, buffer, length, buffer.length - length, null)) > 0;) length += n;
    if (length > MAX_BYTES) throw new TokenFileError(`${file} is larger than a token (${MAX_BYTES} bytes at most)`);
    const token = buffer.toString('latin1', 0, length).replace(/\r?\n$/, '');
    if (token === '') throw new TokenFileError(`${file} is empty`);
    return token;
  } finally {
    fs.closeSync(fd);
  }
}

module.exports = { readTokenFile, TokenFileError, MAX_BYTES };

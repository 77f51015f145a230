'use strict';
// The session and desktop conditions of the stand-in's scripted screen
// (test/windows/standin/session_conditions.h holds the same block): session
// 0, a remote or disconnected session, the right to open the secure desktop,
// other duplicating applications, protected content. The secure desktop
// itself is screen.secureDesktop(on).
const fs = require('node:fs');

// Below the desktop image, where no other write of the screen reaches.
const OFFSET = (1 << 20) - 4096;
const FIELDS = ['serviceSession', 'remoteSession', 'sessionDisconnected', 'mayFollow', 'otherDuplicators',
  'protectedContent'];
const SECURE_FOLLOWS = 64;

// conditions: any of FIELDS (booleans, otherDuplicators a count); the
// others go back to none.
function setSessionConditions(screen, conditions = {}) {
  for (const key of Object.keys(conditions)) {
    if (!FIELDS.includes(key)) throw new Error(`unknown session condition ${key}`);
  }
  const block = Buffer.alloc(FIELDS.length * 4);
  FIELDS.forEach((key, i) => block.writeUInt32LE(Number(conditions[key] ?? 0) >>> 0, i * 4));
  fs.writeSync(screen.fd, block, 0, block.length, OFFSET);
}

// FollowInputDesktop calls that put a thread of the module on the secure
// desktop.
function secureFollows(screen) {
  const value = Buffer.alloc(4);
  fs.readSync(screen.fd, value, 0, 4, OFFSET + SECURE_FOLLOWS);
  return value.readUInt32LE(0);
}

module.exports = { setSessionConditions, secureFollows };

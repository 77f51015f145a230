'use strict';
// Who may see the stream. The picture is someone's screen, so:
// - with a token, every HTTP and WebSocket request must carry it, as
//   ?token=... or "Authorization: Bearer ..." (compared in constant time);
// - without one (loopback only), the Host header must name a loopback
//   address, so that a web page whose host name resolves to 127.0.0.1 (DNS
//   rebinding) cannot read the stream;
// - a WebSocket opened by a browser must come from our own page (its Origin
//   matches the Host), so that another site cannot open ws://127.0.0.1:port.
const crypto = require('node:crypto');

const LOOPBACK_NAMES = new Set(['localhost', '127.0.0.1', '::1', '[::1]']);

function isLoopbackHost(host) {
  return LOOPBACK_NAMES.has(host) || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

// Hex: safe in URLs and shells, and never taken for an option ("-...").
function newToken() {
  return crypto.randomBytes(16).toString('hex');
}

function digest(text) {
  return crypto.createHash('sha256').update(String(text)).digest();
}

// Equal-length digests make the comparison's time independent of where the
// two strings differ and of the given string's length.
function tokenMatches(given, expected) {
  if (typeof given !== 'string') return false;
  return crypto.timingSafeEqual(digest(given), digest(expected));
}

// The host name of a Host header value ("127.0.0.1:8080", "[::1]:80").
function hostName(hostHeader) {
  if (!hostHeader) return '';
  const bracketed = /^\[([^\]]+)\](?::\d+)?$/.exec(hostHeader);
  if (bracketed) return bracketed[1];
  return hostHeader.replace(/:\d+$/, '').toLowerCase();
}

function requestToken(req, url) {
  const auth = req.headers.authorization;
  if (typeof auth === 'string') {
    const match = /^Bearer\s+(\S+)\s*$/i.exec(auth);
    if (match) return match[1];
  }
  return url.searchParams.get('token');
}

// Returns null when the request may go on, else {status, reason}.
function createAccessCheck({ token = null } = {}) {
  return function check(req, { websocket = false } = {}) {
    const url = new URL(req.url, 'http://request.invalid');
    if (token !== null) {
      if (!tokenMatches(requestToken(req, url), token)) return { status: 401, reason: 'a valid token is required' };
    } else if (!isLoopbackHost(hostName(req.headers.host))) {
      return { status: 403, reason: 'unexpected Host' };
    }
    if (websocket && req.headers.origin !== undefined) {
      let originHost;
      try {
        originHost = new URL(req.headers.origin).host;
      } catch {
        originHost = null;
      }
      if (originHost !== (req.headers.host || '').toLowerCase()) return { status: 403, reason: 'cross-origin WebSocket' };
    }
    return null;
  };
}

module.exports = { createAccessCheck, isLoopbackHost, newToken, tokenMatches, hostName };

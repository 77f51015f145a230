'use strict';
// The viewer's moves: the wire message, the hub sending a frame's moves to
// live pages before the frame, and pages that need the kept picture while
// moves have made it stale waiting for a whole one, asked for once.
const test = require('node:test');
const assert = require('node:assert/strict');
const wire = require('../../viewer/wire');
const { StreamHub } = require('../../viewer/stream_hub');

function fakeSocket() {
  return { readyState: 1, bufferedAmount: 0, sent: [], send(message) { this.sent.push(wire.decode(message)); }, on() {} };
}

const jpeg = (n) => Buffer.from([0xff, 0xd8, n]);
// A 256 x 128 picture: two tile places.
function frame(places, moves) {
  const tiles = places.map((x, n) => ({ x, y: 0, width: 128, height: 128, data: jpeg(n) }));
  return moves ? { timestamp: 0, width: 256, height: 128, tiles, moves } : { timestamp: 0, width: 256, height: 128, tiles };
}
const MOVE = { fromX: 128, fromY: 0, x: 0, y: 0, width: 128, height: 128 };

test('moves: the message carries every field, and what is not one is refused', () => {
  const moves = [MOVE, { fromX: 0, fromY: 40, x: 0, y: 0, width: 65535, height: 1040 }];
  assert.deepEqual(wire.decode(wire.encodeMoves(moves)), { type: 'moves', moves });
  assert.deepEqual(wire.decode(wire.encodeMoves([])), { type: 'moves', moves: [] });
  const truncated = wire.encodeMoves(moves).subarray(0, 8 + 12 + 6);
  assert.equal(wire.decode(truncated), null);
});

test('moves: a live page gets them before their frame, which may have no tiles', () => {
  const hub = new StreamHub();
  const ws = fakeSocket();
  hub.publish(frame([0, 128]), 1);
  const client = hub.addClient(ws);
  // The page paints every frame at once.
  const publish = (f, time) => {
    hub.publish(f, time);
    hub.acknowledge(client, client.framesSent);
  };
  hub.acknowledge(client, client.framesSent);
  ws.sent.length = 0;
  publish(frame([], [MOVE]), 2);
  publish(frame([128], [MOVE]), 3);
  assert.deepEqual(ws.sent.map((m) => m.type), ['moves', 'frame', 'moves', 'frame', 'tile']);
  assert.deepEqual(ws.sent[0].moves, [MOVE]);
  assert.equal(ws.sent[1].tileCount, 0);
  // Frames without moves send none.
  publish(frame([0]), 4);
  assert.deepEqual(ws.sent.slice(5).map((m) => m.type), ['frame', 'tile']);
});

test('moves: a page needing the stale kept picture waits for a whole one, asked for once', () => {
  const hub = new StreamHub();
  let asked = 0;
  hub.onStale = () => asked++;
  const live = fakeSocket();
  hub.publish(frame([0, 128]), 1);
  hub.addClient(live);
  hub.publish(frame([128], [MOVE]), 2);

  const late = fakeSocket();
  const client = hub.addClient(late);
  const another = fakeSocket();
  hub.addClient(another);
  assert.equal(asked, 1, 'one request for both pages');
  assert.deepEqual(late.sent.map((m) => m.type), [], 'no stale picture is sent');
  hub.publish(frame([0]), 3);
  assert.deepEqual(late.sent.map((m) => m.type), [], 'nor a frame it could not place');
  assert.equal(client.changed, 'all');

  // The whole picture: both waiting pages get it, then the stream.
  hub.publish(frame([0, 128]), 4);
  for (const ws of [late, another]) {
    assert.deepEqual(ws.sent.map((m) => m.type), ['frame', 'tile', 'tile']);
    assert.ok(ws.sent[0].flags & wire.FLAG_WHOLE);
  }
  // Fresh again: a page that connects now is sent the kept picture at once.
  const fresh = fakeSocket();
  hub.addClient(fresh);
  assert.deepEqual(fresh.sent.map((m) => m.type), ['frame', 'tile', 'tile']);
  assert.equal(asked, 1);
  // The next moves make it stale again, and a new request is made.
  hub.publish(frame([], [MOVE]), 5);
  hub.addClient(fakeSocket());
  assert.equal(asked, 2);
});

// A caching daemon that takes connections and never answers: every call through it fails after
// the addon's bound on daemon calls, and the worker pool (four threads here, as many as the
// stuck calls) is free again afterwards for calls on files and through a working daemon.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { rrd, tempFolder, startRrdcached, twoSources, createStart, rejection }
  from './support/rrd_fixture.mjs';

const folder = tempFolder();
const silentSocket = path.join(folder, 'silent.sock');
const held = [];
const silent = net.createServer((peer) => { held.push(peer); });
await new Promise((resolve) => silent.listen(silentSocket, resolve));
after(() => { held.forEach((peer) => peer.destroy()); silent.close(); });

test('every daemon call to a daemon that never answers fails after the bound', async () => {
  const file = path.join(folder, 'db.rrd');
  await rrd.create({ filename: file, start: String(createStart), step: '60s', definitions: twoSources });
  const stuck = `unix:${silentSocket}`;
  const range = { start: String(createStart), end: String(createStart + 300), resolution: '60s' };
  const calls = {
    update: rrd.update({ filename: file, daemon: stuck, values: `${createStart + 60}:1:1` }),
    fetch: rrd.fetch({ filename: file, daemon: stuck, ...range }),
    flush: rrd.flush({ filename: file, daemon: stuck }),
    stats: rrd.stats({ daemon: stuck }),
    create: rrd.create({ filename: path.join(folder, 'new.rrd'), daemon: stuck, definitions: twoSources }),
    delete: rrd.delete({ filename: file, absoluteFilename: file, daemon: stuck }),
  };
  // Queued behind the stuck calls on the full pool; it runs once they have failed.
  const direct = rrd.lastUpdate({ filename: file });
  const errors = await Promise.all(Object.values(calls).map(rejection));
  Object.keys(calls).forEach((name, i) => assert.deepEqual([errors[i].code, errors[i].message],
    ['RRD_ERROR', `rrdcached at ${stuck} did not answer within 10 s`], name));
  assert.equal((await direct).timestamp, createStart);
  assert.ok(held.length >= 1);

  // librrd dropped the stuck connection: a working daemon is reached again.
  const daemon = await startRrdcached(folder);
  try {
    assert.equal(typeof (await rrd.stats({ daemon: daemon.address })).UpdatesReceived, 'number');
  } finally {
    await daemon.stop();
  }
});

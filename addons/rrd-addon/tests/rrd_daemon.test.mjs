// The exports through a real rrdcached on a unix socket of this file's own temp folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { rrd, rrdtool, rrdtoolValueAt, tempFolder, startRrdcached, twoSources, createStart,
  rejection } from './support/rrd_fixture.mjs';

const folder = tempFolder();
let daemon;
let fileCount = 0;
const newFile = () => path.join(folder, `cached${++fileCount}.rrd`);

before(async () => { daemon = await startRrdcached(folder); });
after(async () => { await daemon?.stop(); });

async function cachedDatabase() {
  const file = newFile();
  await rrd.create({ filename: file, daemon: daemon.address, start: String(createStart), step: '60s',
    definitions: twoSources });
  return file;
}

const range = { start: String(createStart), end: String(createStart + 300), resolution: '60s' };
// The value of source a for the row that ends at `time`.
const valueAt = (result, time) => result.dataSources.a[(time - result.start) / result.step - 1];

test('create through the daemon writes the file', async () => {
  const file = await cachedDatabase();
  assert.match(rrdtool('info', file), /^step = 60$/m);
});

test('an update through the daemon is seen through it, and on disk only after a flush', async () => {
  const file = await cachedDatabase();
  const skipping = () => rrd.fetch({ filename: file, daemon: daemon.address, skipDaemon: true, ...range });
  const [first, second] = [createStart + 60, createStart + 120];

  assert.deepEqual(await rrd.update({ filename: file, daemon: daemon.address, values: `${first}:7:8` }), {});
  assert.ok(Number.isNaN(valueAt(await skipping(), first)));
  assert.ok(Number.isNaN(rrdtoolValueAt(file, first)));
  // The daemon answers a fetch from what it holds (writing it out as it does so).
  assert.equal(valueAt(await rrd.fetch({ filename: file, daemon: daemon.address, ...range }), first), 7);

  await rrd.update({ filename: file, daemon: daemon.address, values: `${second}:9:9` });
  assert.ok(Number.isNaN(valueAt(await skipping(), second)));
  assert.deepEqual(await rrd.flush({ filename: file, daemon: daemon.address }), {});
  assert.equal(valueAt(await skipping(), second), 9);
  assert.equal(rrdtoolValueAt(file, second), 9);
});

test('10,000 updates to one file issued without awaiting reach the daemon in call order', async () => {
  const count = 10_000;
  const file = newFile();
  await rrd.create({ filename: file, daemon: daemon.address, start: String(createStart), step: '1s',
    definitions: ['DS:v:GAUGE:2:U:U', `RRA:LAST:0.5:1:${count}`] });
  const outcomes = await Promise.allSettled(Array.from({ length: count }, (_, i) =>
    rrd.update({ filename: file, daemon: daemon.address, values: `${createStart + i + 1}:${i + 1}` })));
  assert.deepEqual(outcomes.filter((o) => o.status === 'rejected'), []);
  await rrd.flush({ filename: file, daemon: daemon.address });
  const result = await rrd.fetch({ filename: file, cf: 'LAST', skipDaemon: true, start: String(createStart),
    end: String(createStart + count), resolution: '1s' });
  assert.deepEqual(result.dataSources.v.slice(0, count), Array.from({ length: count }, (_, i) => i + 1));
});

test('stats returns the daemon counters as numbers', async () => {
  const first = await rrd.stats({ daemon: daemon.address });
  for (const name of ['QueueLength', 'UpdatesReceived', 'FlushesReceived', 'UpdatesWritten',
    'DataSetsWritten', 'TreeNodesNumber', 'TreeDepth', 'JournalBytes', 'JournalRotate']) {
    assert.equal(typeof first[name], 'number', name);
  }
  const file = await cachedDatabase();
  await rrd.update({ filename: file, daemon: daemon.address, values: `${createStart + 60}:1:1` });
  await rrd.update({ filename: file, daemon: daemon.address, values: `${createStart + 120}:2:2` });
  const second = await rrd.stats({ daemon: daemon.address });
  assert.equal(second.UpdatesReceived, first.UpdatesReceived + 2);
});

test('delete makes the daemon forget the file before removing it', async () => {
  const file = await cachedDatabase();
  await rrd.update({ filename: file, daemon: daemon.address, values: `${createStart + 60}:1:1` });
  assert.deepEqual(await rrd.delete({ filename: file, absoluteFilename: file, daemon: daemon.address }), {});
  assert.equal(fs.existsSync(file), false);
  // Forgotten: the daemon holds nothing that could be written back.
  await rrd.flush({ filename: file, daemon: daemon.address }).catch(() => {});
  assert.equal(fs.existsSync(file), false);
});

test('delete keeps the file when the daemon refuses to forget it', async () => {
  const file = await cachedDatabase();  // created, but nothing cached for it
  const error = await rejection(rrd.delete({ filename: file, absoluteFilename: file, daemon: daemon.address }));
  assert.equal(error.code, 'RRD_ERROR');
  assert.equal(fs.existsSync(file), true);
});

test('fetch with skipDaemon never contacts the daemon', async (t) => {
  const file = await cachedDatabase();
  const socket = path.join(folder, 'listener.sock');
  let connections = 0;
  // A listener that counts and hangs up, so a fetch that does connect fails quickly.
  const listener = net.createServer((peer) => { ++connections; peer.destroy(); });
  await new Promise((resolve) => listener.listen(socket, resolve));
  t.after(() => listener.close());

  await rrd.fetch({ filename: file, daemon: `unix:${socket}`, skipDaemon: true, ...range });
  assert.equal(connections, 0);
  await rrd.fetch({ filename: file, daemon: `unix:${socket}`, ...range }).catch(() => {});
  // The same call without skipDaemon does reach it (librrd may try the hung-up daemon again).
  assert.ok(connections >= 1, `connections: ${connections}`);
});

test('dump then restore round-trips a database the daemon wrote', async () => {
  const file = await cachedDatabase();
  for (let i = 1; i <= 3; ++i) {
    await rrd.update({ filename: file, daemon: daemon.address, values: `${createStart + 60 * i}:${i}:${i}` });
  }
  await rrd.flush({ filename: file, daemon: daemon.address });
  const xml = path.join(folder, 'round-trip.xml');
  const restored = path.join(folder, 'round-trip.rrd');
  await rrd.dump({ filename: file, targetfile: xml, daemon: daemon.address });
  await rrd.restore({ filename: xml, targetfile: restored });
  assert.equal(rrdtool('dump', restored), rrdtool('dump', file));
});

// Text that may go into the caching daemon's line protocol never carries a control character: a
// file name, value, definition or consolidation function with one is refused with "EINVAL"
// before any work, through a daemon or not (librrd tells the daemon it is connected to to forget
// a file it creates directly). Text that never reaches a daemon is left to librrd.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { rrd, tempFolder, startFakeDaemon, twoSources, rejection } from './support/rrd_fixture.mjs';

const folder = fs.realpathSync(tempFolder());
const daemon = await startFakeDaemon(folder, 'recording.sock', () => '0 Success\n');
after(() => daemon.close());

const controls = ['\n', '\r', '\t', '\x01', '\x1b', '\x7f'];
// Each text option that may go to the daemon, with a value around the control character.
const cases = [
  ['update', 'filename', (c) => ({ filename: `s3.rrd${c}FLUSHALL`, values: 'N:1:1' })],
  ['update', 'values', (c) => ({ filename: 's3.rrd', values: `N:1:1${c}FLUSHALL` })],
  ['delete', 'filename', (c) => ({ filename: `s3.rrd${c}FLUSHALL`, absoluteFilename: 's3.rrd' })],
  ['flush', 'filename', (c) => ({ filename: `s3.rrd${c}FLUSHALL` })],
  ['create', 'filename', (c) => ({ filename: `s3.rrd${c}FLUSHALL`, definitions: twoSources })],
  ['create', 'definitions', (c) => ({ filename: 's3.rrd', definitions: [...twoSources, `RRA:MAX:0.5:1:10${c}FLUSHALL`] })],
  ['fetch', 'filename', (c) => ({ filename: `s3.rrd${c}FLUSHALL` })],
  ['fetch', 'cf', (c) => ({ filename: 's3.rrd', cf: `AVERAGE${c}FLUSHALL` })],
];

test('a control character in text that may reach the daemon is refused before anything does', async () => {
  // librrd is connected to the daemon from here on.
  assert.deepEqual(await rrd.flush({ filename: path.join(folder, 'plain.rrd'), daemon: daemon.address }), {});
  const plain = `flush ${folder}/plain.rrd\n`;
  assert.equal(daemon.received, plain);
  for (const [name, option, options] of cases) {
    for (const control of controls) {
      for (const through of [{ daemon: daemon.address }, {}]) {
        const error = await rejection(rrd[name]({ ...options(control), ...through }));
        assert.deepEqual([error.code, error.message],
          ['EINVAL', `Invalid argument, ${option} contains a control character`],
          `${name}.${option} with ${JSON.stringify(control)}, ${JSON.stringify(through)}`);
      }
    }
  }
  assert.deepEqual([daemon.connections, daemon.received], [1, plain]);
});

test('text that never reaches the daemon is left to librrd', async () => {
  const odd = path.join(folder, 'odd\nname.rrd');
  const opening = `opening '${odd}': No such file or directory`;
  const calls = [
    rrd.lastUpdate({ filename: odd }),
    rrd.dump({ filename: odd, targetfile: path.join(folder, 'odd\nname.xml'), daemon: daemon.address }),
    rrd.delete({ absoluteFilename: odd }),
  ];
  const errors = await Promise.all(calls.map(rejection));
  assert.deepEqual(errors.map((e) => [e.code, e.message]),
    [['RRD_ERROR', opening], ['RRD_ERROR', opening], ['RRD_ERROR', 'No such file or directory']]);
});

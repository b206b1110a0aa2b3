// What a daemon sends cannot hold a call past its bounds: a part answer and then silence ends at
// the 10 s bound without spinning, a statistics answer over its bound is refused with a message
// that names it, and a fetch over the value bound is refused before anything large is made or
// anything is sent to the daemon.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { rrd, tempFolder, startFakeDaemon, twoSources, createStart, rejection }
  from './support/rrd_fixture.mjs';

const folder = tempFolder();
const daemons = [];
after(() => daemons.forEach((daemon) => daemon.close()));
const fakeDaemon = async (name, answer) => {
  const daemon = await startFakeDaemon(folder, name, answer);
  daemons.push(daemon);
  return daemon;
};
const timeOut = (daemon) => ['RRD_ERROR', `rrdcached at ${daemon.address} did not answer within 10 s`];

test('a part answer and then silence ends every daemon call at the bound, without spinning',
  { timeout: 90_000 }, async () => {
    const file = path.join(folder, 'db.rrd');
    await rrd.create({ filename: file, start: String(createStart), step: '60s', definitions: twoSources });
    const range = { start: String(createStart), end: String(createStart + 300), resolution: '60s' };
    // A status line without its end, and a fetch answer cut inside its third line.
    for (const [i, part] of ['0', '6 lines follow\nFlushVersion: 1\nStar'].entries()) {
      const daemon = await fakeDaemon(`part${i}.sock`, () => part);
      const on = { daemon: daemon.address };
      const calls = {
        update: () => rrd.update({ filename: file, values: `${createStart + 60}:1:1`, ...on }),
        fetch: () => rrd.fetch({ filename: file, ...range, ...on }),
        flush: () => rrd.flush({ filename: file, ...on }),
        create: () => rrd.create({ filename: path.join(folder, `new${i}.rrd`), definitions: twoSources, ...on }),
        delete: () => rrd.delete({ filename: file, absoluteFilename: file, ...on }),
        stats: () => rrd.stats(on),
      };
      const cpu = process.cpuUsage();
      const began = performance.now();
      const outcomes = await Promise.all(Object.values(calls).map(async (call) => {
        const error = await rejection(call());
        return { failure: [error.code, error.message], seconds: (performance.now() - began) / 1000 };
      }));
      const used = process.cpuUsage(cpu);
      Object.keys(calls).forEach((name, k) => {
        assert.deepEqual(outcomes[k].failure, timeOut(daemon), `${name} after "${part}"`);
        // The bound and a margin for a loaded machine.
        assert.ok(outcomes[k].seconds < 20, `${name} took ${outcomes[k].seconds} s`);
      });
      assert.ok(daemon.connections >= 1);
      // A spinning reader used a core for the whole wait.
      assert.ok(used.user + used.system < 1_000_000, `CPU: ${JSON.stringify(used)} µs`);
      assert.equal(fs.existsSync(file), true, 'a delete the daemon never answered removed the file');
    }
  });

test('stats refuses an answer over its bound with a message naming it, and reads one within it',
  async () => {
    let answer = '';
    const daemon = await fakeDaemon('stats.sock', (command) => (command === 'STATS' ? answer : ''));
    const lines = 1_000_000;
    const cases = [
      [`${lines} Statistics follow\n${'QueueLength: 0\n'.repeat(lines)}`,
        `rrdcached at ${daemon.address} announced 1000000 lines of statistics, more than 64`],
      [`1 Statistics follow\n${'x'.repeat(5000)}\n`,
        `rrdcached at ${daemon.address} sent a line longer than 4096 bytes`],
      ['-1 Unknown command: STATS\n', `rrdcached@${daemon.address}: Unknown command: STATS`],
    ];
    for (const [sent, message] of cases) {
      answer = sent;
      const error = await rejection(rrd.stats({ daemon: daemon.address }));
      assert.deepEqual([error.code, error.message], ['RRD_ERROR', message], sent.slice(0, 40));
    }
    // As librrd reads them: known names only, each value whole, counters in any C base.
    answer = '5 Statistics follow\nQueueLength: 3\r\nUpdatesReceived: 0x10\nUnknownName: 5\n' +
      'TreeDepth: deep\nJournalBytes:\t7\n';
    assert.deepEqual(await rrd.stats({ daemon: daemon.address }),
      { QueueLength: 3, UpdatesReceived: 16, JournalBytes: 7 });
  });

// Runs a fetch of `options` in a Node process of its own and returns its outcome and peak RSS.
async function fetchInOwnProcess(options) {
  const script = `require(process.env.RRD_ADDON).fetch(${JSON.stringify(options)}).then(
    () => ({ resolved: true }), (error) => ({ code: error.code, message: error.message }))
    .then((outcome) => console.log(JSON.stringify({ ...outcome, maxRss: process.resourceUsage().maxRSS })));`;
  const { stdout } = await promisify(execFile)(process.execPath, ['-e', script],
    { timeout: 30_000, env: process.env });
  return JSON.parse(stdout);
}

test('a fetch over the value bound is refused before anything large is made or sent', async () => {
  // One-second rows kept for ten seconds: librrd would answer a range back to 1980 with that step.
  const files = [1, 4].map((sources) => {
    const file = path.join(folder, `fine${sources}.rrd`);
    const definitions = [...Array.from({ length: sources }, (_, i) => `DS:s${i}:GAUGE:2:U:U`),
      'RRA:AVERAGE:0.5:1:10'];
    return { file, sources, made: rrd.create({ filename: file, step: '1s', definitions }) };
  });
  await Promise.all(files.map((f) => f.made));
  const daemon = await fakeDaemon('fetch.sock', () => '-1 not expected\n');
  for (const { file, sources } of files) {
    for (const on of [{}, { daemon: daemon.address }]) {
      const outcome = await fetchInOwnProcess({ filename: file, start: '315360060', ...on });
      assert.equal(outcome.code, 'RRD_ERROR', JSON.stringify(outcome));
      assert.match(outcome.message,
        new RegExp(`^fetch would return \\d{10} rows of ${sources} data sources, more than 16777216 values$`));
      assert.ok(outcome.maxRss < 100 * 1024, `peak RSS ${outcome.maxRss} KiB`);
    }
  }
  assert.equal(daemon.received, '');
});

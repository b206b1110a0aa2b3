// The exports on database files directly (no daemon), checked with the `rrdtool` command.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { rrd, rrdtool, rrdtoolValueAt, tempFolder, twoSources, createStart, rejection }
  from './support/rrd_fixture.mjs';

const folder = tempFolder();
let fileCount = 0;
const newFile = (suffix = '.rrd') => path.join(folder, `db${++fileCount}${suffix}`);

// A database with sources a and b at a 60 s step, updated at createStart + 60 * i with
// a = i and b = 10 * i for i = 1..rows.
async function filledDatabase(rows = 5) {
  const file = newFile();
  await rrd.create({ filename: file, start: String(createStart), step: '60s', definitions: twoSources });
  for (let i = 1; i <= rows; ++i) {
    await rrd.update({ filename: file, values: `${createStart + 60 * i}:${i}:${10 * i}` });
  }
  return file;
}

test('create writes the database the definitions describe', async () => {
  const file = newFile();
  assert.deepEqual(await rrd.create({ filename: file, start: String(createStart), step: '60s',
    definitions: twoSources }), {});
  const info = rrdtool('info', file);
  assert.match(info, /^step = 60$/m);
  assert.match(info, new RegExp(`^last_update = ${createStart}$`, 'm'));
  assert.match(info, /^ds\[a\]\.type = "GAUGE"$/m);
  assert.match(info, /^ds\[b\]\.type = "GAUGE"$/m);
  assert.match(info, /^rra\[0\]\.rows = 100$/m);
});

test('create keeps the default step for a non-string step and honours noOverwrite', async () => {
  const file = newFile();
  await rrd.create({ filename: file, step: 60, definitions: twoSources });
  assert.match(rrdtool('info', file), /^step = 300$/m);
  const before = fs.readFileSync(file);
  const error = await rejection(rrd.create({ filename: file, noOverwrite: true, definitions: twoSources }));
  assert.equal(error.code, 'RRD_ERROR');
  assert.match(error.message, /exists/);
  assert.deepEqual(fs.readFileSync(file), before);
  await rrd.create({ filename: file, step: '120s', definitions: twoSources });
  assert.match(rrdtool('info', file), /^step = 120$/m);
});

test('update writes what rrdtool reads back, and lastUpdate reports the last update', async () => {
  const file = await filledDatabase(3);
  assert.equal(rrdtoolValueAt(file, createStart + 120, 0), 2);
  assert.equal(rrdtoolValueAt(file, createStart + 180, 1), 30);
  assert.deepEqual(await rrd.lastUpdate({ filename: file }), { timestamp: createStart + 180, value: '3' });
  const stale = await rejection(rrd.update({ filename: file, values: `${createStart + 60}:9:9` }));
  assert.equal(stale.code, 'RRD_ERROR');
  assert.match(stale.message, /illegal attempt to update/);
});

test('fetch returns each data source its own values in row order', async () => {
  const file = await filledDatabase(5);
  const result = await rrd.fetch({ filename: file, start: String(createStart),
    end: String(createStart + 300), resolution: '60s' });
  assert.equal(result.cf, 'AVERAGE');
  assert.equal(result.step, 60);
  assert.deepEqual(Object.keys(result.dataSources), ['a', 'b']);
  const rows = (result.end - result.start) / result.step;
  assert.equal(result.dataSources.a.length, rows);
  assert.equal(result.dataSources.b.length, rows);
  // Row j covers (start + 60 j, start + 60 (j + 1)]: the value written at its end.
  for (let j = 0; j < rows; ++j) {
    const i = (result.start + 60 * (j + 1) - createStart) / 60;
    const expected = i >= 1 && i <= 5 ? [i, 10 * i] : [NaN, NaN];
    assert.deepEqual([result.dataSources.a[j], result.dataSources.b[j]], expected, `row ${j}`);
  }
});

test('fetch aligns the range to the resolution unless told not to', async () => {
  const file = newFile();
  await rrd.create({ filename: file, start: '1199999000', step: '300s', definitions: twoSources });
  const range = { filename: file, resolution: '300s', start: '1200000120', end: '1200003720' };
  const aligned = await rrd.fetch(range);
  assert.equal(aligned.start, 1200000000);
  // The end moves below the next boundary only when aligned (librrd rounds ends up to a step).
  const shortEnd = { ...range, end: '1200003650' };
  assert.equal((await rrd.fetch(shortEnd)).end, 1200003600);
  assert.equal((await rrd.fetch({ ...shortEnd, align: false })).end, 1200003900);
});

test('a fetch over more rows than an answer may hold fails with RRD_ERROR, and the next one works', async () => {
  // A 1 s step over 100 days: 8.64 million rows of two sources, above the 16,777,216-value bound.
  const file = newFile();
  await rrd.create({ filename: file, start: String(createStart), step: '1s',
    definitions: ['DS:a:GAUGE:2:U:U', 'DS:b:GAUGE:2:U:U', 'RRA:AVERAGE:0.5:1:10'] });
  const error = await rejection(rrd.fetch({ filename: file, start: String(createStart),
    end: String(createStart + 100 * 86400) }));
  assert.equal(error.code, 'RRD_ERROR');
  // librrd counts one row more than the range holds.
  assert.match(error.message, /^fetch would return 86400\d\d rows of 2 data sources, more than 16777216 values$/);
  const small = await rrd.fetch({ filename: file, start: String(createStart), end: String(createStart + 60) });
  assert.equal(small.dataSources.a.length, (small.end - small.start) / small.step);
});

test('updates to one file issued without awaiting are applied in call order, none lost', async () => {
  const count = 10_000;
  const [ordered, other] = [newFile(), newFile()];
  const definitions = ['DS:v:GAUGE:2:U:U', `RRA:LAST:0.5:1:${count}`];
  for (const file of [ordered, other]) {
    await rrd.create({ filename: file, start: String(createStart), step: '1s', definitions });
  }
  const updates = [];
  for (let i = 1; i <= count; ++i) {
    updates.push(rrd.update({ filename: ordered, values: `${createStart + i}:${i}` }));
    if (i % 100 === 0) updates.push(rrd.update({ filename: other, values: `${createStart + i}:${i}` }));
  }
  const outcomes = await Promise.allSettled(updates);
  assert.deepEqual(outcomes.filter((o) => o.status === 'rejected'), []);
  const lastValues = (file) => rrdtool('fetch', file, 'LAST', '-s', String(createStart),
    '-e', String(createStart + count)).split('\n').filter((line) => /^\d+:/.test(line))
    .map((line) => Number(line.split(/\s+/)[1]));
  assert.deepEqual(lastValues(ordered).slice(0, count), Array.from({ length: count }, (_, i) => i + 1));
  assert.deepEqual(await rrd.lastUpdate({ filename: other }), { timestamp: createStart + count, value: String(count) });
});

test('dump then restore gives back the same database, and restore replaces a target', async () => {
  const file = await filledDatabase(4);
  const xml = newFile('.xml');
  assert.deepEqual(await rrd.dump({ filename: file, targetfile: xml }), {});
  const target = newFile();
  fs.writeFileSync(target, 'not a database');
  assert.deepEqual(await rrd.restore({ filename: xml, targetfile: target }), {});
  assert.equal(rrdtool('dump', target), rrdtool('dump', file));
  const missing = await rejection(rrd.dump({ filename: newFile(), targetfile: newFile('.xml') }));
  assert.equal(missing.code, 'RRD_ERROR');
  assert.match(missing.message, /No such file or directory/);
});

test('restore takes file names that look like options as file names', async () => {
  const file = await filledDatabase(2);
  const dashed = path.join(folder, '-f');
  await rrd.dump({ filename: file, targetfile: dashed });
  process.chdir(folder);  // the relative name "-f" is the dump just written
  const target = newFile();
  await rrd.restore({ filename: '-f', targetfile: target });
  assert.equal(rrdtool('dump', target), rrdtool('dump', file));
});

test('delete removes the file and reports the system error when it cannot', async () => {
  const file = await filledDatabase(1);
  assert.deepEqual(await rrd.delete({ absoluteFilename: file }), {});
  assert.equal(fs.existsSync(file), false);
  const error = await rejection(rrd.delete({ absoluteFilename: file }));
  assert.deepEqual([error.code, error.message], ['RRD_ERROR', 'No such file or directory']);
});

test('without a reachable daemon flush succeeds and stats fails', async () => {
  const nowhere = `unix:${path.join(folder, 'no-daemon.sock')}`;
  assert.deepEqual(await rrd.flush({ filename: newFile(), daemon: nowhere }), {});
  const error = await rejection(rrd.stats({ daemon: nowhere }));
  assert.equal(error.code, 'RRD_ERROR');
  assert.equal((await rejection(rrd.stats({}))).code, 'RRD_ERROR');
});

test('32 concurrent failing calls each report their own file', async () => {
  const files = Array.from({ length: 32 }, (_, i) => path.join(folder, `missing-${i}.rrd`));
  const calls = files.flatMap((file, i) => [
    rrd.lastUpdate({ filename: file }),
    i % 2 ? rrd.update({ filename: file, values: 'N:1:2' })
      : rrd.fetch({ filename: file, start: String(createStart), end: String(createStart + 60) }),
  ]);
  const errors = await Promise.all(calls.map(rejection));
  errors.forEach((error, k) => {
    assert.equal(error.code, 'RRD_ERROR');
    assert.equal(error.message, `opening '${files[k >> 1]}': No such file or directory`, `call ${k}`);
  });
});

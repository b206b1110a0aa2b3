// Updates per second through rrd-addon, against two baselines run beside it: the `rrdtool update`
// command (one process per update) and a plain C loop on librrd (one thread, no Node).
// Two shapes of load: one database whose every update is awaited before the next, and several
// databases updated side by side (each database still strictly in order).
// usage: node update_rate.mjs ADDON UPDATE_LOOP_BINARY
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [addonPath, loopBinary] = process.argv.slice(2);
const rrd = createRequire(import.meta.url)(addonPath);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rrd-bench-'));
const start = 1_700_000_000;
const updatesPerDatabase = Number(process.env.ADDON_UPDATES ?? 20000);
const commandUpdates = Number(process.env.COMMAND_UPDATES ?? 300);
const sideBySide = Number(process.env.DATABASES ?? 8);
let databaseCount = 0;

// Fresh databases with one gauge at a 1 s step, so that every update lands in its own row.
async function freshDatabases(count) {
  const files = Array.from({ length: count }, () => path.join(folder, `db${++databaseCount}.rrd`));
  for (const file of files) {
    await rrd.create({ filename: file, start: String(start), step: '1s',
      definitions: ['DS:value:GAUGE:10:U:U', 'RRA:AVERAGE:0.5:1:100000'] });
  }
  return files;
}

const valuesAt = (i) => `${start + 1 + i}:${i % 100}`;
const perSecond = (count, begin) => count / (Number(process.hrtime.bigint() - begin) / 1e9);

async function addonRate(files) {
  const begin = process.hrtime.bigint();
  await Promise.all(files.map(async (file) => {
    for (let i = 0; i < updatesPerDatabase; ++i) await rrd.update({ filename: file, values: valuesAt(i) });
  }));
  return perSecond(updatesPerDatabase * files.length, begin);
}

function loopRate(files) {
  const loop = spawnSync(loopBinary, [String(updatesPerDatabase), String(start + 1), ...files],
    { encoding: 'utf8' });
  if (loop.status !== 0) throw new Error(`update loop: ${loop.stderr}`);
  return Number(loop.stdout);
}

function commandRate([file]) {
  const begin = process.hrtime.bigint();
  for (let i = 0; i < commandUpdates; ++i) {
    const run = spawnSync('rrdtool', ['update', file, valuesAt(i)]);
    if (run.status !== 0) throw new Error(`rrdtool update: ${run.stderr}`);
  }
  return perSecond(commandUpdates, begin);
}

// Node's own worker-pool round trip (an fs.stat of "/"), in microseconds: the floor under every
// asynchronous addon call on this machine.
async function workerPoolRoundTrip(count = 20000) {
  const begin = process.hrtime.bigint();
  for (let i = 0; i < count; ++i) await new Promise((resolve) => fs.stat('/', resolve));
  return Number(process.hrtime.bigint() - begin) / 1000 / count;
}

const line = (name, rate) => console.log(`${name.padEnd(44)} ${rate.toFixed(0).padStart(8)} updates/s`);

try {
  const single = { addon: await addonRate(await freshDatabases(1)),
    loop: loopRate(await freshDatabases(1)), command: commandRate(await freshDatabases(1)) };
  const many = { addon: await addonRate(await freshDatabases(sideBySide)),
    loop: loopRate(await freshDatabases(sideBySide)) };

  const roundTrip = await workerPoolRoundTrip();

  line('rrdtool update command, one process each', single.command);
  line('addon, one database, each update awaited', single.addon);
  line('C loop, one database', single.loop);
  line(`addon, ${sideBySide} databases side by side`, many.addon);
  line(`C loop, ${sideBySide} databases in turn`, many.loop);
  console.log(`Node worker-pool round trip (fs.stat): ${roundTrip.toFixed(1)} us per call`);
  console.log(`ratio addon / command (one database):   ${(single.addon / single.command).toFixed(1)}x  (goal >= 50x)`);
  console.log(`ratio addon / C loop (one database):    ${(single.addon / single.loop).toFixed(2)}x  (goal >= 0.5x)`);
  console.log(`ratio addon / C loop (${sideBySide} databases):     ${(many.addon / many.loop).toFixed(2)}x  (goal >= 0.5x)`);
} finally {
  fs.rmSync(folder, { recursive: true, force: true });
}

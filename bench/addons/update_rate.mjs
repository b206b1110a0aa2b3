// Updates per second through rrd-addon against baselines run beside it, round by round in one
// run: each round times every side once on fresh databases (in the reverse order every other
// round), and each ratio is taken within the round, so that a slow moment of the machine weighs
// on both sides alike. Prints the min and the median of every ratio over the rounds.
//   one database, each update awaited before the next: against a plain C loop on librrd, C
//   loops that hand each update to a worker thread and wait for it (one worker, and a pool of
//   UV_THREADPOOL_SIZE workers on one condition variable, the shape of the Node worker pool),
//   and `rrdtool update` run as a process per update;
//   one database through a real rrdcached, each update awaited: against the C hand-off to a pool
//   of UV_THREADPOOL_SIZE workers through the same daemon (each daemon call of the addon is
//   also under its time bound);
//   DATABASES databases side by side (each strictly in order) on the worker pool of
//   UV_THREADPOOL_SIZE threads: against C with the same number of threads.
// usage: UV_THREADPOOL_SIZE=N node update_rate.mjs ADDON UPDATE_LOOP_BINARY
import { createRequire } from 'node:module';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [addonPath, loopBinary] = process.argv.slice(2);
const rrd = createRequire(import.meta.url)(addonPath);
const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'rrd-bench-'));
const start = 1_700_000_000;
const rounds = Number(process.env.ROUNDS ?? 7);
const singleUpdates = Number(process.env.SINGLE_UPDATES ?? 20000);
const commandUpdates = Number(process.env.COMMAND_UPDATES ?? 200);
const databases = Number(process.env.DATABASES ?? 64);
const updatesEach = Number(process.env.UPDATES_EACH ?? 1000);
const threads = Number(process.env.UV_THREADPOOL_SIZE ?? 4);
const threadWord = threads === 1 ? '1 thread' : `${threads} threads`;
let databaseCount = 0;

// Fresh databases with one gauge at a 1 s step, so that every update lands in its own row.
async function freshDatabases(count) {
  const files = Array.from({ length: count }, () => path.join(folder, `db${++databaseCount}.rrd`));
  for (const file of files) {
    await rrd.create({ filename: file, start: String(start), step: '1s',
      definitions: ['DS:value:GAUGE:10:U:U', 'RRA:AVERAGE:0.5:1:1000'] });
  }
  return files;
}

const removeAll = (files) => files.forEach((file) => fs.rmSync(file, { force: true }));
const valuesAt = (i) => `${start + 1 + i}:${i % 100}`;
const perSecond = (count, begin) => count / (Number(process.hrtime.bigint() - begin) / 1e9);

// An rrdcached in the foreground on a unix socket in `folder`, holding updates in its cache.
// Resolves with the process once the socket is there.
async function startDaemon(socket) {
  const daemon = spawn('rrdcached', ['-g', '-l', `unix:${socket}`, '-p', path.join(folder, 'pid'),
    '-b', folder, '-B', '-w', '3600', '-z', '1'], { stdio: 'ignore' });
  for (let waited = 0; !fs.existsSync(socket); waited += 20) {
    if (waited > 5000 || daemon.exitCode !== null) {
      daemon.kill('SIGKILL');
      throw new Error('rrdcached did not start');
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return daemon;
}
const daemonSocket = path.join(folder, 'rrdcached.sock');
const daemon = `unix:${daemonSocket}`;
let daemonProcess;

async function addonRate(files, updates, options = {}) {
  const begin = process.hrtime.bigint();
  await Promise.all(files.map(async (file) => {
    for (let i = 0; i < updates; ++i) {
      await rrd.update({ filename: file, values: valuesAt(i), ...options });
    }
  }));
  return perSecond(updates * files.length, begin);
}

function loopRate(mode, updates, files, env = {}) {
  const loop = spawnSync(loopBinary, [...mode, String(updates), String(start + 1), ...files],
    { encoding: 'utf8', env: { ...process.env, ...env } });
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

// Each side of one round on databases of its own, removed after it ran.
async function timed(count, side) {
  const files = await freshDatabases(count);
  try {
    return await side(files);
  } finally {
    removeAll(files);
  }
}

// One round: every side once, each on fresh databases. Odd rounds run the sides in the reverse
// order, so that neither the addon nor a baseline always runs first, on a machine that the side
// before it has just warmed or loaded.
async function round(index) {
  const sides = [
    ['addon', () => timed(1, (files) => addonRate(files, singleUpdates))],
    ['plain', () => timed(1, (files) => loopRate(['plain'], singleUpdates, files))],
    ['handoff', () => timed(1, (files) => loopRate(['handoff', '1'], singleUpdates, files))],
    ['handoffPool', () => timed(1,
      (files) => loopRate(['handoff', String(threads)], singleUpdates, files))],
    ['command', () => timed(1, commandRate)],
    ['addonDaemon', () => timed(1, (files) => addonRate(files, singleUpdates, { daemon }))],
    ['handoffPoolDaemon', () => timed(1, (files) => loopRate(['handoff', String(threads)],
      singleUpdates, files, { UPDATE_DAEMON: daemon }))],
    ['addonMany', () => timed(databases, (files) => addonRate(files, updatesEach))],
    ['threadsMany', () => timed(databases,
      (files) => loopRate(['threads', String(threads)], updatesEach, files))],
  ];
  if (index % 2 === 1) sides.reverse();
  const rate = {};
  for (const [name, side] of sides) rate[name] = await side();
  return rate;
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

try {
  daemonProcess = await startDaemon(daemonSocket);
  await round(0);  // warm-up: page cache, the worker pool, the JIT
  const results = [];
  for (let r = 0; r < rounds; ++r) results.push(await round(r));

  const rates = (key) => results.map((result) => result[key]);
  const rateLine = (name, key) => console.log(
    `${name.padEnd(52)} ${median(rates(key)).toFixed(0).padStart(8)} updates/s (median)`);
  rateLine('addon, one database, each update awaited', 'addon');
  rateLine('C loop on librrd, one database', 'plain');
  rateLine('C loop handing each update to one worker thread', 'handoff');
  rateLine(`C loop handing each update to a pool of ${threadWord}`, 'handoffPool');
  rateLine('rrdtool update command, one process each', 'command');
  rateLine('addon through rrdcached, each update awaited', 'addonDaemon');
  rateLine(`C hand-off to ${threadWord} through rrdcached`, 'handoffPoolDaemon');
  rateLine(`addon, ${databases} databases side by side, ${threadWord}`, 'addonMany');
  rateLine(`C, ${databases} databases on ${threadWord}`, 'threadsMany');

  const ratioLine = (name, over, under, goal) => {
    const ratios = results.map((result) => result[over] / result[under]);
    const min = Math.min(...ratios);
    console.log(`ratio ${name.padEnd(46)} min ${min.toFixed(2).padStart(6)}  median ` +
      `${median(ratios).toFixed(2).padStart(6)}  ${goal}`);
  };
  console.log(`ratios over ${rounds} rounds; the fair baseline of the awaited addon is the ` +
    `hand-off to a pool of ${threadWord}, the shape of the Node worker pool it runs on ` +
    '(UV_THREADPOOL_SIZE threads waiting on one queue); the one-worker loop keeps one warm ' +
    'thread, which no pool of several threads does:');
  ratioLine(`addon / hand-off to ${threadWord} (one database)`, 'addon', 'handoffPool',
    '(goal >= 0.8)');
  ratioLine('addon / hand-off to one thread (one database)', 'addon', 'handoff', '');
  ratioLine('addon / plain C loop (one database)', 'addon', 'plain', '');
  ratioLine('hand-off to one thread / plain C loop', 'handoff', 'plain', '');
  ratioLine('addon / rrdtool command (one database)', 'addon', 'command', '(goal >= 50)');
  ratioLine(`addon / hand-off to ${threadWord} (rrdcached)`, 'addonDaemon',
    'handoffPoolDaemon', '');
  ratioLine(`addon / C (${databases} databases, ${threadWord})`, 'addonMany', 'threadsMany', '');
} finally {
  daemonProcess?.kill('SIGKILL');
  fs.rmSync(folder, { recursive: true, force: true });
}

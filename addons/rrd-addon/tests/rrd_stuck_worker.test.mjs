// Daemon calls through librrd from several Node environments share the process's one watcher: a
// Worker that is terminated while its daemon call is stuck still has the call ended by the bound
// (its end waits for the call); a call of the main thread to another stuck daemon, started behind
// it, is bounded too, and so is one started after both, once the watcher has nothing left to
// watch.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';
import { rrd, tempFolder, startSilentDaemon, rejection } from './support/rrd_fixture.mjs';

const folder = tempFolder();
const [first, second] = await Promise.all(
  ['first.sock', 'second.sock'].map((name) => startSilentDaemon(folder, name)));
after(() => { first.close(); second.close(); });

const timeOut = (daemon) => ['RRD_ERROR', `rrdcached at ${daemon.address} did not answer within 10 s`];
const failure = async (call) => {
  const error = await rejection(call);
  return [error.code, error.message];
};

// Three bounded calls one after another, with room for a loaded machine.
test('a Worker ended during a stuck daemon call, a call behind it and one after', { timeout: 90_000 },
  async () => {
    const worker = new Worker(
      `require(process.env.RRD_ADDON).flush({ filename: 'x', daemon: ${JSON.stringify(first.address)} });`,
      { eval: true });
    await first.firstConnection;
    const behind = failure(rrd.flush({ filename: 'x', daemon: second.address }));
    assert.equal(await worker.terminate(), 1);
    await Promise.all(first.connections);
    assert.deepEqual(await behind, timeOut(second));

    // Past the watcher's last look at the ended calls: it sleeps with nothing to watch.
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.deepEqual(await failure(rrd.flush({ filename: 'x', daemon: first.address })), timeOut(first));
  });

// Node unloads an addon when the Worker that loaded it ends; librrd's per-thread state outlives
// that on the worker-pool threads, and the watcher thread is the addon's own.
test('a process whose only daemon call was made by a Worker, since ended, exits cleanly', () => {
  const worker = `require(process.env.RRD_ADDON).update({ filename: 'x', values: 'N:1', daemon: 'unix:${folder}/absent.sock' })
    .catch((error) => require('node:worker_threads').parentPort.postMessage(error.code));`;
  const main = `const { Worker } = require('node:worker_threads');
    new Worker(${JSON.stringify(worker)}, { eval: true }).on('message', (code) => console.log(code));`;
  const run = spawnSync(process.execPath, ['-e', main], { encoding: 'utf8', timeout: 20_000 });
  assert.deepEqual([run.status, run.signal, run.stdout, run.stderr], [0, null, 'RRD_ERROR\n', '']);
});

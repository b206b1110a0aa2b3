// Shared pieces of the rrd-addon tests: the addon, temporary folders, the `rrdtool` command as an
// independent reader, a real rrdcached on a unix socket, a daemon that never answers, and one
// that records what it receives and answers as the test scripts it.
import { createRequire } from 'node:module';
import { spawn, spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const rrd = createRequire(import.meta.url)(process.env.RRD_ADDON);

// A fresh folder under the system temp folder, removed when the process exits.
export function tempFolder(prefix = 'rrd-addon-') {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// Runs `rrdtool args...` and returns its standard output; fails the test when it fails.
export function rrdtool(...args) {
  const run = spawnSync('rrdtool', args, { encoding: 'utf8', timeout: 10_000 });
  assert.equal(run.status, 0, `rrdtool ${args.join(' ')}: ${run.stderr}`);
  return run.stdout;
}

// The value of data source `ds` at `time` as `rrdtool fetch` reads it from the file (NaN for
// unknown, undefined when the time is not in the output).
export function rrdtoolValueAt(file, time, ds = 0, step = 60) {
  const out = rrdtool('fetch', file, 'AVERAGE', '-r', String(step), '-s', String(time - step),
    '-e', String(time));
  const line = out.split('\n').find((l) => l.startsWith(`${time}:`));
  return line === undefined ? undefined : Number(line.split(/\s+/)[ds + 1]);
}

// Definitions of a small database: data sources `a` and `b`, one archive of 100 rows.
export const twoSources = ['DS:a:GAUGE:120:U:U', 'DS:b:GAUGE:120:U:U', 'RRA:AVERAGE:0.5:1:100'];
export const createStart = 1_700_000_000 - (1_700_000_000 % 60);  // on a 60 s boundary

// Settles `promise` and returns the Error it was rejected with (fails if it resolved).
export async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('expected a rejection');
}

// Starts rrdcached in the foreground on a unix socket inside `folder`, with writes held back for
// an hour so that updates stay in its cache until flushed. Resolves once the socket accepts.
export async function startRrdcached(folder) {
  const socket = path.join(folder, 'rrdcached.sock');
  const daemon = spawn('rrdcached', ['-g', '-l', `unix:${socket}`, '-p', path.join(folder, 'pid'),
    '-b', folder, '-B', '-w', '3600', '-z', '1', '-f', '7200'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  daemon.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => daemon.once('exit', resolve));
  for (let waited = 0; !fs.existsSync(socket); waited += 20) {
    if (waited > 30_000 || daemon.exitCode !== null) {
      daemon.kill('SIGKILL');
      throw new Error(`rrdcached did not start: ${stderr}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return {
    address: `unix:${socket}`,
    // Stops the daemon (it writes what it holds first) and waits for it, at most 5 s.
    async stop() {
      if (daemon.exitCode !== null) return;
      daemon.kill('SIGTERM');
      const timer = setTimeout(() => daemon.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// A caching daemon on the unix socket `name` in `folder` that takes connections, reads them and
// never answers. `connections` holds a promise per connection, settled when its peer closes it;
// `close()` ends them all and stops listening.
export async function startSilentDaemon(folder, name) {
  const socket = path.join(folder, name);
  const peers = [];
  const connections = [];
  let connected;
  const firstConnection = new Promise((resolve) => { connected = resolve; });
  const server = net.createServer((peer) => {
    peers.push(peer);
    connections.push(new Promise((resolve) => peer.on('close', resolve)));
    peer.resume();
    connected();
  });
  await new Promise((resolve) => server.listen(socket, resolve));
  return {
    address: `unix:${socket}`,
    connections,
    firstConnection,
    close() { peers.forEach((peer) => peer.destroy()); server.close(); },
  };
}

// A caching daemon of the test's own on the unix socket `name` in `folder`: it counts its
// connections, keeps every byte it receives (`received`) and answers each command line with
// `answer(line)` (nothing for ''). `close()` ends its connections and stops listening.
export async function startFakeDaemon(folder, name, answer = () => '') {
  const socket = path.join(folder, name);
  const peers = [];
  const daemon = {
    address: `unix:${socket}`,
    connections: 0,
    received: '',
    close() { peers.forEach((peer) => peer.destroy()); server.close(); },
  };
  const server = net.createServer((peer) => {
    peers.push(peer);
    ++daemon.connections;
    peer.on('error', () => {});  // a client that hangs up on a long answer
    let pending = '';
    peer.on('data', (chunk) => {
      daemon.received += chunk;
      pending += chunk;
      for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const reply = answer(pending.slice(0, end));
        pending = pending.slice(end + 1);
        if (reply) peer.write(reply);
      }
    });
  });
  await new Promise((resolve) => server.listen(socket, resolve));
  return daemon;
}

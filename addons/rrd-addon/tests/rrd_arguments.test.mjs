// What every export does with its arguments before any work: it always returns a promise, never
// throws, and refuses bad arguments with code "EINVAL" and a message of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rrd, rejection } from './support/rrd_fixture.mjs';

const exportNames = ['fetch', 'lastUpdate', 'update', 'create', 'delete', 'flush', 'stats', 'dump',
  'restore'];

// Calls rrd[name](...args), checking that the call itself returns a promise without throwing.
function call(name, ...args) {
  let promise;
  assert.doesNotThrow(() => { promise = rrd[name](...args); }, `${name} threw`);
  assert.ok(promise instanceof Promise, `${name} returned no promise`);
  return promise;
}

async function assertRefused(name, args, message) {
  const error = await rejection(call(name, ...args));
  assert.ok(error instanceof Error, `${name}: not an Error`);
  assert.deepEqual({ code: error.code, message: error.message }, { code: 'EINVAL', message },
    `${name}(${args.map((a) => String(a)).join(', ')})`);
}

// Options that the given call needs so that the option under test is the one refused.
const required = {
  lastUpdate: { filename: 'x' }, flush: { filename: 'x' },
  dump: { filename: 'x', targetfile: 'y' }, restore: { filename: 'x', targetfile: 'y' },
};

// Every text option with its byte limit (counting the NUL).
const textOptions = {
  fetch: { filename: 1024, cf: 50, resolution: 255, start: 255, end: 255, daemon: 1024 },
  lastUpdate: { filename: 1024 },
  update: { filename: 1024, daemon: 1024, values: 255 },
  create: { filename: 1024, daemon: 1024, start: 255, step: 255 },
  delete: { filename: 1024, absoluteFilename: 1024, daemon: 1024 },
  flush: { filename: 1024, daemon: 1024 },
  stats: { daemon: 1024 },
  dump: { filename: 1024, targetfile: 1024, daemon: 1024 },
  restore: { filename: 1024, targetfile: 1024 },
};

test('the module exports the nine functions in order', () => {
  assert.deepEqual(Object.keys(rrd), exportNames);
});

test('a missing or non-object argument is refused by every export', async () => {
  for (const name of exportNames) {
    await assertRefused(name, [], 'Missing required parameter');
    await assertRefused(name, ['options'], 'Invalid argument, expected object');
    await assertRefused(name, [null], 'Invalid argument, expected object');
    await assertRefused(name, [() => {}], 'Invalid argument, expected object');
  }
});

test('required file names must be strings', async () => {
  const cases = [
    ['lastUpdate', {}], ['lastUpdate', { filename: 7 }], ['flush', { daemon: 'unix:/x' }],
    ['dump', { targetfile: 'y' }], ['dump', { filename: 'x' }],
    ['restore', { filename: 'x', targetfile: ['y'] }], ['restore', { targetfile: 'y' }],
  ];
  for (const [name, options] of cases) {
    await assertRefused(name, [options], 'Invalid argument, expected filename');
  }
});

test('over-long, NUL-containing and unreadable options are refused, not cut', async () => {
  for (const [name, options] of Object.entries(textOptions)) {
    for (const [option, limit] of Object.entries(options)) {
      const base = { ...required[name] };
      await assertRefused(name, [{ ...base, [option]: 'x'.repeat(limit) }],
        `Invalid argument, ${option} too long`);
      // Multi-byte characters count in bytes: limit - 1 bytes of "é" overflow as well.
      await assertRefused(name, [{ ...base, [option]: 'é'.repeat(Math.ceil(limit / 2)) }],
        `Invalid argument, ${option} too long`);
      await assertRefused(name, [{ ...base, [option]: 'a\0b' }],
        `Invalid argument, ${option} contains NUL`);
      const throwing = Object.defineProperty({ ...base }, option,
        { get() { throw new Error('getter fails'); }, enumerable: true });
      await assertRefused(name, [throwing], `Invalid argument, cannot read ${option}`);
      // The longest accepted text gets past the argument checks (it may still fail later).
      const accepted = await call(name, { ...base, [option]: 'x'.repeat(limit - 1) }).catch((e) => e);
      assert.notEqual(accepted?.message, `Invalid argument, ${option} too long`,
        `${name}.${option} of ${limit - 1} bytes`);
    }
  }
});

test('a proxy whose traps throw is refused', async () => {
  const hostile = new Proxy({}, { get() { throw new Error('trap fails'); } });
  for (const name of exportNames) {
    const error = await rejection(call(name, hostile));
    assert.equal(error.code, 'EINVAL', name);
    assert.match(error.message, /^Invalid argument, cannot read /, name);
  }
});

test('create refuses too many, too long or broken definitions', async () => {
  const definition = 'DS:a:GAUGE:600:U:U';
  const many = (n) => Array.from({ length: n }, () => 'x');
  await assertRefused('create', [{ definitions: many(250) }], 'Too many definitions');
  const accepted = await rejection(call('create', { filename: '/nonexistent/dir/x.rrd', definitions: many(249) }));
  assert.equal(accepted.code, 'RRD_ERROR');
  // 4096 bytes hold the texts and their NULs: a 4095-byte text fills them, nothing fits after it.
  const fill = ['y'.repeat(4095)];
  assert.notEqual((await call('create', { definitions: fill }).catch((e) => e)).code, 'EINVAL');
  await assertRefused('create', [{ definitions: [...fill, ''] }], 'Invalid argument, definitions too long');
  await assertRefused('create', [{ definitions: [...fill, 7] }], 'Invalid argument, definitions too long');
  await assertRefused('create', [{ definitions: ['y'.repeat(4096)] }], 'Invalid argument, definitions too long');
  await assertRefused('create', [{ definitions: [definition, 'DS:b\0:GAUGE:600:U:U'] }],
    'Invalid argument, definitions contains NUL');
  const throwingElement = [definition];
  Object.defineProperty(throwingElement, 1, { get() { throw new Error('element fails'); } });
  await assertRefused('create', [{ definitions: throwingElement }], 'Invalid argument, cannot read definitions');
});

test('create and fetch refuse times they cannot use', async () => {
  const cases = [
    ['create', { step: 'often' }, 'invalid step size'],
    ['create', { start: 'whenever' }, 'invalid start time'],
    ['create', { start: 'end-1h' }, "specifying time relative to the 'start' or 'end' makes no sense here"],
    ['create', { start: 'start+1h' }, "specifying time relative to the 'start' or 'end' makes no sense here"],
    ['create', { start: 'now-50y' }, 'the first entry to the RRD should be after 1980'],
    ['fetch', { resolution: 'fine' }, 'Invalid resolution'],
    ['fetch', { resolution: '0' }, 'Invalid resolution'],
    ['fetch', { start: 'yesterday-ish' }, 'Invalid start or end'],
    ['fetch', { end: 'later' }, 'Invalid start or end'],
    ['fetch', { start: 'end-1h', end: 'start+1h' }, 'Failed to parse start or end'],
    ['fetch', { start: 'now-50y' }, 'start must be after 1980'],
    ['fetch', { start: '1200003600', end: '1200000000', align: false }, 'Start must be before End'],
    // Aligned to 300 s, 1200000299 becomes 1200000000 and the end moves below it.
    ['fetch', { start: '1200000299', end: '1200000100', resolution: '300s' }, 'Start must be before End'],
  ];
  for (const [name, options, message] of cases) await assertRefused(name, [options], message);
  // Equal times pass the checks.
  const equal = await rejection(call('fetch', { filename: '/nonexistent.rrd', start: '1200000000', end: '1200000000' }));
  assert.equal(equal.code, 'RRD_ERROR');
});

test('options of the wrong type count as absent and the work reports what it cannot use', async () => {
  const error = await rejection(call('update', {}));
  assert.equal(error.code, 'RRD_ERROR');
  const typed = await rejection(call('update', { filename: 42, values: ['N:1'] }));
  assert.deepEqual([typed.code, typed.message], [error.code, error.message]);
});

// chrootRs of both builds, each call in a child process of its own: the glibc build inside real
// Node, the musl build inside the musl-linked fake Node-API host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const builds = {
  glibc: (spec) => [process.execPath, path.join(here, 'chroot_child.mjs'),
    process.env.CHROOT_ADDON_GLIBC, spec],
  musl: (spec, fault = []) => [process.env.FAKE_NAPI_HOST, ...fault,
    process.env.CHROOT_ADDON_MUSL, spec],
};
const nobody = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', '--'];

function hexString(text) {
  return 'string:' + Buffer.from(text, 'utf8').toString('hex');
}

function run(command, cwd) {
  const child = spawnSync(command[0], command.slice(1), { cwd, encoding: 'utf8', timeout: 10_000 });
  assert.equal(child.status, 0, `${command.join(' ')} failed: ${child.stderr}`);
  return JSON.parse(child.stdout);
}

// Root here means the privilege to chroot; CI always has it and must not skip.
function requireRoot(t) {
  if (process.getuid() === 0) return true;
  if (process.env.CI === 'true') assert.fail('these cases need root');
  t.skip('needs root');
  return false;
}

// <tmp>/jail holds "outer-marker" and a nested jail/ with "inner-marker". Entering "jail" from
// <tmp> must make <tmp>/jail the root; resolving the name a second time would pick the nested one.
function makeJail() {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'chroot-addon-'));
  process.on('exit', () => fs.rmSync(top, { recursive: true, force: true }));
  fs.chmodSync(top, 0o755);
  fs.mkdirSync(path.join(top, 'jail', 'jail'), { recursive: true, mode: 0o755 });
  fs.writeFileSync(path.join(top, 'jail', 'outer-marker'), '');
  fs.writeFileSync(path.join(top, 'jail', 'jail', 'inner-marker'), '');
  return top;
}

const failures = [
  { name: 'no argument', spec: () => 'none', code: 'StringExpected', message: '' },
  { name: 'a number', spec: () => 'number', code: 'StringExpected', message: '' },
  { name: 'an empty path', spec: () => hexString(''), code: 'GenericFailure',
    message: 'Chroot path cannot be empty' },
  { name: 'a NUL inside the path (no directory change)', spec: (top) => hexString(`${top}\0/jail`),
    code: 'GenericFailure', message: 'Invalid path' },
  { name: 'a missing directory', spec: (top) => hexString(path.join(top, 'missing')),
    code: 'GenericFailure', message: 'chdir failed: No such file or directory (os error 2)' },
];

for (const [build, command] of Object.entries(builds)) {
  test(`${build}: refusals throw their code and message and leave the directory alone`, () => {
    const top = makeJail();
    for (const c of failures) {
      const report = run(command(c.spec(top)), top);
      assert.deepEqual(report.thrown, { code: c.code, message: c.message }, c.name);
      assert.deepEqual(report.cwd, ['jail'], c.name);
      assert.equal(report.cwdIsRoot, false, c.name);
      assert.deepEqual(report.exports, ['chrootRs'], c.name);
      assert.equal(report.functionName, 'chrootRs', c.name);
    }
  });

  test(`${build}: without the privilege the directory changes and chroot fails with EPERM`, (t) => {
    if (!requireRoot(t)) return;
    const top = makeJail();
    const report = run([...nobody, ...command(hexString(path.join(top, 'jail')))], top);
    assert.deepEqual(report.thrown,
      { code: 'GenericFailure', message: 'chroot failed: Operation not permitted (os error 1)' });
    assert.deepEqual(report.cwd.sort(), ['jail', 'outer-marker']);
    assert.equal(report.cwdIsRoot, false);
  });

  test(`${build}: as root, absolute and relative paths make the folder root and cwd`, (t) => {
    if (!requireRoot(t)) return;
    const top = makeJail();
    for (const target of [path.join(top, 'jail'), 'jail']) {
      const report = run(command(hexString(target)), top);
      assert.equal(report.result, null, target);
      assert.equal(report.thrown, undefined, target);
      assert.equal(report.cwdIsRoot, true, target);
      assert.deepEqual(report.root.sort(), ['jail', 'outer-marker'], target);
    }
  });
}

test('musl: a failing function creation fails the load with the registration error', () => {
  const report = run(builds.musl(hexString('/'), ['--fail-create-function']), os.tmpdir());
  assert.deepEqual(report.loadError,
    { code: 'GenericFailure', message: 'Failed to register function `chroot_rs`' });
});

test('musl: arguments that cannot be fetched throw with the status name', () => {
  const report = run(builds.musl(hexString('/'), ['--fail-cb-info']), os.tmpdir());
  assert.deepEqual(report.thrown,
    { code: 'InvalidArg', message: 'Failed to initialize napi function call.' });
});

test('each build links against its own C library only', () => {
  const needed = (file) => {
    const out = spawnSync('readelf', ['-d', file], { encoding: 'utf8', timeout: 10_000 }).stdout;
    return [...out.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
  };
  assert.deepEqual(needed(process.env.CHROOT_ADDON_MUSL), ['libc.so']);
  assert.ok(needed(process.env.CHROOT_ADDON_GLIBC).includes('libc.so.6'));
  const host = spawnSync('readelf', ['-l', process.env.FAKE_NAPI_HOST], { encoding: 'utf8' }).stdout;
  assert.match(host, /\/lib\/ld-musl-x86_64\.so\.1/);
});

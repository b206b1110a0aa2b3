// Every export, on its success and failure paths, under valgrind: no definitely lost bytes and
// no memory errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';

test('a loop over every export loses no memory under valgrind', () => {
  const loop = path.join(path.dirname(new URL(import.meta.url).pathname), 'leak_loop.mjs');
  const run = spawnSync('valgrind', ['--leak-check=full', '--show-leak-kinds=definite',
    '--errors-for-leak-kinds=definite', '--error-exitcode=99', '-q', process.execPath, loop],
  { encoding: 'utf8', timeout: 240_000, env: { ...process.env, LEAK_ROUNDS: '3' } });
  assert.equal(run.error, undefined);
  assert.doesNotMatch(run.stderr, /definitely lost/);
  assert.equal(run.status, 0, run.stderr);
});

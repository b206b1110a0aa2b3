// Calls every export, on its success and failure paths, directly and through a real rrdcached,
// a few rounds in a row. Run under valgrind by rrd_leaks.test.mjs.
import path from 'node:path';
import { rrd, tempFolder, startRrdcached, twoSources, createStart } from './support/rrd_fixture.mjs';

const rounds = Number(process.env.LEAK_ROUNDS ?? 3);
const folder = tempFolder();
const daemon = await startRrdcached(folder);
const settle = (promise) => promise.then(() => {}, () => {});

try {
  for (let round = 0; round < rounds; ++round) {
    const file = path.join(folder, `db${round}.rrd`);
    const cached = path.join(folder, `cached${round}.rrd`);
    const xml = path.join(folder, `db${round}.xml`);
    await rrd.create({ filename: file, start: String(createStart), step: '60s', definitions: twoSources });
    await rrd.create({ filename: cached, daemon: daemon.address, start: String(createStart),
      step: '60s', definitions: twoSources });
    for (let i = 1; i <= 3; ++i) {
      await rrd.update({ filename: file, values: `${createStart + 60 * i}:${i}:${2 * i}` });
      await rrd.update({ filename: cached, daemon: daemon.address, values: `${createStart + 60 * i}:${i}:${i}` });
    }
    const range = { start: String(createStart), end: String(createStart + 600), resolution: '60s' };
    await rrd.fetch({ filename: file, ...range });
    await rrd.fetch({ filename: cached, daemon: daemon.address, ...range });
    await rrd.lastUpdate({ filename: file });
    await rrd.stats({ daemon: daemon.address });
    await rrd.flush({ filename: cached, daemon: daemon.address });
    await rrd.dump({ filename: file, targetfile: xml });
    await rrd.restore({ filename: xml, targetfile: path.join(folder, `restored${round}.rrd`) });
    await rrd.delete({ filename: cached, absoluteFilename: cached, daemon: daemon.address });
    await rrd.delete({ absoluteFilename: file });
    // Failures of the work and refusals, for every export.
    const missing = path.join(folder, 'missing.rrd');
    await Promise.all([
      settle(rrd.fetch({ filename: missing, skipDaemon: true })),
      settle(rrd.lastUpdate({ filename: missing })),
      settle(rrd.update({ filename: missing, values: 'N:1' })),
      settle(rrd.create({ filename: path.join(folder, 'no', 'such.rrd'), definitions: ['bad'] })),
      settle(rrd.delete({ absoluteFilename: missing })),
      settle(rrd.flush({ filename: missing, daemon: daemon.address })),
      settle(rrd.stats({ daemon: 'unix:/nonexistent/socket' })),
      settle(rrd.dump({ filename: missing, targetfile: xml })),
      settle(rrd.restore({ filename: missing, targetfile: xml })),
      ...Object.values(rrd).flatMap((call) => [settle(call()), settle(call({ filename: 'a\0b' })),
        settle(call({ get filename() { throw new Error('getter'); } }))]),
    ]);
  }
} finally {
  await daemon.stop();
}

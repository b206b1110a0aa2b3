// Loads the glibc chroot addon in this (child) process, calls chrootRs once and prints one JSON
// line shaped like fake_napi_host's: exports, outcome, working and root directory afterwards.
// usage: node chroot_child.mjs ADDON ARGUMENT   (ARGUMENT: none | number | string:HEX)
import { createRequire } from 'node:module';
import fs from 'node:fs';

const [addonPath, spec] = process.argv.slice(2);
const args = spec === 'none' ? [] : spec === 'number' ? [42]
  : [Buffer.from(spec.slice('string:'.length), 'hex').toString('utf8')];

const addon = createRequire(import.meta.url)(addonPath);
const report = { exports: Object.keys(addon), functionName: addon.chrootRs.name };
try {
  report.result = addon.chrootRs(...args);
} catch (error) {
  report.thrown = { code: error.code, message: error.message };
}
// process.cwd() is cached by Node, so the directories are read through the system instead.
report.cwd = fs.readdirSync('.');
report.root = fs.readdirSync('/');
const [cwd, root] = [fs.statSync('.'), fs.statSync('/')];
report.cwdIsRoot = cwd.dev === root.dev && cwd.ino === root.ino;
process.stdout.write(JSON.stringify(report) + '\n');

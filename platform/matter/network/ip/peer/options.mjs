// The peer scripts' command-line options: `--name N` as a whole number.

// The whole number after `--name` on the command line, or `fallback` when the option is absent;
// throws when the value is not a whole number.
export function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  if (at < 0) return fallback;
  const value = Number(process.argv[at + 1]);
  if (!Number.isInteger(value)) throw new Error(`--${name} needs a whole number`);
  return value;
}

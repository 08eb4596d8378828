// The WebAssembly row of the benchmark: codes a file's bytes in memory with the package's
// buffer calls in Node and prints the seconds the coding took, as bench/lib_bench does for the
// native library. Reading the input and writing the result are not timed.
//   node web/bench.mjs [--warm] text|binary|native c|d INPUT OUTPUT
// The first coding in a process also pays for the engine's optimising compilation of the module
// and for growing its memory; with --warm one untimed coding of the same input runs first.
// The package is read from NARVO_WEB_DIST (default web/dist).
import { readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const argv = process.argv.slice(2);
const warm = argv[0] === "--warm";
const [mode, way, input, output] = warm ? argv.slice(1) : argv;
if (!["text", "binary", "native"].includes(mode) || !["c", "d"].includes(way) || !output) {
  console.error("usage: node web/bench.mjs [--warm] text|binary|native c|d INPUT OUTPUT");
  process.exit(2);
}
const dist = resolve(process.env.NARVO_WEB_DIST ?? fileURLToPath(new URL("dist", import.meta.url)));
const narvo = await import(pathToFileURL(join(dist, "narvo.js")).href);
const data = readFileSync(input);
const code = () => (way === "c" ? narvo.compress(data, { mode }) : narvo.decompress(data, { mode }));
try {
  if (warm) code();
  const start = process.hrtime.bigint();
  const result = code();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  writeFileSync(output, result);
  console.log(`seconds ${seconds.toFixed(6)}`);
} catch (error) {
  console.error(`web/bench.mjs: ${error.message}`);
  process.exit(1);
}

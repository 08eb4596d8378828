// What the package's tests share: the package under test (web/dist, or NARVO_WEB_DIST), the
// golden files and the table of their README, switches turned into options, the narvo program
// and a stream run over chunks.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(process.env.NARVO_WEB_DIST ?? join(here, "..", "dist"));

if (!existsSync(join(dist, "narvo.wasm"))) {
  throw new Error(`no package in ${dist}: build it first with web/build.sh (or set NARVO_WEB_DIST)`);
}
export const narvo = await import(pathToFileURL(join(dist, "narvo.js")).href);
export const fixtureDir = resolve(here, "..", "..", "tests", "fixtures");
// The narvo program whose output some tests compare with: NARVO_PROGRAM (the suite sets it),
// else build/narvo of the source tree; null when neither is there.
const builtProgram = resolve(here, "..", "..", "build", "narvo");
export const program = process.env.NARVO_PROGRAM || (existsSync(builtProgram) ? builtProgram : null);

// The switches of a README cell: "(none)" or backquoted switches such as `-b -f80`.
function switchesOf(cell) {
  const quoted = /`([^`]*)`/.exec(cell);
  return quoted ? quoted[1].split(/\s+/).filter(Boolean) : [];
}

// The rows of the README's tables: file, source, the switches it was compressed with (null
// when narvo does not write it) and the file it decompresses to with which switches.
export function fixtureRows() {
  const rows = [];
  const text = readFileSync(join(fixtureDir, "README.md"), "utf8");
  for (const line of text.split("\n")) {
    const cells = line.split("|").slice(1, -1).map((cell) => cell.trim());
    if (cells.length !== 4 || !/\.(spk|pack)$/.test(cells[0])) continue;
    const [file, source, compressCell, decompressCell] = cells;
    const expected = /^(\S+)/.exec(decompressCell)?.[1] ?? "";
    rows.push({
      file,
      source: /^(\S+)/.exec(source)[1],
      compressSwitches: /not written/.test(compressCell) ? null : switchesOf(compressCell),
      // The table "written by narvo itself" keeps no decompressed copy: those decompress to
      // their source.
      expected: expected.endsWith(".out") ? expected : /^(\S+)/.exec(source)[1],
      decompressSwitches: expected.endsWith(".out")
        ? switchesOf(decompressCell)
        : switchesOf(compressCell),
    });
  }
  return rows;
}

// The program's switches as the package's options.
export function optionsOf(switches) {
  const options = {};
  for (const s of switches) {
    if (s === "-b") options.mode = "binary";
    else if (s === "-n") options.mode = "native";
    else if (s === "-u") options.unicode = true;
    else if (s === "-r") Object.assign(options, { mode: "binary", records: "rdw" });
    else if (/^-f\d+$/.test(s)) options.recordLength = Number(s.slice(2));
    else if (/^-e\d+$/.test(s)) options.ebcdic = Number(s.slice(2));
    else if (/^-a\d+$/.test(s)) options.ascii = Number(s.slice(2));
    else if (/^-l\w+$/.test(s)) options.country = s.slice(2);
    else throw new Error(`no option for the switch ${s}`);
  }
  return options;
}

// Writes the chunks through the stream; returns the output joined and the stream's end.
export async function through(stream, chunks) {
  const writing = (async () => {
    const writer = stream.writable.getWriter();
    for (const chunk of chunks) await writer.write(chunk);
    await writer.close();
  })();
  const parts = [];
  const reading = (async () => {
    for await (const part of stream.readable) {
      assert.ok(part instanceof Uint8Array);
      parts.push(part);
    }
  })();
  // Both sides end with the stream's failure, if it fails.
  await Promise.all([writing, reading]);
  const joined = new Uint8Array(parts.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of parts) {
    joined.set(part, at);
    at += part.length;
  }
  return { data: joined, end: await stream.ended, parts };
}

// The output with the stream's header patch written over it, as a caller that can seek does.
export function patched({ data, end }) {
  if (end.headerPatch) data.set(end.headerPatch.bytes, end.headerPatch.offset);
  return data;
}

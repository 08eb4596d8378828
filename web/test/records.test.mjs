// Host binary records behind record descriptor words (the option records: "rdw", the program's
// -r) through the whole-buffer calls and the streams: the bytes are the narvo program's for the
// same file and switch, and a damaged descriptor word fails with the program's message.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, test } from "node:test";

import { fixtureDir, narvo, patched, program, through } from "./support.mjs";

const read = (name) => new Uint8Array(readFileSync(join(fixtureDir, name)));
const RDW = { mode: "binary", records: "rdw" };
const skip = program ? false : "no narvo program: set NARVO_PROGRAM or build build/narvo";

const work = mkdtempSync(join(tmpdir(), "narvo-web-rdw-"));
after(() => rmSync(work, { recursive: true, force: true }));

// What the program writes for bytes with switches: { bytes } or { message } (its fatal text).
function programRun(bytes, switches) {
  writeFileSync(join(work, "source"), bytes);
  rmSync(join(work, "target"), { force: true });
  const run = spawnSync(program, ["source", "target", "-q", ...switches], { cwd: work, encoding: "latin1" });
  if (run.status !== 0) {
    const found = /\*\*\* (.*?), use "-h" for help \*\*\*/.exec(run.stdout + run.stderr);
    return { message: found ? found[1] : run.stdout + run.stderr };
  }
  return { bytes: new Uint8Array(readFileSync(join(work, "target"))) };
}

// Records behind their descriptor words, built here as the format has them: the length plus 4
// as a big-endian 16-bit number, then two zero bytes.
function withWords(records) {
  const parts = [];
  for (const record of records) {
    const length = record.length + 4;
    parts.push(length >> 8, length & 0xff, 0, 0, ...record);
  }
  return new Uint8Array(parts);
}

// Binary fields of every byte value, an empty record, one byte, one longer than 256.
const ledger = withWords([
  [0x00, 0x01, 0x0c, 0x25, 0x7f],
  [],
  [0xff],
  Array.from({ length: 300 }, (_, i) => (i * 37) & 0xff),
  Array.from({ length: 256 }, (_, i) => i),
]);

// Small chunks, so that descriptor words and records are cut across them.
const chunked = (bytes, size) =>
  Array.from({ length: Math.ceil(bytes.length / size) }, (_, i) => bytes.subarray(i * size, (i + 1) * size));

describe("records behind descriptor words give the program's bytes", { skip }, () => {
  const cases = [
    ["compress a file of records", ledger, ["-c", "-r"], "compress", narvo.compress, narvo.compressStream],
    ["decompress a golden host binary file of fixed records", read("data.bin.f80.pack"), ["-d", "-r"],
      "decompress", narvo.decompress, narvo.decompressStream],
    ["decompress a golden host binary file of variable records", read("data.bin.spk"), ["-d", "-r"],
      "decompress", narvo.decompress, narvo.decompressStream],
  ];
  for (const [what, input, switches, direction, call, makeStream] of cases) {
    test(`${what}: whole buffers`, () => {
      const expected = programRun(input, switches);
      assert.ok(expected.bytes, expected.message);
      assert.deepEqual(call(input, RDW), expected.bytes);
      const result = narvo.convert(input, RDW);
      assert.deepEqual(result.data, expected.bytes);
      assert.equal(result.direction, direction);
      assert.equal(result.mode, "binary");
    });
    test(`${what}: a stream in small chunks`, async () => {
      const expected = programRun(input, switches);
      const result = await through(makeStream({ ...RDW, rewritable: true }), chunked(input, 7));
      assert.deepEqual(patched(result), expected.bytes);
      assert.equal(result.end.mode, "binary");
    });
  }

  test("the compressed records state the longest record, variable, and come back as they were", async () => {
    const packed = narvo.compress(ledger, RDW);
    // A host header: variable records, the longest (300 bytes) as the record length.
    assert.deepEqual([...packed.subarray(0, 4)], [5, 1, 300 >> 8, 300 & 0xff]);
    assert.deepEqual(narvo.decompress(packed, RDW), ledger);
    // Learnt at the end: a stream that cannot write over its start fails, as for host text.
    await assert.rejects(through(narvo.compressStream(RDW), [ledger]),
      { name: "NarvoError", message: "Record Length Cannot Be Updated In Target" });
  });

  test("a damaged descriptor word fails with the program's message", async () => {
    // The second word says 16 bytes where only 5 follow.
    const cut = new Uint8Array([...withWords([[0x61]]), 0x00, 0x10, 0x00, 0x00, 0x62]);
    const expected = programRun(cut, ["-c", "-r"]);
    assert.equal(expected.message, "Record At Byte Offset 5 Is Cut Short By The End Of The File");
    assert.throws(() => narvo.compress(cut, RDW), { name: "NarvoError", message: expected.message });
    await assert.rejects(through(narvo.compressStream(RDW), chunked(cut, 3)),
      { name: "NarvoError", message: expected.message });
  });
});

describe("the records option is checked as the others are", () => {
  test("absent or plain: the records' bytes one after another, as without it", () => {
    const packed = read("data.bin.spk");
    const plain = narvo.decompress(packed, { mode: "binary" });
    assert.deepEqual(narvo.decompress(packed, { mode: "binary", records: "plain" }), plain);
    assert.deepEqual(narvo.decompress(packed, { mode: "binary", records: null }), plain);
    assert.notDeepEqual(narvo.decompress(packed, RDW), plain);
  });

  test("an unknown value is a RangeError, another type a TypeError, before any coding", () => {
    for (const value of ["RDW", "v", ""]) {
      assert.throws(() => narvo.compress(ledger, { mode: "binary", records: value }), RangeError);
      assert.throws(() => narvo.decompressStream({ mode: "binary", records: value }), RangeError);
    }
    assert.throws(() => narvo.convert(ledger, { mode: "binary", records: 1 }), TypeError);
    assert.ok(narvo.optionNames.includes("records"));
  });

  const refused = [
    [{ records: "rdw" }, "Invalid Mode For Record Descriptor Words"],
    [{ mode: "native", records: "rdw" }, "Invalid Mode For Record Descriptor Words"],
    [{ ...RDW, recordLength: 80 }, "Invalid Fixed Record Length For Record Descriptor Words"],
  ];
  for (const [options, message] of refused) {
    test(`${JSON.stringify(options)} is refused as the switches are`, () => {
      assert.throws(() => narvo.compress(ledger, options), { name: "NarvoError", message });
      assert.throws(() => narvo.convertStream(options), { name: "NarvoError", message });
    });
  }
});

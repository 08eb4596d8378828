// The streams: every golden fixture through compressStream and decompressStream fed in chunks
// of random sizes (and of one byte), against the fixtures' expected bytes; the header patch of
// host text compression; failures; the output limit; and that finished, failed and cancelled
// streams leave nothing behind in the module.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";

import { fixtureDir, fixtureRows, narvo, optionsOf, patched, through } from "./support.mjs";

const read = (name) => new Uint8Array(readFileSync(join(fixtureDir, name)));

// A small seeded generator, so that a failing split can be run again.
function random(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 2 ** 32;
  };
}

// bytes cut into chunks of the sizes next() gives.
function chunksOf(bytes, next) {
  const chunks = [];
  for (let at = 0; at < bytes.length; ) {
    const size = Math.min(bytes.length - at, next());
    chunks.push(bytes.slice(at, at + size));
    at += size;
  }
  return chunks;
}

const SPLITS = [
  ["one byte at a time", () => () => 1],
  ["random sizes up to 100", (seed) => { const r = random(seed); return () => 1 + Math.floor(r() * 100); }],
  ["random sizes up to 70000", (seed) => { const r = random(seed); return () => 1 + Math.floor(r() * 70000); }],
  ["the whole input at once", () => () => Number.MAX_SAFE_INTEGER],
];

describe("golden files through the streams", () => {
  let seed = 1;
  for (const row of fixtureRows()) {
    for (const [split, sizes] of SPLITS) {
      const thisSeed = seed++;
      if (row.compressSwitches !== null) {
        test(`compressStream: ${row.source} ${row.compressSwitches.join(" ")}, ${split} (seed ${thisSeed})`, async () => {
          const options = { ...optionsOf(row.compressSwitches), rewritable: true };
          const chunks = chunksOf(read(row.source), sizes(thisSeed));
          const result = await through(narvo.compressStream(options), chunks);
          assert.deepEqual(patched(result), read(row.file));
          assert.equal(result.end.direction, "compress");
        });
      }
      test(`decompressStream: ${row.file}, ${split} (seed ${thisSeed})`, async () => {
        const chunks = chunksOf(read(row.file), sizes(thisSeed));
        const result = await through(narvo.decompressStream(optionsOf(row.decompressSwitches)), chunks);
        assert.deepEqual(result.data, read(row.expected));
        assert.equal(result.end.headerPatch, null);
        assert.equal(result.end.format, row.file.endsWith(".pack") ? "pack" : "spack");
      });
    }
  }
});

describe("the header patch of host text compression", () => {
  test("without rewritable, a record length learnt at the end fails the stream after its output", async () => {
    // Lines of report.txt are longer than the 256 bytes the header states at first.
    const stream = narvo.compressStream();
    await assert.rejects(through(stream, [read("report.txt")]), {
      name: "NarvoError",
      message: "Record Length Cannot Be Updated In Target",
    });
    await assert.rejects(stream.ended, { message: "Record Length Cannot Be Updated In Target" });
  });

  test("a record length stated up front needs no patch", async () => {
    const result = await through(narvo.compressStream({ recordLength: 500 }), [read("report.txt")]);
    assert.deepEqual(result.data, read("report.txt.f500.spk"));
    assert.equal(result.end.headerPatch, null);
  });

  test("the patch replaces the record length bytes of the header", async () => {
    const result = await through(narvo.compressStream({ rewritable: true }), [read("report.txt")]);
    const expected = read("report.txt.spk");
    assert.equal(result.end.headerPatch.offset + result.end.headerPatch.bytes.length <= 12, true);
    // The unpatched output differs from the file exactly in the patched bytes.
    const { offset, bytes } = result.end.headerPatch;
    for (let i = 0; i < expected.length; i++) {
      if (i < offset || i >= offset + bytes.length) assert.equal(result.data[i], expected[i], `byte ${i}`);
    }
    assert.deepEqual(patched(result), expected);
  });
});

describe("stream failures", () => {
  test("a file cut inside its codes gives the program's message after the bytes decoded before it", async () => {
    const packed = read("report.txt.spk");
    const stream = narvo.decompressStream({ sourceName: "cut.spk" });
    const parts = [];
    const reading = (async () => {
      for await (const part of stream.readable) parts.push(part);
    })();
    const writer = stream.writable.getWriter();
    for (const chunk of chunksOf(packed.subarray(0, 4000), () => 333)) await writer.write(chunk);
    await assert.rejects(writer.close(), { name: "NarvoError", message: 'Input File "cut.spk" Incomplete' });
    await assert.rejects(reading, { message: 'Input File "cut.spk" Incomplete' });
    // What was decoded before the cut came out, and it is the start of the text.
    const text = read("report.txt.spk.out");
    const out = Buffer.concat(parts);
    assert.ok(out.length > 0);
    assert.deepEqual(new Uint8Array(out), text.subarray(0, out.length));
  });

  test("bad options fail when the stream is made, with the program's message", () => {
    assert.throws(() => narvo.decompressStream({ country: "QQ" }), {
      name: "NarvoError",
      message: "Invalid Country Code",
    });
    assert.throws(() => narvo.compressStream({ mode: "binary", recordLength: 70000 }), {
      name: "NarvoError",
      message: "Invalid Fixed Record Length",
    });
    assert.throws(() => narvo.compressStream({ rewritable: "yes" }), TypeError);
  });

  test("input after the end of the compressed data is not read", async () => {
    const packed = read("data.bin.n.spk");
    const extra = new Uint8Array(5000).fill(0xff);
    const result = await through(narvo.decompressStream({ mode: "native" }), [packed, extra]);
    assert.deepEqual(result.data, read("data.bin.n.spk.out"));
  });

  test("convertStream decides from the header as convert does", async () => {
    const result = await through(narvo.convertStream({ mode: "binary" }),
      chunksOf(read("data.bin.f80.pack"), () => 5));
    assert.deepEqual(result.data, read("data.bin.f80.pack.out"));
    assert.deepEqual([result.end.direction, result.end.format, result.end.recordFormat, result.end.recordLength],
      ["decompress", "pack", "fixed", 80]);
  });
});

describe("the output limit", () => {
  const packed = read("report.txt.spk");
  const size = read("report.txt.spk.out").length;
  test("a limit the output reaches exactly passes", async () => {
    assert.equal(narvo.decompress(packed, { maxOutput: size }).length, size);
    const result = await through(narvo.decompressStream({ maxOutput: size }), [packed]);
    assert.equal(result.data.length, size);
  });
  test("one byte less fails in both calls with the library's message", async () => {
    const message = `Output Exceeds ${size - 1} Bytes`;
    assert.throws(() => narvo.decompress(packed, { maxOutput: size - 1 }), { name: "NarvoError", message });
    const stream = narvo.decompressStream({ maxOutput: size - 1 });
    const parts = [];
    const reading = (async () => {
      for await (const part of stream.readable) parts.push(part);
    })();
    // The coder may pass the limit on a write or at the end: either rejects.
    const writing = (async () => {
      const writer = stream.writable.getWriter();
      await writer.write(packed);
      await writer.close();
    })();
    await assert.rejects(reading, { name: "NarvoError", message });
    await assert.rejects(writing);
    await assert.rejects(stream.ended, { message });
    // Never more than the limit came out.
    assert.ok(parts.reduce((n, part) => n + part.length, 0) <= size - 1);
  });
  test("a limit that is not a count is a range error", () => {
    assert.throws(() => narvo.decompress(packed, { maxOutput: -1 }), RangeError);
    assert.throws(() => narvo.decompressStream({ maxOutput: 2 ** 60 }), RangeError);
  });
});

test("finished, failed and cancelled streams leave nothing in the module", async () => {
  const text = read("report.txt");
  const packed = read("report.txt.spk");
  await through(narvo.compressStream({ rewritable: true }), [text]);
  const before = narvo.heapInUse();
  for (let i = 0; i < 5; i++) {
    await through(narvo.compressStream({ rewritable: true, country: "GE" }), chunksOf(text, () => 777));
    await through(narvo.decompressStream(), chunksOf(packed, () => 1000));
    await assert.rejects(through(narvo.decompressStream(), [packed.subarray(0, 500)]), narvo.NarvoError);
    await assert.rejects(through(narvo.compressStream(), [text]), narvo.NarvoError);
    assert.throws(() => narvo.compressStream({ country: "QQ" }), narvo.NarvoError);
    const cancelled = narvo.decompressStream();
    const writer = cancelled.writable.getWriter();
    writer.write(packed.subarray(0, 100)).catch(() => {});
    await cancelled.readable.cancel("no longer wanted");
    await assert.rejects(cancelled.ended);
  }
  assert.equal(narvo.heapInUse(), before);
});

test("a stream much larger than the coder's memory passes through in constant memory", async () => {
  // 24 MiB of generated text, compressed and decompressed by chained streams: the module's
  // heap must stay far below the size of the data (a coder that gathered its input would hold
  // all of it).
  const total = 24 * 1024 * 1024;
  const next = random(99);
  let made = 0;
  const source = new ReadableStream({
    pull(controller) {
      if (made >= total) return controller.close();
      const chunk = new Uint8Array(65536);
      for (let i = 0; i < chunk.length; i++) chunk[i] = 97 + Math.floor(next() * 7);
      made += chunk.length;
      controller.enqueue(chunk);
    },
  });
  const input = createHash("sha256");
  const output = createHash("sha256");
  let peak = 0;
  const watch = (hash) => new TransformStream({
    transform(chunk, controller) {
      hash.update(chunk);
      peak = Math.max(peak, narvo.heapInUse());
      controller.enqueue(chunk);
    },
  });
  let count = 0;
  await source
    .pipeThrough(watch(input))
    .pipeThrough(narvo.compressStream({ mode: "native" }))
    .pipeThrough(narvo.decompressStream({ mode: "native" }))
    .pipeThrough(watch(output))
    .pipeTo(new WritableStream({ write: (chunk) => void (count += chunk.length) }));
  assert.equal(count, total);
  assert.equal(output.digest("hex"), input.digest("hex"));
  assert.ok(peak < 8 * 1024 * 1024, `the module's heap reached ${peak} bytes`);
});

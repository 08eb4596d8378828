// The whole-buffer interface of the npm package against the golden files: every fixture the
// fixtures' README lists, in both directions, with its switches; what convert and examine
// report; the program's messages; and that a call leaves nothing behind in the module.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";

import { fixtureDir, fixtureRows, narvo, optionsOf } from "./support.mjs";

const read = (name) => new Uint8Array(readFileSync(join(fixtureDir, name)));

describe("golden files", () => {
  const rows = fixtureRows();

  test("the README lists every compressed file of the folder", () => {
    const listed = new Set(rows.map((row) => row.file));
    const present = readdirSync(fixtureDir).filter((name) => /\.(spk|pack)$/.test(name));
    assert.ok(present.length > 0);
    for (const name of present) assert.ok(listed.has(name), `${name} has no row in the README`);
  });

  for (const row of rows) {
    if (row.compressSwitches !== null) {
      test(`compress ${row.source} with "${row.compressSwitches.join(" ")}" gives ${row.file}`, () => {
        const packed = narvo.compress(read(row.source), optionsOf(row.compressSwitches));
        assert.deepEqual(packed, read(row.file));
      });
    }
    test(`decompress ${row.file} with "${row.decompressSwitches.join(" ")}" gives ${row.expected}`, () => {
      const plain = narvo.decompress(read(row.file), optionsOf(row.decompressSwitches));
      assert.deepEqual(plain, read(row.expected));
    });
    test(`convert ${row.file} decompresses it and says how`, () => {
      const header = read(row.file).subarray(0, 12);
      const result = narvo.convert(read(row.file), optionsOf(row.decompressSwitches));
      assert.deepEqual(result.data, read(row.expected));
      assert.equal(result.direction, "decompress");
      assert.equal(result.format, row.file.endsWith(".pack") ? "pack" : "spack");
      // The header's first byte: 5 for host SPACK, 2 for PACK, 1 for native files, which
      // have no records.
      if (header[0] === 1) {
        assert.equal(result.mode, "native");
        assert.equal(result.recordFormat, "variable");
        assert.equal(result.recordLength, 0);
      } else {
        assert.equal(result.mode, optionsOf(row.decompressSwitches).mode ?? "text");
        assert.equal(result.recordFormat, header[1] === 1 ? "variable" : "fixed");
        const stated = (header[2] << 8) | header[3];
        assert.equal(result.recordLength, stated);
      }
    });
  }
});

test("convert compresses what is not compressed and reports the records it wrote", () => {
  const text = read("report.txt");
  const result = narvo.convert(text, { recordLength: 500 });
  assert.deepEqual(result.data, read("report.txt.f500.spk"));
  assert.equal(result.direction, "compress");
  assert.equal(result.format, "spack");
  assert.equal(result.mode, "text");
  assert.equal(result.recordFormat, "variable");
  assert.equal(result.recordLength, 500);

  const binary = narvo.convert(read("data.bin"), { mode: "binary", recordLength: 80 });
  assert.deepEqual(binary.data, read("data.bin.f80.spk"));
  assert.deepEqual([binary.direction, binary.mode, binary.recordFormat, binary.recordLength],
    ["compress", "binary", "fixed", 80]);
});

test("examine gives the header's fields and the verdict", () => {
  const host = narvo.examine(read("data.bin.f80.spk"));
  assert.equal(host.kind, "host");
  assert.equal(host.versionLabel, 5);
  assert.equal(host.variableBlockFlag, 0);
  assert.equal(host.recordLength, 80);
  assert.equal(host.valid, true);
  assert.deepEqual(host.bytes, read("data.bin.f80.spk").subarray(0, 12));
  assert.match(host.verdict, /^Header Indicates /);
  assert.ok(host.lines.length > 0);

  const native = narvo.examine(read("data.bin.n.spk"));
  assert.equal(native.kind, "native");
  assert.deepEqual(native.validationFlags, [137, 105, 165]);
  assert.equal(native.valid, true);

  const text = narvo.examine(read("report.txt"));
  assert.equal(text.kind, "invalid");
  assert.equal(text.valid, false);
  assert.equal(text.verdict, "Version Label Flag Is Invalid");

  assert.throws(() => narvo.examine(new Uint8Array(11)),
    { name: "NarvoError", message: "Unable to read file header" });
});

describe("failures carry the program's message", () => {
  const packed = read("report.txt.spk");
  const cases = [
    ["a file cut inside its codes", () => narvo.decompress(packed.subarray(0, 1000)),
      'Input File "source" Incomplete'],
    ["the name given for the source", () =>
      narvo.decompress(packed.subarray(0, 8), { sourceName: "report.spk" }),
      'Input File "report.spk" Incomplete'],
    ["a native file decompressed as host binary", () =>
      narvo.decompress(read("data.bin.n.spk"), { mode: "binary" }),
      "Invalid File Header: Narvo Version Flag"],
    ["an unknown country", () => narvo.compress(read("report.txt"), { country: "QQ" }),
      "Invalid Country Code"],
    ["an empty country", () => narvo.compress(read("report.txt"), { country: "" }),
      "Invalid Country Code"],
    ["an ASCII page given as EBCDIC", () => narvo.compress(read("report.txt"), { ebcdic: 437 }),
      "Invalid EBCDIC Code Page"],
    ["page 0", () => narvo.compress(read("report.txt"), { ascii: 0 }), "Invalid ASCII Code Page"],
    ["record length 65536", () => narvo.compress(read("data.bin"), { mode: "binary", recordLength: 65536 }),
      "Invalid Fixed Record Length"],
    ["record length 0", () => narvo.compress(read("data.bin"), { mode: "binary", recordLength: 0 }),
      "Invalid Fixed Record Length"],
  ];
  for (const [what, call, message] of cases) {
    test(what, () => {
      assert.throws(call, (error) => {
        assert.ok(error instanceof narvo.NarvoError);
        assert.equal(error.name, "NarvoError");
        assert.equal(error.message, message);
        return true;
      });
    });
  }

  test("arguments of the wrong kind are type errors, not codings", () => {
    assert.throws(() => narvo.compress("text"), TypeError);
    assert.throws(() => narvo.compress(new Uint8Array(1), { mode: "ebcdic" }), TypeError);
    assert.throws(() => narvo.compress(new Uint8Array(1), { recordlength: 80 }), TypeError);
    assert.throws(() => narvo.compress(new Uint8Array(1), { ebcdic: 37.5 }), TypeError);
    assert.throws(() => narvo.compress(new Uint8Array(1), { country: 49 }), TypeError);
  });
});

describe("nothing is retained between calls", () => {
  test("the module's heap is back where it was after codings, failures and examinations", () => {
    const text = read("report.txt");
    const packed = read("report.txt.spk");
    // Warm up first: the allocator keeps its own bookkeeping after the first calls.
    narvo.convert(packed);
    narvo.compress(text, { country: "DE" });
    const before = narvo.heapInUse();
    for (let i = 0; i < 20; i++) {
      narvo.compress(text, { country: "DE", recordLength: 300 });
      narvo.decompress(packed);
      narvo.convert(read("data.bin.f80.pack"), { mode: "binary" });
      narvo.examine(packed);
      assert.throws(() => narvo.decompress(packed.subarray(0, 100)), narvo.NarvoError);
      assert.throws(() => narvo.compress(text, { country: "QQ" }), narvo.NarvoError);
      assert.throws(() => narvo.examine(new Uint8Array(3)), narvo.NarvoError);
    }
    assert.equal(narvo.heapInUse(), before);
  });

  test("results are the caller's own copies and options do not carry over", () => {
    // Brackets and braces are where page 273 differs from the default pair.
    const text = new TextEncoder().encode("A[B]C{D}E@F\r\n");
    const first = narvo.compress(text, { ebcdic: 273 });
    const kept = first.slice();
    const plain = narvo.compress(text);
    // A later coding that reuses the module's memory leaves an earlier result as it was.
    assert.deepEqual(first, kept);
    assert.notDeepEqual(first, plain);
    assert.deepEqual(narvo.compress(text), plain);
    assert.deepEqual(narvo.decompress(first, { ebcdic: 273 }), text);
    assert.ok(!(first.buffer instanceof WebAssembly.Memory));
    assert.equal(first.byteOffset, 0);
    assert.equal(first.buffer.byteLength, first.length);
  });

  test("input given as a view into a larger buffer is read from its offset", () => {
    const text = read("report.txt");
    const larger = new Uint8Array(text.length + 20).fill(0x41);
    larger.set(text, 10);
    assert.deepEqual(narvo.compress(larger.subarray(10, 10 + text.length)), read("report.txt.spk"));
    assert.deepEqual(narvo.compress(new DataView(larger.buffer, 10, text.length)),
      read("report.txt.spk"));
  });
});

test("the lists of countries and code pages are the program's", () => {
  const germany = narvo.countries.find((row) => row.name === "Germany");
  assert.deepEqual({ ...germany }, { code: "GE", name: "Germany", ebcdic: 273, ascii: 850 });
  const denmark = narvo.countries.find((row) => row.code === "DE");
  assert.deepEqual([denmark.ebcdic, denmark.ascii], [277, 850]);
  assert.equal(narvo.countries.length, 40);
  assert.ok(narvo.codePages.ebcdic.includes(37));
  assert.ok(narvo.codePages.ascii.includes(437));
  assert.ok(!narvo.codePages.ebcdic.includes(437));
});

test("the package's version is the library's", () => {
  const cmake = readFileSync(new URL("../../CMakeLists.txt", import.meta.url), "utf8");
  assert.equal(narvo.version, /project\(narvo VERSION ([0-9.]+)/.exec(cmake)[1]);
});

describe("UTF-8 text", () => {
  // The host records of UTF-8 text, as glibc's iconv translates its lines.
  const lines = ["Grüße [a] {b} ~ | \\", "zweite Zeile: äöü ÄÖÜ é"];
  const hostRecords = (page, kept) => {
    const run = spawnSync("iconv", ["-f", "UTF-8", "-t", `IBM${String(page).padStart(3, "0")}`], { input: kept.join("") });
    assert.equal(run.status, 0, String(run.stderr));
    return new Uint8Array(run.stdout);
  };
  const utf8 = (text) => new TextEncoder().encode(text);

  for (const page of [37, 273, 500]) {
    test(`page ${page}: the host records are iconv's and the text comes back`, () => {
      const kept = lines;
      const text = utf8(kept.map((line) => line + "\n").join(""));
      const packed = narvo.compress(text, { unicode: true, ebcdic: page });
      // Host binary decompression gives the records' bytes untranslated, one after the other.
      assert.deepEqual(narvo.decompress(packed, { mode: "binary" }), hostRecords(page, kept));
      assert.deepEqual(narvo.decompress(packed, { unicode: true, ebcdic: page }), text);
    });
  }

  test("a country chooses the EBCDIC page of -u", () => {
    const text = utf8(`${lines[0]}\n`);
    assert.deepEqual(narvo.compress(text, { unicode: true, country: "GE" }),
      narvo.compress(text, { unicode: true, ebcdic: 273 }));
  });

  const refused = [
    [{ unicode: true, mode: "binary" }, "Invalid Mode For Unicode Text"],
    [{ unicode: true, ascii: 850 }, "Invalid ASCII Code Page For Unicode Text"],
  ];
  for (const [options, message] of refused) {
    test(`${JSON.stringify(options)} is refused as the switches are`, () => {
      assert.throws(() => narvo.compress(utf8("a\n"), options), { name: "NarvoError", message });
    });
  }
  test("unicode takes only true or false", () => {
    assert.throws(() => narvo.compress(utf8("a\n"), { unicode: 1 }), TypeError);
  });
});

// narvo for JavaScript: SPACK and PACK files for exchange with VM and MVS hosts, coded by the
// narvo library compiled to WebAssembly (narvo.wasm, loaded from beside this module). One
// module for Node 18+ and for browsers and workers: in Node the .wasm is read from the disk,
// elsewhere it is fetched.
//
//   import * as narvo from "narvo";
//   const packed = narvo.compress(new TextEncoder().encode("HELLO\r\n"));
//   const text = narvo.decompress(packed);
//
// Every failure of a coding throws NarvoError, whose message is the narvo program's message.
// Arguments of the wrong type throw TypeError. Results are copies in JavaScript memory; nothing
// of one call stays in the module's memory after it returns.

export class NarvoError extends Error {
  constructor(message) {
    super(message);
    this.name = "NarvoError";
  }
}

// Raised from inside the module when it stops (an internal failure, never a coding error).
class ModuleExit extends Error {}

async function loadBinary() {
  const url = new URL("narvo.wasm", import.meta.url);
  const isNode = typeof process === "object" && process !== null && !!process.versions?.node;
  if (isNode && url.protocol === "file:") {
    const { readFile } = await import("node:fs/promises");
    return { bytes: await readFile(url) };
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`narvo: cannot load ${url}: ${response.status}`);
  return { response };
}

async function instantiate() {
  const imports = {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      proc_exit(code) {
        throw new ModuleExit(`narvo: the module stopped (${code})`);
      },
    },
  };
  const source = await loadBinary();
  let result;
  if (source.bytes) {
    result = await WebAssembly.instantiate(source.bytes, imports);
  } else if (
    typeof WebAssembly.instantiateStreaming === "function" &&
    source.response.headers.get("Content-Type") === "application/wasm"
  ) {
    result = await WebAssembly.instantiateStreaming(source.response, imports);
  } else {
    result = await WebAssembly.instantiate(await source.response.arrayBuffer(), imports);
  }
  result.instance.exports._initialize();
  return result.instance.exports;
}

const wasm = await instantiate();

// ---- memory access

const bytesOf = () => new Uint8Array(wasm.memory.buffer);
const wordsAt = (pointer, count) => new Uint32Array(wasm.memory.buffer, pointer, count);

function stringAt(pointer) {
  if (!pointer) return "";
  const heap = bytesOf();
  let end = pointer;
  while (heap[end] !== 0) end++;
  return new TextDecoder().decode(heap.subarray(pointer, end));
}

// Copies bytes (or a string, as UTF-8 with a terminating 0) into a new block of the module's
// memory; the caller frees it.
function place(bytes) {
  const pointer = wasm.narvo_web_alloc(bytes.length) >>> 0;
  if (!pointer) throw new NarvoError("Out Of Memory");
  bytesOf().set(bytes, pointer);
  return pointer;
}
const placeString = (text) => place(new TextEncoder().encode(text + "\0"));

// Runs a call into the module; a stop inside it (a trap) leaves the stack as it was and
// surfaces as an internal error.
function guarded(call) {
  const stack = wasm.stackSave();
  try {
    return call();
  } catch (error) {
    if (error instanceof ModuleExit || error instanceof WebAssembly.RuntimeError) {
      wasm.stackRestore(stack);
      throw new NarvoError("Unexpected Internal Error");
    }
    throw error;
  }
}

// ---- arguments

function inputBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  throw new TypeError("narvo: the data must be a Uint8Array, another typed array or an ArrayBuffer");
}

const MODES = { text: 0, binary: 1, native: 2 };
const MODE_NAMES = ["text", "binary", "native"];
// How host binary records appear on the PC side: their bytes one after another, or each behind
// its record descriptor word (-r).
const RECORDS = { plain: 0, rdw: 1 };
const OPTION_NAMES = new Set([
  "mode",
  "unicode",
  "ebcdic",
  "ascii",
  "country",
  "recordLength",
  "maxOutput",
  "sourceName",
  "records",
]);

/** The names of the options this build takes. */
export const optionNames = Object.freeze([...OPTION_NAMES]);

// Values the library takes as "not chosen" (0, the empty country) are passed on as values it
// refuses, so that a page 0 or an empty country gets the program's own message, as the switch
// with that value does.
const REFUSED_PAGE = -1;
const REFUSED_LENGTH = 0xffffffff;

function integerOption(options, name) {
  const value = options[name];
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "number" || !Number.isInteger(value)) {
    throw new TypeError(`narvo: ${name} must be an integer`);
  }
  return value;
}

// The options object as the numbers the module takes. extra names options of the calling
// function beyond the coding's own.
function codingOptions(options, extra = []) {
  if (options === undefined || options === null) options = {};
  if (typeof options !== "object") throw new TypeError("narvo: options must be an object");
  for (const name of Object.keys(options)) {
    if (!OPTION_NAMES.has(name) && !extra.includes(name)) {
      throw new TypeError(`narvo: unknown option ${name}`);
    }
  }
  const mode = options.mode ?? "text";
  if (!Object.hasOwn(MODES, mode)) {
    throw new TypeError(`narvo: mode must be "text", "binary" or "native", not ${JSON.stringify(mode)}`);
  }
  const page = (name) => {
    const value = integerOption(options, name);
    if (value === undefined) return 0;
    return value >= 1 && value <= 0xffff ? value : REFUSED_PAGE;
  };
  const length = integerOption(options, "recordLength");
  let country = options.country;
  if (country !== undefined && country !== null) {
    if (typeof country !== "string") throw new TypeError("narvo: country must be a string");
    if (country === "") country = "?";
  } else {
    country = undefined;
  }
  const sourceName = options.sourceName ?? "source";
  if (typeof sourceName !== "string") throw new TypeError("narvo: sourceName must be a string");
  const unicode = options.unicode ?? false;
  if (typeof unicode !== "boolean") throw new TypeError("narvo: unicode must be true or false");
  const records = options.records ?? "plain";
  if (typeof records !== "string") throw new TypeError("narvo: records must be a string");
  if (!Object.hasOwn(RECORDS, records)) {
    throw new RangeError(`narvo: records must be "plain" or "rdw", not ${JSON.stringify(records)}`);
  }
  const maxOutput = integerOption(options, "maxOutput") ?? 0;
  if (maxOutput < 0 || !Number.isSafeInteger(maxOutput)) {
    throw new RangeError("narvo: maxOutput must be 0 (no limit) or a positive safe integer");
  }
  return {
    sourceName,
    unicode: unicode ? 1 : 0,
    maxOutput,
    mode: MODES[mode],
    records: RECORDS[records],
    ebcdic: page("ebcdic"),
    ascii: page("ascii"),
    country,
    recordLength:
      length === undefined ? 0 : length >= 1 && length <= 0xffff ? length : REFUSED_LENGTH,
  };
}

// ---- whole buffers

const DIRECTIONS = { automatic: 0, compress: 1, decompress: 2 };

// The five words of an outcome: direction, format, mode, record format, record length.
function outcomeAt(pointer) {
  const [way, format, mode, recordFormat, recordLength] = wordsAt(pointer, 5);
  return {
    direction: way === 2 ? "decompress" : "compress",
    format: format === 1 ? "pack" : "spack",
    mode: MODE_NAMES[mode],
    recordFormat: recordFormat === 1 ? "fixed" : "variable",
    recordLength,
  };
}

function code(data, options, direction) {
  const input = inputBytes(data);
  const o = codingOptions(options);
  return guarded(() => {
    let inputPointer = 0;
    let countryPointer = 0;
    let namePointer = 0;
    let record = 0;
    try {
      inputPointer = place(input);
      if (o.country !== undefined) countryPointer = placeString(o.country);
      namePointer = placeString(o.sourceName);
      record = wasm.narvo_web_code(inputPointer, input.length, DIRECTIONS[direction], o.mode,
        o.recordLength, o.ebcdic, o.ascii, countryPointer, namePointer, o.unicode,
        o.maxOutput, o.records) >>> 0;
      if (!record) throw new NarvoError("Out Of Memory");
      const [ok, pointer, size] = wordsAt(record, 3);
      if (!ok) throw new NarvoError(stringAt(wordsAt(record, 9)[8]));
      return { data: bytesOf().slice(pointer, pointer + size), ...outcomeAt(record + 12) };
    } finally {
      if (record) wasm.narvo_web_code_free(record);
      wasm.narvo_web_free(namePointer);
      wasm.narvo_web_free(countryPointer);
      wasm.narvo_web_free(inputPointer);
    }
  });
}

/** Compresses into SPACK, whatever the first bytes look like. */
export function compress(data, options) {
  return code(data, options, "compress").data;
}

/** Decompresses SPACK or PACK; the header gives the format and the records. */
export function decompress(data, options) {
  return code(data, options, "decompress").data;
}

/** Decompresses what the program takes as compressed, else compresses; says what it chose. */
export function convert(data, options) {
  return code(data, options, "automatic");
}

const KINDS = ["native", "oldNative", "host", "invalid"];

/** The header in the first 12 bytes, field by field, as the program's -x shows it. */
export function examine(data) {
  const input = inputBytes(data);
  return guarded(() => {
    let inputPointer = 0;
    let record = 0;
    try {
      inputPointer = place(input);
      record = wasm.narvo_web_examine(inputPointer, input.length) >>> 0;
      if (!record) throw new NarvoError("Out Of Memory");
      const view = new DataView(wasm.memory.buffer, record, 72);
      const word = (offset) => view.getUint32(offset, true);
      if (!word(0)) throw new NarvoError(stringAt(word(68)));
      const heap = bytesOf();
      const lines = stringAt(word(64)).split("\n");
      lines.pop();
      return {
        bytes: heap.slice(record + 4, record + 16),
        kind: KINDS[word(16)],
        versionLabel: word(20),
        validationFlags: Array.from(heap.subarray(record + 24, record + 27)),
        variableBlockFlag: word(28),
        recordLength: word(32),
        formatFlags: word(36),
        mvsForm: word(40) === 1,
        ratio: word(44),
        blockSize: word(48),
        longRecordLength: view.getInt32(52, true),
        valid: word(56) === 1,
        verdict: stringAt(word(60)),
        lines,
      };
    } finally {
      if (record) wasm.narvo_web_examine_free(record);
      wasm.narvo_web_free(inputPointer);
    }
  });
}

// ---- streams

// Coders whose stream was dropped unfinished (neither ended nor cancelled) are released when the
// stream is collected.
const abandoned = new FinalizationRegistry((release) => release());

const STATUS_DONE = 0;
const STATUS_NEEDS_INPUT = 1;
const STATUS_OUTPUT_FULL = 2;
const STATUS_FAILED = 3;

// A TransformStream of Uint8Array chunks over one resumable coder of the module. Chunks are
// fed to the coder as they come, through input and output blocks of the coder's sizes, so
// that the stream holds no more than a block of either at a time.
function coderStream(direction, options) {
  const o = codingOptions(options, ["rewritable"]);
  const rewritable = options?.rewritable ?? false;
  if (typeof rewritable !== "boolean") throw new TypeError("narvo: rewritable must be true or false");

  const inputSize = wasm.narvo_web_coder_input_size() >>> 0;
  const outputSize = wasm.narvo_web_coder_output_size() >>> 0;
  const blocks = { record: 0, input: 0, output: 0 };
  const release = () => {
    if (blocks.record) wasm.narvo_web_coder_free(blocks.record);
    if (blocks.input) wasm.narvo_web_free(blocks.input);
    if (blocks.output) wasm.narvo_web_free(blocks.output);
    blocks.record = blocks.input = blocks.output = 0;
  };
  guarded(() => {
    let countryPointer = 0;
    let namePointer = 0;
    try {
      if (o.country !== undefined) countryPointer = placeString(o.country);
      namePointer = placeString(o.sourceName);
      blocks.record = wasm.narvo_web_coder_create(DIRECTIONS[direction], o.mode, o.recordLength,
        o.ebcdic, o.ascii, countryPointer, namePointer, o.unicode, o.maxOutput, o.records) >>> 0;
      if (!blocks.record) throw new NarvoError("Out Of Memory");
      if (wordsAt(blocks.record, 1)[0] === STATUS_FAILED) {
        throw new NarvoError(stringAt(wordsAt(blocks.record, 2)[1]));
      }
      blocks.input = wasm.narvo_web_alloc(inputSize) >>> 0;
      blocks.output = wasm.narvo_web_alloc(outputSize) >>> 0;
      if (!blocks.input || !blocks.output) throw new NarvoError("Out Of Memory");
    } catch (error) {
      release();
      throw error;
    } finally {
      wasm.narvo_web_free(namePointer);
      wasm.narvo_web_free(countryPointer);
    }
  });

  let done = false;
  let settle;
  const ended = new Promise((resolve, reject) => (settle = { resolve, reject }));

  // Steps the coder over bytes (last: they end the input), handing every output block on.
  const feed = (controller, bytes, last) =>
    guarded(() => {
      let offset = 0;
      do {
        const piece = Math.min(bytes.length - offset, inputSize);
        bytesOf().set(bytes.subarray(offset, offset + piece), blocks.input);
        const ending = last && offset + piece === bytes.length ? 1 : 0;
        let consumed = 0;
        for (;;) {
          const status = wasm.narvo_web_coder_step(blocks.record, blocks.input + consumed,
            piece - consumed, blocks.output, outputSize, ending);
          const [, message, inPos, outPos] = wordsAt(blocks.record, 4);
          consumed += inPos;
          if (outPos > 0) controller.enqueue(bytesOf().slice(blocks.output, blocks.output + outPos));
          if (status === STATUS_FAILED) throw new NarvoError(stringAt(message));
          if (status === STATUS_DONE) {
            done = true;
            return;
          }
          if (status === STATUS_NEEDS_INPUT) {
            // The coder takes all it is given before it asks for more; at the end it never asks.
            if (consumed !== piece || ending) throw new NarvoError("Unexpected Internal Error");
            break;
          }
          // Output full: call again with the block drained.
          if (status !== STATUS_OUTPUT_FULL) throw new NarvoError("Unexpected Internal Error");
        }
        offset += piece;
      } while (offset < bytes.length);
    });

  const fail = (error) => {
    release();
    settle.reject(error);
    throw error;
  };

  const stream = new TransformStream({
    transform(chunk, controller) {
      // Whatever follows the end of the compressed data is not read, as the program does.
      if (done) return;
      try {
        feed(controller, inputBytes(chunk), false);
      } catch (error) {
        fail(error);
      }
    },
    flush(controller) {
      try {
        if (!done) feed(controller, new Uint8Array(0), true);
        const record = blocks.record;
        const outcome = outcomeAt(record + 20);
        const [patchOffset, patchSize] = wordsAt(record + 40, 2);
        const patch = patchSize === 0 ? null : {
          offset: patchOffset,
          bytes: bytesOf().slice(record + 48, record + 48 + patchSize),
        };
        release();
        abandoned.unregister(stream);
        if (patch && !rewritable) throw new NarvoError("Record Length Cannot Be Updated In Target");
        settle.resolve({ ...outcome, headerPatch: patch });
      } catch (error) {
        fail(error);
      }
    },
    cancel(reason) {
      release();
      abandoned.unregister(stream);
      settle.reject(reason);
    },
  });
  abandoned.register(stream, release, stream);
  // A caller that does not look at the end still gets the failure through the stream itself.
  ended.catch(() => {});
  stream.ended = ended;
  return stream;
}

/**
 * A TransformStream that compresses the Uint8Array chunks written to it. Host text
 * compression, and compression with records "rdw", learns the record length only at the end: when it differs from the 256 the
 * header states at first, the stream fails after its last chunk with "Record Length Cannot Be
 * Updated In Target", unless options.rewritable is true, in which case stream.ended gives the
 * headerPatch ({offset, bytes}) to write over the output's first bytes.
 */
export function compressStream(options) {
  return coderStream("compress", options);
}

/** A TransformStream that decompresses SPACK or PACK; bytes after the end are not read. */
export function decompressStream(options) {
  return coderStream("decompress", options);
}

/** A TransformStream that decides from the first 12 bytes as convert does. */
export function convertStream(options) {
  return coderStream("automatic", options);
}

// ---- the program's lists

/** The library's version, such as "2.1.4". */
export const version = stringAt(wasm.narvo_web_version() >>> 0);

/** The countries of the program's -l: code, name and the pair of pages it chooses. */
export const countries = Object.freeze(
  Array.from({ length: wasm.narvo_web_country_count() }, (_, i) => {
    const pages = wasm.narvo_web_country_pages(i) >>> 0;
    return Object.freeze({
      code: stringAt(wasm.narvo_web_country_code(i) >>> 0),
      name: stringAt(wasm.narvo_web_country_name(i) >>> 0),
      ebcdic: pages & 0xffff,
      ascii: pages >>> 16,
    });
  }),
);

function pagesOfKind(kind) {
  const pages = [];
  for (let i = 0; i < wasm.narvo_web_code_page_count(); i++) {
    const entry = wasm.narvo_web_code_page(i) >>> 0;
    if (entry >>> 16 === kind.charCodeAt(0)) pages.push(entry & 0xffff);
  }
  return Object.freeze(pages);
}

/** The code pages of the program's -e and -a. */
export const codePages = Object.freeze({ ebcdic: pagesOfKind("E"), ascii: pagesOfKind("A") });

/** Bytes the module's allocator holds now (for tests that nothing is retained). */
export function heapInUse() {
  return wasm.narvo_web_heap_in_use() >>> 0;
}

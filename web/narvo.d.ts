// Types of the narvo npm package: SPACK and PACK files for exchange with VM and MVS hosts.

/** A failed coding; message is the narvo program's message for it. */
export class NarvoError extends Error {
  readonly name: "NarvoError";
}

export type Mode = "text" | "binary" | "native";
export type Records = "plain" | "rdw";

/** The program's switches. Absent (or null) means not chosen. */
export interface Options {
  /** "text": host text, the default; "binary": host binary (-b); "native" (-n). */
  mode?: Mode;
  /** UTF-8 text with LF line ends on the PC side of host text mode (-u), with the EBCDIC page
   * of ebcdic, else of the country, else 037. */
  unicode?: boolean;
  /** The EBCDIC code page (-e). */
  ebcdic?: number;
  /** The ASCII code page (-a). */
  ascii?: number;
  /** The country code (-l): sets both pages; an explicit page replaces its half. */
  country?: string;
  /** The record length (-f), 1 to 65535: fixed records in host binary compression, the least
   * record length the header states in host text compression. */
  recordLength?: number;
  /** The most bytes a coding may produce, 0 (the default) for no limit; past it the coding
   * fails with "Output Exceeds <maxOutput> Bytes". Set it for data from untrusted sources. */
  maxOutput?: number;
  /** The name messages give the input, as in 'Input File "<name>" Incomplete'. */
  sourceName?: string;
  /** "rdw" (-r, with mode "binary"): host binary records behind record descriptor words on the
   * PC side, four bytes each holding the record length plus 4 as a big-endian 16-bit number and
   * two zero bytes; compression sends each record as one variable host record, decompression
   * writes every host record behind its word. "plain", the default: the records' bytes one
   * after another. Another value throws RangeError. */
  records?: Records;
}

export interface StreamOptions extends Options {
  /** The caller can write over the first bytes of the output it received: host text
   * compression (and compression with records "rdw") then ends normally and gives the header
   * patch in `ended`. Without it, a record length learnt at the end fails the stream with
   * "Record Length Cannot Be Updated In Target" after its last chunk. */
  rewritable?: boolean;
}

/** How a stream ended: what it did, and the bytes to write over its output's start, if any. */
export interface StreamEnd {
  direction: "compress" | "decompress";
  format: "spack" | "pack";
  mode: Mode;
  recordFormat: "variable" | "fixed";
  recordLength: number;
  headerPatch: { offset: number; bytes: Uint8Array } | null;
}

/** A TransformStream of Uint8Array chunks; `ended` settles when it ends or fails. */
export interface NarvoStream extends TransformStream<BytesLike, Uint8Array> {
  readonly ended: Promise<StreamEnd>;
}

export type BytesLike = Uint8Array | ArrayBufferView | ArrayBuffer;

/** What convert did, and its result. */
export interface Conversion {
  data: Uint8Array;
  direction: "compress" | "decompress";
  format: "spack" | "pack";
  /** The mode coded in; a native file met in host text mode is decompressed as native. */
  mode: Mode;
  /** Host records; native files have none: "variable" and 0. */
  recordFormat: "variable" | "fixed";
  recordLength: number;
}

/** The header in the first 12 bytes, as the program's -x shows it. */
export interface HeaderInfo {
  bytes: Uint8Array;
  kind: "native" | "oldNative" | "host" | "invalid";
  versionLabel: number;
  /** Native headers: bytes 1 to 3. */
  validationFlags: number[];
  variableBlockFlag: number;
  /** Bytes 2-3; 0 means the long record length counts. */
  recordLength: number;
  formatFlags: number;
  mvsForm: boolean;
  ratio: number;
  blockSize: number;
  longRecordLength: number;
  /** The header would be accepted for decompression. */
  valid: boolean;
  /** The display's last line, e.g. "Header Indicates ...". */
  verdict: string;
  /** The display's field lines. */
  lines: string[];
}

/** Compresses into SPACK, whatever the first bytes look like. */
export function compress(data: BytesLike, options?: Options): Uint8Array;
/** Decompresses SPACK or PACK. The header gives the format and the record format, not the
 * mode nor the code pages: decompress with the options the file was compressed with. */
export function decompress(data: BytesLike, options?: Options): Uint8Array;
/** Decompresses what the program takes as compressed, else compresses. */
export function convert(data: BytesLike, options?: Options): Conversion;
/** Throws NarvoError("Unable to read file header") for fewer than 12 bytes. */
export function examine(data: BytesLike): HeaderInfo;

/** Compresses the chunks written to it, in constant memory. Bad options throw at once. */
export function compressStream(options?: StreamOptions): NarvoStream;
/** Decompresses SPACK or PACK; bytes after the end of the compressed data are not read. */
export function decompressStream(options?: StreamOptions): NarvoStream;
/** Decides from the first 12 bytes, as convert does. */
export function convertStream(options?: StreamOptions): NarvoStream;

export interface Country {
  code: string;
  name: string;
  ebcdic: number;
  ascii: number;
}
/** The countries of the program's -l, in its table order. */
export const countries: readonly Country[];
/** The code pages of the program's -e and -a. */
export const codePages: { readonly ebcdic: readonly number[]; readonly ascii: readonly number[] };
/** The library's version, such as "2.1.4". */
export const version: string;
/** Bytes the module's allocator holds now (for tests that nothing is retained). */
export function heapInUse(): number;
/** The names of the options this build takes. */
export const optionNames: readonly string[];

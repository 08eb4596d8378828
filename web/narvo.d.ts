// Types of the narvo npm package: SPACK and PACK files for exchange with VM and MVS hosts.

/** A failed coding; message is the narvo program's message for it. */
export class NarvoError extends Error {
  readonly name: "NarvoError";
}

export type Mode = "text" | "binary" | "native";

/** The program's switches. Absent (or null) means not chosen. */
export interface Options {
  /** "text": host text, the default; "binary": host binary (-b); "native" (-n). */
  mode?: Mode;
  /** The EBCDIC code page (-e). */
  ebcdic?: number;
  /** The ASCII code page (-a). */
  ascii?: number;
  /** The country code (-l): sets both pages; an explicit page replaces its half. */
  country?: string;
  /** The record length (-f), 1 to 65535: fixed records in host binary compression, the least
   * record length the header states in host text compression. */
  recordLength?: number;
  /** The name messages give the input, as in 'Input File "<name>" Incomplete'. */
  sourceName?: string;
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

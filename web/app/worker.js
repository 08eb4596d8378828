// The conversion page's worker: streams the chosen file through the library's coder away from
// the page's thread, so that the page stays responsive, and reports how far it is. Messages
// in: { file, direction, options }. Messages out: { progress } (the fraction of the file read)
// while it runs, then { result, outcome, bytesIn } with the result as a Blob, or { error }.
//
// The handler is in place before the module has loaded, so that no message sent meanwhile is
// lost; it waits for the module itself.
const loading = import("./narvo.js");

const STREAMS = { automatic: "convertStream", compress: "compressStream", decompress: "decompressStream" };

// Writes bytes over the output at offset, where the output is a list of parts: host text
// compression learns the header's record length only at its end.
function patch(parts, offset, bytes) {
  let at = 0;
  for (const part of parts) {
    for (let i = 0; i < bytes.length; i++) {
      const position = offset + i - at;
      if (position >= 0 && position < part.length) part[position] = bytes[i];
    }
    at += part.length;
    if (at >= offset + bytes.length) break;
  }
}

self.onmessage = async ({ data: { file, direction, options } }) => {
  let narvo = null;
  try {
    narvo = await loading;
    const coder = narvo[STREAMS[direction]]({ ...options, rewritable: true });
    let read = 0;
    let shown = 0;
    const counting = new TransformStream({
      transform(chunk, controller) {
        read += chunk.length;
        // At most about a hundred updates, whatever the size.
        if (read - shown >= file.size / 100 || read === file.size) {
          shown = read;
          self.postMessage({ progress: file.size > 0 ? read / file.size : 1 });
        }
        controller.enqueue(chunk);
      },
    });
    const parts = [];
    await file
      .stream()
      .pipeThrough(counting)
      .pipeThrough(coder)
      .pipeTo(new WritableStream({ write: (part) => void parts.push(part) }));
    const { headerPatch, ...outcome } = await coder.ended;
    if (headerPatch) patch(parts, headerPatch.offset, headerPatch.bytes);
    const result = new Blob(parts, { type: "application/octet-stream" });
    self.postMessage({ result, outcome, bytesIn: read });
  } catch (error) {
    self.postMessage({ error: narvo && error instanceof narvo.NarvoError ? error.message : String(error) });
  }
};

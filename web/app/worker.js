// The conversion page's worker: codes the chosen file away from the page's thread, so that the
// page stays responsive. Messages in: { file, direction, options }. Messages out: { progress }
// while it runs (a fraction, or null while the amount done is not known), then
// { result, outcome, bytesIn } or { error }.
//
// The handler is in place before the module has loaded, so that no message sent meanwhile is
// lost; it waits for the module itself.
const loading = import("./narvo.js");

self.onmessage = async ({ data: { file, direction, options } }) => {
  let narvo = null;
  try {
    narvo = await loading;
    self.postMessage({ progress: 0 });
    const bytes = new Uint8Array(await file.arrayBuffer());
    // One call codes the whole buffer: how far it is cannot be told until it returns.
    self.postMessage({ progress: null });
    const coded =
      direction === "compress"
        ? { data: narvo.compress(bytes, options), direction: "compress" }
        : direction === "decompress"
          ? { data: narvo.decompress(bytes, options), direction: "decompress" }
          : narvo.convert(bytes, options);
    self.postMessage({ progress: 1 });
    const { data, ...outcome } = coded;
    self.postMessage({ result: data, outcome, bytesIn: bytes.length }, [data.buffer]);
  } catch (error) {
    self.postMessage({ error: narvo && error instanceof narvo.NarvoError ? error.message : String(error) });
  }
};

// The conversion page: the chosen file's header in plain words, the program's choices as
// controls, the conversion in a worker and the result offered for download. The file is read
// and coded in this browser only.
import * as narvo from "./narvo.js";

const $ = (id) => document.getElementById(id);
const source = $("source");
const convertButton = $("convert");
const progress = $("progress");
const download = $("download");
const message = $("message");
const result = $("result");

let chosenFile = null;
let header = null; // the examination of the chosen file, or null when it has fewer than 12 bytes
let downloadUrl = null;
let worker = null;

// ---- the controls

function fillSelect(select, entries) {
  for (const [value, text] of entries) {
    const option = document.createElement("option");
    option.value = value;
    option.textContent = text;
    select.append(option);
  }
}

fillSelect($("ebcdic"), narvo.codePages.ebcdic.map((page) => [page, String(page)]));
fillSelect($("ascii"), narvo.codePages.ascii.map((page) => [page, String(page)]));
fillSelect(
  $("country"),
  narvo.countries.map((row, i) => [i, `${row.name} (${row.code}: ${row.ebcdic}/${row.ascii})`]),
);
for (const [option, value] of [["unicode", "unicode"], ["records", "rdw"]]) {
  if (!narvo.optionNames.includes(option)) $("mode").querySelector(`[value="${value}"]`).remove();
}
$("version").textContent = narvo.version;

function direction() {
  return document.querySelector('input[name="direction"]:checked').value;
}

// The controls as the package's options.
function options() {
  const chosen = { sourceName: chosenFile ? chosenFile.name : "source" };
  const mode = $("mode").value;
  if (mode === "unicode") chosen.unicode = true;
  else if (mode === "rdw") Object.assign(chosen, { mode: "binary", records: "rdw" });
  else chosen.mode = mode;
  if ($("country").value !== "") chosen.country = narvo.countries[Number($("country").value)].code;
  if ($("ebcdic").value !== "") chosen.ebcdic = Number($("ebcdic").value);
  if ($("ascii").value !== "") chosen.ascii = Number($("ascii").value);
  const length = $("record-length").value.trim();
  if (length !== "") chosen.recordLength = Number(length);
  return chosen;
}

const MODE_WORDS = {
  text: "text, translated between the PC and EBCDIC code pages",
  unicode: "UTF-8 text, translated to and from EBCDIC",
  binary: "binary data in host records, untranslated",
  rdw: "binary host records, each behind its record descriptor word, untranslated",
  native: "native: plain bytes, for exchange between PCs",
};

// ---- the header in plain words

function describeHeader(info) {
  switch (info.kind) {
    case "native":
      return info.valid
        ? "A file compressed in native mode: plain bytes, no host records."
        : "It begins like a native file, but its signature is wrong: it is not compressed.";
    case "oldNative":
      return "A native file of an older version: plain bytes, no host records.";
    case "host": {
      if (!info.valid) return "Its first byte names a host format, but the header is not valid.";
      const format = info.versionLabel === 2 ? "PACK" : "SPACK";
      const length = info.recordLength || info.longRecordLength;
      const records =
        info.variableBlockFlag === 1
          ? `variable records of up to ${length} bytes`
          : `fixed records of ${length} bytes`;
      const form = info.mvsForm ? "MVS" : "VM";
      return `A host ${format} file in the ${form} form, with ${records}.`;
    }
    default:
      return "Not a compressed file.";
  }
}

function showHeader() {
  const fields = $("fields");
  fields.replaceChildren();
  if (!header) {
    $("verdict").textContent = "The file is shorter than a header (12 bytes): it is not compressed.";
    $("header-section").hidden = false;
    return;
  }
  $("verdict").textContent = `${describeHeader(header)} The program's verdict: ${header.verdict}.`;
  // The display's lines read "Header <field> = <value> (<what it should be>)".
  for (const line of header.lines) {
    const text = line.trim().replace(/^Header\s+/, "");
    const at = text.indexOf(" = ");
    const dt = document.createElement("dt");
    dt.textContent = at > 0 ? text.slice(0, at) : text;
    const dd = document.createElement("dd");
    dd.textContent = at > 0 ? text.slice(at + 3) : "";
    fields.append(dt, dd);
  }
  $("header-section").hidden = false;
}

// What the conversion will do with the present settings.
function showPlan() {
  if (!chosenFile) {
    $("plan").textContent = "Choose a file first.";
    return;
  }
  let way = direction();
  if (way === "automatic") way = header && header.valid ? "decompress" : "compress";
  let mode = $("mode").value;
  if (way === "decompress" && header && header.kind !== "host" && header.valid) mode = "native";
  $("plan").textContent =
    `It will ${way} ${chosenFile.name} as ${MODE_WORDS[mode]}` +
    (way === "decompress" ? "." : ", into SPACK.");
}

async function choose(file) {
  chosenFile = file;
  header = null;
  clearResult();
  if (!file) {
    $("chosen").textContent = "";
    $("header-section").hidden = true;
    convertButton.disabled = true;
    showPlan();
    return;
  }
  $("chosen").textContent = `${file.name}: ${file.size.toLocaleString("en")} bytes.`;
  try {
    header = narvo.examine(new Uint8Array(await file.slice(0, 12).arrayBuffer()));
  } catch (error) {
    if (!(error instanceof narvo.NarvoError)) throw error;
  }
  showHeader();
  showPlan();
  convertButton.disabled = false;
}

source.addEventListener("change", () => choose(source.files[0] ?? null));
$("settings").addEventListener("change", showPlan);

const drop = $("drop");
drop.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  if (event.dataTransfer.files.length > 0) {
    source.files = event.dataTransfer.files;
    choose(source.files[0]);
  }
});

// ---- the conversion

function clearResult() {
  if (downloadUrl) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  download.hidden = true;
  download.removeAttribute("href");
  result.textContent = "";
  message.textContent = "";
  progress.hidden = true;
}

// report.txt becomes report.spk; report.spk becomes report.txt (report.bin for binary data);
// data.bin.spk becomes data.bin.
function targetName(name, outcome) {
  const dot = name.lastIndexOf(".");
  const stem = dot > 0 ? name.slice(0, dot) : name;
  if (outcome.direction === "compress") return `${stem}.spk`;
  const extension = dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
  const base = extension === "spk" || extension === "pack" ? stem : name;
  if (base.lastIndexOf(".") > 0) return base;
  return `${base}.${outcome.mode === "text" ? "txt" : "bin"}`;
}

function finish() {
  if (worker) worker.terminate();
  worker = null;
  convertButton.disabled = false;
  progress.hidden = true;
}

convertButton.addEventListener("click", () => {
  if (!chosenFile || worker) return;
  clearResult();
  const file = chosenFile;
  convertButton.disabled = true;
  progress.hidden = false;
  progress.value = 0;
  result.textContent = `Converting ${file.name}…`;
  worker = new Worker(new URL("worker.js", import.meta.url), { type: "module" });
  worker.onmessage = ({ data }) => {
    if ("progress" in data) {
      if (data.progress === null) progress.removeAttribute("value");
      else progress.value = data.progress;
      return;
    }
    finish();
    if (data.error !== undefined) {
      result.textContent = "";
      message.textContent = data.error;
      return;
    }
    const outcome = data.outcome;
    const name = targetName(file.name, outcome);
    const blob = data.result;
    downloadUrl = URL.createObjectURL(blob);
    download.href = downloadUrl;
    download.download = name;
    download.textContent = `Download ${name}`;
    download.hidden = false;
    const verb = outcome.direction === "compress" ? "Compressed" : "Decompressed";
    const ratio = data.bytesIn > 0 ? ((100 * blob.size) / data.bytesIn).toFixed(1) : "0.0";
    result.textContent =
      `${verb} ${file.name} (${data.bytesIn.toLocaleString("en")} bytes) into ${name} ` +
      `(${blob.size.toLocaleString("en")} bytes): ${ratio} % of the input's size.`;
    download.focus();
  };
  worker.onerror = (event) => {
    finish();
    result.textContent = "";
    message.textContent = `The conversion could not run: ${event.message ?? "worker failed"}`;
  };
  worker.postMessage({ file, direction: direction(), options: options() });
});

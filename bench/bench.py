#!/usr/bin/env python3
# narvo's benchmark: builds the text and binary corpora, times narvo and narvo16 against
# compress and gzip in alternating rounds, measures peak memory on a small and (with --large)
# a 1 GiB input, checks every round trip on the way and prints the tables. The goal rows are
# also timed as pairs, the program and its reference back to back in alternating order, and
# with --pin every command runs on one CPU. Standard library only; bench/run.sh installs the
# reference tools and builds the programs first.
import argparse
import fcntl
import hashlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

MIB = 1024 * 1024
CORPUS_BYTES = 32 * MIB
SMALL_BYTES = 1 * MIB
LARGE_REPEAT = 32                 # 32 x 32 MiB = 1 GiB
RSS_LIMIT_BYTES = 3_500_000       # "at most 3.5 MB", read as decimal megabytes (the stricter reading)
RSS_SAME_KIB = 128                # median peak RSS "the same" at 1 MiB and 1 GiB: within 32 pages,
                                  # about the spread of repeated runs on one input
LINEAR_TOLERANCE = 1.15           # time per MiB at 1 GiB at most this times the 32 MiB figure
NARVO16_TARGET = 1.10             # narvo16 within 10 % of narvo
PACK_TARGET = 1.00                # PACK decoding at least as fast as gzip -d
COMPRESS_TARGET = 0.50            # host text compression in at most half the time of compress
DECOMPRESS_TARGET = 0.50          # decompression in at most half the time of gzip -d
UTF8_ASCII_TARGET = 1.20          # -u on ASCII-only text within 1.2 x host text mode on the same file
STEPPED_TARGET = 1.05             # the resumable coder with 64 KiB buffers within 1.05 x the buffer call
UTF8_LATIN_TARGET = 1.50          # -u on text with 10 % non-ASCII letters within 1.5 x
WASM_TARGET = 2.00                # the WebAssembly library in Node within 2 x the native library
MEMORY_TARGET = 1.00              # the library decompressing in memory no slower than the program to nul
AGAINST_TARGET = 1.03             # the program within 1.03 x an earlier revision's (--against)
GNU_TIME = "/usr/bin/time"

# The speed goals, each timed as a pair (program, reference): label, program job, reference
# job, goal for the ratio. Output discarded means the target nul for narvo and /dev/null for
# gzip; "to a file" means a file on the disk of the work directory, which narvo syncs before
# its rename and gzip does not.
GOAL_PAIRS = [
    ("compress, host text, to a file", "narvo -c host text", "compress text", 1.00),
    ("decompress, host text, target nul", "narvo -d host text nul", "gzip -d text null", 0.60),
    ("decompress, host text, to a file", "narvo -d host text", "gzip -d text", 1.00),
    ("PACK decode, target nul", "narvo PACK text nul", "gzip -d text null", 1.20),
    ("PACK decode, to a file", "narvo PACK text", "gzip -d text", 1.30),
]
# The library's buffer call in memory against the program decompressing the same file to nul:
# label, library job, program job.
MEMORY_PAIRS = [
    ("decompress in memory vs nul, host text", "library -d host text", "narvo -d host text nul"),
    ("decompress in memory vs nul, native text", "library -d native text", "narvo -d native text nul"),
    ("decompress in memory vs nul, native bin", "library -d native bin", "narvo -d native bin nul"),
    ("decompress in memory vs nul, PACK", "library -d PACK text", "narvo PACK text nul"),
]
# The program's rows timed against an earlier revision's program (--against): the job, and
# how the earlier program runs it (arguments after the program, from the work directory's
# files; the outputs go to files of their own).
AGAINST_JOBS = [
    ("narvo -c host text", ["text.txt", "text.a.h.spk", "-q"], "text.a.h.spk"),
    ("narvo -c native text", ["text.txt", "text.a.n.spk", "-n", "-q"], "text.a.n.spk"),
    ("narvo -c native bin", ["bin.dat", "bin.a.n.spk", "-n", "-q"], "bin.a.n.spk"),
    ("narvo -d host text", ["text.h.spk", "text.a.h.out", "-q"], "text.a.h.out"),
    ("narvo -d host text nul", ["text.h.spk", "nul", "-q"], None),
    ("narvo -d native text", ["text.n.spk", "text.a.n.out", "-q"], "text.a.n.out"),
    ("narvo -d native bin", ["bin.n.spk", "bin.a.n.out", "-q"], "bin.a.n.out"),
    ("narvo PACK text", ["text.pack", "text.a.p.out", "-q"], "text.a.p.out"),
    ("narvo PACK text nul", ["text.pack", "nul", "-q"], None),
]
NARVO16_PAIRS = [("narvo16 -c host text", "narvo -c host text"),
                 ("narvo16 -d host text", "narvo -d host text"),
                 ("narvo16 PACK text", "narvo PACK text")]


# ---------------------------------------------------------------- corpora

def sortedFiles(root, accept):
    """Regular files (no symbolic links) under root that accept(name) takes, sorted by path."""
    found = []
    for directory, subdirs, names in os.walk(root):
        subdirs.sort()
        for name in names:
            path = os.path.join(directory, name)
            if accept(name) and os.path.isfile(path) and not os.path.islink(path):
                found.append(path)
    found.sort(key=os.fsencode)
    return found


def readable(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def textLines(paths):
    """The lines of the headers in order, CR and Ctrl-Z bytes removed, empty lines dropped."""
    for path in paths:
        data = readable(path)
        if data is None:
            continue
        data = data.replace(b"\r", b"").replace(b"\x1a", b"")
        for line in data.split(b"\n"):
            if line:
                yield line


def buildTextCorpus(limit):
    """CR LF text of exactly `limit` bytes that host text mode carries through a round trip
    unchanged: no empty lines (they would become one-blank records), no stray CR or Ctrl-Z, and
    a last line that ends with CR LF. Where the cut falls inside a line, what is left of that
    line joins the line before it, so the size stays exact."""
    paths = sortedFiles("/usr/include", lambda n: n.endswith(".h"))
    parts, size = [], 0
    for line in textLines(paths):
        parts.append(line + b"\r\n")
        size += len(line) + 2
        if size >= limit:
            break
    data = b"".join(parts)
    if len(data) < limit:
        raise SystemExit(f"bench: /usr/include holds only {len(data)} bytes of header text")
    data = data[:limit]
    if not data.endswith(b"\r\n"):
        lastEnd = data.rfind(b"\r\n")
        tail = data[lastEnd + 2:].replace(b"\r", b" ")
        data = data[:lastEnd] + tail + b"\r\n"
    assert len(data) == limit and b"\r\n\r\n" not in data
    return data, len(paths)


def buildBinaryCorpus(limit):
    root = "/usr/lib/x86_64-linux-gnu"
    paths = sortedFiles(root, lambda n: ".so" in n)
    parts, size = [], 0
    for path in paths:
        data = readable(path)
        if data is None:
            continue
        parts.append(data)
        size += len(data)
        if size >= limit:
            break
    data = b"".join(parts)[:limit]
    if len(data) < limit:
        raise SystemExit(f"bench: {root} holds only {len(data)} bytes of shared libraries")
    return data, len(paths)


def buildUtf8Corpora(text):
    """UTF-8 text for -u, with LF line ends as Linux keeps it: the text corpus in ASCII (CRs
    dropped, any other byte from 0x80 on made a "?"), and the same with every tenth letter
    replaced by a non-ASCII letter that EBCDIC code page 37 holds (two bytes in UTF-8)."""
    ascii = text.replace(b"\r\n", b"\n").translate(bytes(range(0x80)) + b"?" * 0x80)
    letters = [c.encode() for c in "äöüÄÖÜßéèàçñ"]
    count = [0]

    def tenth(m):
        count[0] += 1
        return m.group(1) + letters[count[0] % len(letters)]
    latin = re.sub(rb"((?:[^A-Za-z]*[A-Za-z]){9}[^A-Za-z]*)[A-Za-z]", tenth, ascii)
    return ascii, latin


def writeFile(path, data):
    with open(path, "wb") as f:
        f.write(data)


def sha256(data):
    return hashlib.sha256(data).hexdigest()[:16]


# ---------------------------------------------------------------- running and measuring

class Run:
    def __init__(self, seconds, cpuSeconds, rssKib, status):
        self.seconds, self.cpuSeconds, self.rssKib, self.status = seconds, cpuSeconds, rssKib, status


def runMeasured(argv, stdinPath=None, stdoutPath=None, removeFirst=None, log=None, pin=None):
    """Runs argv under GNU time and returns wall seconds, peak RSS (KiB) and exit status; with
    pin (a CPU number) GNU time and the command run on that CPU only.
    GNU time and not wait4 from here: a child of this process reports at least this process's
    own peak RSS, since the kernel carries the pre-exec memory's high-water mark over the exec;
    GNU time's own footprint (about 1 MB) lies well below what is measured."""
    if removeFirst and os.path.exists(removeFirst):
        os.remove(removeFirst)
    rssFile = log + ".rss"
    fin = open(stdinPath, "rb") if stdinPath else subprocess.DEVNULL
    fout = open(stdoutPath, "wb") if stdoutPath else open(log, "wb")
    try:
        start = time.perf_counter()
        pinned = ["taskset", "-c", str(pin)] if pin is not None else []
        status = subprocess.call(pinned + [GNU_TIME, "-f", "%M %U %S", "-o", rssFile] + argv,
                                 stdin=fin, stdout=fout, stderr=subprocess.STDOUT if not stdoutPath else None)
        seconds = time.perf_counter() - start
    finally:
        if stdinPath:
            fin.close()
        fout.close()
    rss, cpu = 0, 0.0
    with open(rssFile) as f:
        for line in f:      # a first line may say that the command failed or was killed
            m = re.fullmatch(r"(\d+) ([\d.]+) ([\d.]+)", line.strip())
            if m:
                rss, cpu = int(m.group(1)), float(m.group(2)) + float(m.group(3))
    return Run(seconds, cpu, rss, status)


class Job:
    """One timed command: what it runs, from which file into which. With discard, its
    standard output goes to /dev/null."""
    def __init__(self, key, argv, stdinPath=None, stdoutPath=None, target=None, discard=False):
        self.key, self.argv = key, argv
        self.stdinPath, self.stdoutPath, self.target = stdinPath, stdoutPath, target
        self.discard = discard
        self.runs = []

    def run(self, logDir, pin=None, record=True):
        log = os.path.join(logDir, self.key.replace(" ", "_").replace("/", "_") + ".log")
        r = runMeasured(self.argv, self.stdinPath, os.devnull if self.discard else self.stdoutPath,
                        removeFirst=self.target or self.stdoutPath, log=log, pin=pin)
        if record:
            self.runs.append(r)
        if r.status != 0:
            print(f"  ! {self.key}: exit status {r.status} (see {log})", flush=True)
        return r

    def failed(self):
        return any(r.status != 0 for r in self.runs)

    def seconds(self):
        return statistics.median(r.seconds for r in self.runs)

    def cpuSeconds(self):
        return statistics.median(r.cpuSeconds for r in self.runs)

    def rss(self):
        return max(r.rssKib for r in self.runs)

    def medianRss(self):
        return int(statistics.median(r.rssKib for r in self.runs))


class Pair:
    """A program and its reference timed back to back, in alternating order from round to
    round, so that both see the same state of the machine. The ratio is the median of the
    ratios of the rounds."""
    def __init__(self, label, prog, ref, goal):
        self.label, self.prog, self.ref, self.goal = label, prog, ref, goal
        self.samples = []    # (program Run, reference Run) per round

    def run(self, logDir, roundIndex, pin):
        first, second = (self.prog, self.ref) if roundIndex % 2 == 0 else (self.ref, self.prog)
        a = first.run(logDir, pin, record=False)
        b = second.run(logDir, pin, record=False)
        self.samples.append((a, b) if first is self.prog else (b, a))

    def failed(self):
        return any(a.status != 0 or b.status != 0 for a, b in self.samples)

    def ratio(self):
        return statistics.median(a.seconds / b.seconds for a, b in self.samples if b.seconds > 0)

    def seconds(self):
        return (statistics.median(a.seconds for a, _ in self.samples),
                statistics.median(b.seconds for _, b in self.samples))


class LibraryJob(Job):
    """lib_bench: the seconds are those of the in-memory coding it reports itself."""
    def run(self, logDir, pin=None, record=True):
        r = super().run(logDir, pin, record)
        m = re.search(r"seconds ([\d.]+)", readable(os.path.join(logDir, self.key.replace(" ", "_") + ".log"))
                      .decode(errors="replace") if r.status == 0 else "")
        if m:
            r.seconds = float(m.group(1))
        return r


def loadAverage():
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def filesEqual(a, b):
    if not (os.path.exists(a) and os.path.exists(b)) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(4 * MIB), fb.read(4 * MIB)
            if x != y:
                return False
            if not x:
                return True


def size(path):
    return os.path.getsize(path) if os.path.exists(path) else 0


# ---------------------------------------------------------------- the benchmark

class Bench:
    def __init__(self, args):
        self.args = args
        self.work = args.workdir
        self.logs = os.path.join(self.work, "logs")
        self.narvo = os.path.join(args.bin_dir, "narvo")
        self.narvo16 = os.path.join(args.bin_dir, "narvo16")
        self.makePack = os.path.join(args.bin_dir, "make_pack")
        self.libBench = os.path.join(args.bin_dir, "lib_bench")
        # The WebAssembly package (web/build.sh into the build folder) run by Node, where both
        # are present.
        self.node = shutil.which("node")
        self.webBench = os.path.join(args.repo, "web", "bench.mjs")
        self.webDist = os.path.join(args.bin_dir, "web-dist")
        self.web = bool(self.node) and os.path.exists(os.path.join(self.webDist, "narvo.wasm"))
        # An earlier revision's program (--against), built by bench/run.sh.
        self.against = args.against_bin
        self.againstName = args.against_name or "earlier"
        self.compress = shutil.which("compress")
        self.gzip = shutil.which("gzip")
        self.jobs = {}
        self.checks = []     # (what, ok, detail)
        self.rows = []       # timing table rows
        self.pairs = []      # the goal rows, timed as pairs

    def path(self, name):
        return os.path.join(self.work, name)

    def job(self, key, *a, **k):
        self.jobs[key] = Job(key, *a, **k)
        return self.jobs[key]

    def check(self, what, ok, detail=""):
        self.checks.append((what, ok, detail))

    # -- setup

    def prepare(self):
        for tool in (self.narvo, self.narvo16, self.makePack, self.libBench) + ((self.against,) if self.against else ()):
            if not os.access(tool, os.X_OK):
                raise SystemExit(f"bench: {tool} is missing; build it first (bench/run.sh does)")
        for tool, name in ((self.compress, "compress"), (self.gzip, "gzip"), (GNU_TIME, "GNU time")):
            if not tool or not os.access(tool, os.X_OK):
                raise SystemExit(f"bench: {name} is missing (tools/setup.sh bench installs it)")
        os.makedirs(self.logs, exist_ok=True)
        self.loadStart = loadAverage()
        print(f"Work directory: {self.work}", flush=True)
        text, nText = buildTextCorpus(CORPUS_BYTES)
        writeFile(self.path("text.txt"), text)
        binary, nBin = buildBinaryCorpus(CORPUS_BYTES)
        writeFile(self.path("bin.dat"), binary)
        small, _ = buildTextCorpus(SMALL_BYTES)
        writeFile(self.path("small.txt"), small)
        self.textCorpus = text
        utf8Ascii, utf8Latin = buildUtf8Corpora(text)
        writeFile(self.path("u-ascii.txt"), utf8Ascii)
        writeFile(self.path("u-latin.txt"), utf8Latin)
        print(f"Text corpus:   text.txt {len(text)} bytes, CR LF lines from {nText} headers under "
              f"/usr/include (sha256 {sha256(text)})")
        print(f"Binary corpus: bin.dat  {len(binary)} bytes from the sorted *.so* files under "
              f"/usr/lib/x86_64-linux-gnu, {nBin} candidates (sha256 {sha256(binary)})")
        print(f"Small input:   small.txt {len(small)} bytes, the same construction cut at 1 MiB")
        # The PACK input is made once; making it is not timed.
        status = subprocess.call([self.makePack, self.path("text.txt"), self.path("text.pack")])
        self.check("make_pack writes text.pack", status == 0 and size(self.path("text.pack")) > 0,
                   f"exit status {status}")

    def defineJobs(self):
        p, n, n16 = self.path, self.narvo, self.narvo16
        Z, gz = self.compress, self.gzip
        # Compression, in the order run within each round (references and programs alternate).
        self.compressionJobs = [
            self.job("compress text", [Z, "-c"], p("text.txt"), p("text.Z")),
            self.job("narvo -c host text", [n, p("text.txt"), p("text.h.spk"), "-q"], target=p("text.h.spk")),
            self.job("gzip -6 text", [gz, "-6", "-c"], p("text.txt"), p("text.gz")),
            self.job("narvo16 -c host text", [n16, p("text.txt"), p("text.h16.spk"), "-q"], target=p("text.h16.spk")),
            self.job("narvo -c native text", [n, p("text.txt"), p("text.n.spk"), "-n", "-q"], target=p("text.n.spk")),
            self.job("narvo16 -c native text", [n16, p("text.txt"), p("text.n16.spk"), "-n", "-q"], target=p("text.n16.spk")),
            self.job("compress bin", [Z, "-c"], p("bin.dat"), p("bin.Z")),
            self.job("narvo -c native bin", [n, p("bin.dat"), p("bin.n.spk"), "-n", "-q"], target=p("bin.n.spk")),
            self.job("gzip -6 bin", [gz, "-6", "-c"], p("bin.dat"), p("bin.gz")),
            self.job("narvo16 -c native bin", [n16, p("bin.dat"), p("bin.n16.spk"), "-n", "-q"], target=p("bin.n16.spk")),
        ]
        self.jobs["library -c host text"] = LibraryJob("library -c host text", [self.libBench, "text", "c", p("text.txt"), p("text.lib.spk")])
        self.compressionJobs.append(self.jobs["library -c host text"])
        self.jobs["library stepped -c host text"] = LibraryJob("library stepped -c host text", [self.libBench, "text", "cs", p("text.txt"), p("text.libs.spk")])
        self.compressionJobs.append(self.jobs["library stepped -c host text"])
        # Decompression; each program decodes the file it wrote itself (they must be identical).
        self.decompressionJobs = [
            self.job("gzip -d text", [gz, "-d", "-c"], p("text.gz"), p("text.gz.out")),
            self.job("narvo -d host text", [n, p("text.h.spk"), p("text.h.out"), "-q"], target=p("text.h.out")),
            self.job("compress -d text", [Z, "-d", "-c"], p("text.Z"), p("text.Z.out")),
            self.job("narvo16 -d host text", [n16, p("text.h16.spk"), p("text.h16.out"), "-q"], target=p("text.h16.out")),
            # Output discarded: the target nul for narvo, /dev/null for gzip.
            self.job("gzip -d text null", [gz, "-d", "-c"], p("text.gz"), discard=True),
            self.job("narvo -d host text nul", [n, p("text.h.spk"), "nul", "-q"]),
            self.job("narvo -d native text", [n, p("text.n.spk"), p("text.n.out"), "-q"], target=p("text.n.out")),
            self.job("narvo16 -d native text", [n16, p("text.n16.spk"), p("text.n16.out"), "-q"], target=p("text.n16.out")),
            self.job("narvo -d native text nul", [n, p("text.n.spk"), "nul", "-q"]),
            self.job("narvo PACK text", [n, p("text.pack"), p("text.p.out"), "-q"], target=p("text.p.out")),
            self.job("narvo16 PACK text", [n16, p("text.pack"), p("text.p16.out"), "-q"], target=p("text.p16.out")),
            self.job("narvo PACK text nul", [n, p("text.pack"), "nul", "-q"]),
            self.job("gzip -d bin", [gz, "-d", "-c"], p("bin.gz"), p("bin.gz.out")),
            self.job("narvo -d native bin", [n, p("bin.n.spk"), p("bin.n.out"), "-q"], target=p("bin.n.out")),
            self.job("compress -d bin", [Z, "-d", "-c"], p("bin.Z"), p("bin.Z.out")),
            self.job("narvo16 -d native bin", [n16, p("bin.n16.spk"), p("bin.n16.out"), "-q"], target=p("bin.n16.out")),
            self.job("narvo -d native bin nul", [n, p("bin.n.spk"), "nul", "-q"]),
        ]
        self.jobs["library -d host text"] = LibraryJob("library -d host text", [self.libBench, "text", "d", p("text.h.spk"), p("text.lib.out")])
        self.decompressionJobs.append(self.jobs["library -d host text"])
        self.jobs["library stepped -d host text"] = LibraryJob("library stepped -d host text", [self.libBench, "text", "ds", p("text.h.spk"), p("text.libs.out")])
        self.decompressionJobs.append(self.jobs["library stepped -d host text"])
        # UTF-8 text (-u) beside host text mode on the same file, in both directions.
        self.compressionJobs += [
            self.job("narvo -c host u-ascii", [n, p("u-ascii.txt"), p("u-ascii.h.spk"), "-q"], target=p("u-ascii.h.spk")),
            self.job("narvo -c -u u-ascii", [n, p("u-ascii.txt"), p("u-ascii.u.spk"), "-u", "-q"], target=p("u-ascii.u.spk")),
            self.job("narvo -c host u-latin", [n, p("u-latin.txt"), p("u-latin.h.spk"), "-q"], target=p("u-latin.h.spk")),
            self.job("narvo -c -u u-latin", [n, p("u-latin.txt"), p("u-latin.u.spk"), "-u", "-q"], target=p("u-latin.u.spk")),
        ]
        self.decompressionJobs += [
            self.job("narvo -d host u-ascii", [n, p("u-ascii.h.spk"), p("u-ascii.h.out"), "-q"], target=p("u-ascii.h.out")),
            self.job("narvo -d -u u-ascii", [n, p("u-ascii.u.spk"), p("u-ascii.u.out"), "-u", "-q"], target=p("u-ascii.u.out")),
            self.job("narvo -d host u-latin", [n, p("u-latin.h.spk"), p("u-latin.h.out"), "-q"], target=p("u-latin.h.out")),
            self.job("narvo -d -u u-latin", [n, p("u-latin.u.spk"), p("u-latin.u.out"), "-u", "-q"], target=p("u-latin.u.out")),
        ]
        # The library in memory, natively and as WebAssembly in Node (in a fresh process, and
        # after a first coding that lets the engine finish compiling and growing memory).
        L = self.libBench
        for key, argv in (("library -c native bin", [L, "native", "c", p("bin.dat"), p("bin.lib.spk")]),
                          ("library -d native bin", [L, "native", "d", p("bin.n.spk"), p("bin.lib.out")]),
                          ("library -d native text", [L, "native", "d", p("text.n.spk"), p("text.libn.out")]),
                          ("library -d PACK text", [L, "text", "d", p("text.pack"), p("text.libp.out")])):
            self.jobs[key] = LibraryJob(key, argv)
            (self.compressionJobs if " -c " in key else self.decompressionJobs).append(self.jobs[key])
        if self.web:
            os.environ["NARVO_WEB_DIST"] = self.webDist
            w = [self.node, self.webBench]
            for way, mode, source, corpus in (("c", "text", "text.txt", "text"), ("d", "text", "text.h.spk", "text"),
                                              ("c", "native", "bin.dat", "bin"), ("d", "native", "bin.n.spk", "bin")):
                for warm in ([], ["--warm"]):
                    label = "host text" if mode == "text" else "native bin"
                    key = f"wasm{' warm' if warm else ''} -{way} {label}"
                    out = p(f"{corpus}.wasm{'w' if warm else ''}.{'spk' if way == 'c' else 'out'}")
                    self.jobs[key] = LibraryJob(key, w + warm + [mode, way, p(source), out])
                    (self.compressionJobs if way == "c" else self.decompressionJobs).append(self.jobs[key])
        J = self.jobs
        self.pairs = [Pair(label, J[prog], J[ref], goal) for label, prog, ref, goal in GOAL_PAIRS]
        self.pairs += [Pair(label, J[lib], J[prog], MEMORY_TARGET) for label, lib, prog in MEMORY_PAIRS]
        for way in ("c", "d"):
            what = "compress" if way == "c" else "decompress"
            self.pairs.append(Pair(f"{what}, host text, resumable coder vs buffer call",
                                   J[f"library stepped -{way} host text"], J[f"library -{way} host text"],
                                   STEPPED_TARGET))
        if self.against:
            # The earlier revision's program on the same files, each beside this one's.
            for key, argv, out in AGAINST_JOBS:
                earlier = self.job(f"{self.againstName} {key}", [self.against] + [
                    a if a.startswith("-") or a == "nul" else p(a) for a in argv],
                    target=p(out) if out else None)
                self.pairs.append(Pair(f"{key} vs {self.againstName}", J[key], earlier, AGAINST_TARGET))
        if self.web:
            for way, label in (("c", "host text"), ("d", "host text"), ("c", "native bin"), ("d", "native bin")):
                what = "compress" if way == "c" else "decompress"
                self.pairs.append(Pair(f"WebAssembly in Node, {what}, {label}", J[f"wasm -{way} {label}"],
                                       J[f"library -{way} {label}"], WASM_TARGET))
        # Peak memory and time on the 1 MiB input.
        self.smallJobs = [
            self.job("small narvo -c host text", [n, p("small.txt"), p("small.h.spk"), "-q"], target=p("small.h.spk")),
            self.job("small narvo -d host text", [n, p("small.h.spk"), p("small.h.out"), "-q"], target=p("small.h.out")),
            self.job("small narvo -c native", [n, p("small.txt"), p("small.n.spk"), "-n", "-q"], target=p("small.n.spk")),
            self.job("small narvo -d native", [n, p("small.n.spk"), p("small.n.out"), "-q"], target=p("small.n.out")),
        ]

    def runRounds(self):
        rounds = self.args.rounds
        for r in range(1, rounds + 1):
            start = time.perf_counter()
            for j in self.compressionJobs + self.decompressionJobs:
                j.run(self.logs, self.args.pin)
            for pair in self.pairs:
                pair.run(self.logs, r, self.args.pin)
            for _ in range(5):      # short runs: a few more samples per round
                for j in self.smallJobs:
                    j.run(self.logs, self.args.pin)
            print(f"Round {r}/{rounds} done in {time.perf_counter() - start:.1f} s", flush=True)

    def runLarge(self):
        p, n = self.path, self.narvo
        large = p("large.txt")
        with open(large, "wb") as f:
            for _ in range(LARGE_REPEAT):
                f.write(self.textCorpus)
        print(f"Large input:   large.txt {size(large)} bytes (the text corpus {LARGE_REPEAT} times)", flush=True)
        self.largeJobs = [
            self.job("large narvo -c host text", [n, large, p("large.h.spk"), "-q"], target=p("large.h.spk")),
            self.job("large narvo -d host text", [n, p("large.h.spk"), p("large.h.out"), "-q"], target=p("large.h.out")),
            self.job("large narvo -c native", [n, large, p("large.n.spk"), "-n", "-q"], target=p("large.n.spk")),
            self.job("large narvo -d native", [n, p("large.n.spk"), p("large.n.out"), "-q"], target=p("large.n.out")),
        ]
        for j in self.largeJobs:
            r = j.run(self.logs)
            print(f"  {j.key}: {r.seconds:.1f} s, {r.rssKib} KiB", flush=True)
        self.check("1 GiB host text round trip reproduces the input", filesEqual(large, p("large.h.out")))
        self.check("1 GiB native round trip reproduces the input", filesEqual(large, p("large.n.out")))
        if not self.args.keep:
            for name in ("large.txt", "large.h.spk", "large.h.out", "large.n.spk", "large.n.out"):
                if os.path.exists(p(name)):
                    os.remove(p(name))

    # -- checks

    def save(self):
        """All samples, for a closer look than the medians allow."""
        self.busy = max(os.getloadavg()[0], float(self.loadStart.split()[0])) > (os.cpu_count() or 1) / 2
        def sample(r):
            return {"seconds": r.seconds, "cpuSeconds": r.cpuSeconds, "rssKib": r.rssKib, "status": r.status}
        results = {k: [sample(r) for r in j.runs] for k, j in self.jobs.items()}
        pairs = {p.label: [{"program": sample(a), "reference": sample(b)} for a, b in p.samples]
                 for p in self.pairs}
        with open(self.path("results.json"), "w") as f:
            json.dump({"rounds": self.args.rounds, "pin": self.args.pin, "loadStart": self.loadStart,
                       "loadEnd": loadAverage(), "jobs": results, "pairs": pairs}, f, indent=1)

    def verify(self):
        p = self.path
        failedJobs = [k for k, j in self.jobs.items() if j.failed()]
        failedJobs += [p.label for p in self.pairs if p.failed()]
        self.check("every timed run exited with status 0", not failedJobs, ", ".join(failedJobs))
        pairs = [
            ("host text round trip (narvo) reproduces the text corpus", "text.txt", "text.h.out"),
            ("host text round trip (narvo16) reproduces the text corpus", "text.txt", "text.h16.out"),
            ("native round trip (narvo) reproduces the text corpus", "text.txt", "text.n.out"),
            ("native round trip (narvo16) reproduces the text corpus", "text.txt", "text.n16.out"),
            ("native round trip (narvo) reproduces the binary corpus", "bin.dat", "bin.n.out"),
            ("native round trip (narvo16) reproduces the binary corpus", "bin.dat", "bin.n16.out"),
            ("narvo and narvo16 write identical host text files", "text.h.spk", "text.h16.spk"),
            ("narvo and narvo16 write identical native text files", "text.n.spk", "text.n16.spk"),
            ("narvo and narvo16 write identical native binary files", "bin.n.spk", "bin.n16.spk"),
            ("narvo and narvo16 decode PACK identically", "text.p.out", "text.p16.out"),
            ("the library in memory writes narvo's host text file", "text.h.spk", "text.lib.spk"),
            ("the library in memory restores the text corpus", "text.txt", "text.lib.out"),
            ("the stepped coder writes narvo's host text file", "text.h.spk", "text.libs.spk"),
            ("the stepped coder restores the text corpus", "text.txt", "text.libs.out"),
            ("gzip -d reproduces the text corpus", "text.txt", "text.gz.out"),
            ("compress -d reproduces the text corpus", "text.txt", "text.Z.out"),
            ("gzip -d reproduces the binary corpus", "bin.dat", "bin.gz.out"),
            ("compress -d reproduces the binary corpus", "bin.dat", "bin.Z.out"),
            ("1 MiB host text round trip reproduces the input", "small.txt", "small.h.out"),
            ("1 MiB native round trip reproduces the input", "small.txt", "small.n.out"),
        ]
        pairs += [
            ("-u round trip reproduces the ASCII UTF-8 text", "u-ascii.txt", "u-ascii.u.out"),
            ("-u round trip reproduces the UTF-8 text with 10% non-ASCII letters", "u-latin.txt", "u-latin.u.out"),
        ]
        pairs += [
            ("the library in memory writes narvo's native binary file", "bin.n.spk", "bin.lib.spk"),
            ("the library in memory restores the binary corpus", "bin.dat", "bin.lib.out"),
            ("the library in memory restores the text corpus from the native file", "text.txt", "text.libn.out"),
            ("the library in memory decodes PACK as narvo does", "text.p.out", "text.libp.out"),
        ]
        if self.against:
            e = self.againstName
            pairs += [
                (f"{e} writes the same host text file", "text.h.spk", "text.a.h.spk"),
                (f"{e} writes the same native text file", "text.n.spk", "text.a.n.spk"),
                (f"{e} writes the same native binary file", "bin.n.spk", "bin.a.n.spk"),
                (f"{e} restores the text corpus", "text.txt", "text.a.h.out"),
                (f"{e} restores the text corpus from the native file", "text.txt", "text.a.n.out"),
                (f"{e} restores the binary corpus", "bin.dat", "bin.a.n.out"),
                (f"{e} decodes PACK as narvo does", "text.p.out", "text.a.p.out"),
            ]
        if self.web:
            pairs += [
                ("WebAssembly writes narvo's host text file", "text.h.spk", "text.wasm.spk"),
                ("WebAssembly restores the text corpus", "text.txt", "text.wasm.out"),
                ("WebAssembly writes narvo's native binary file", "bin.n.spk", "bin.wasm.spk"),
                ("WebAssembly restores the binary corpus", "bin.dat", "bin.wasm.out"),
                ("WebAssembly, warm, writes narvo's host text file", "text.h.spk", "text.wasmw.spk"),
                ("WebAssembly, warm, restores the binary corpus", "bin.dat", "bin.wasmw.out"),
            ]
        for what, a, b in pairs:
            self.check(what, filesEqual(p(a), p(b)), f"{a} vs {b}")
        # A PACK stream has no end code, so the decoder writes no line end after the last
        # record: the output is the corpus without its final CR LF.
        packOut = readable(p("text.p.out")) or b""
        corpus = self.textCorpus
        if packOut == corpus:
            self.check("PACK decoding reproduces the text corpus", True, "exactly")
        else:
            self.check("PACK decoding reproduces the text corpus", packOut == corpus[:-2],
                       f"{len(packOut)} bytes; expected the corpus less its last CR LF ({len(corpus) - 2})")

    # -- report

    def row(self, op, prog, ref, target=None, kind="time"):
        a, b = self.jobs[prog], self.jobs[ref]
        sa, sb = a.seconds(), b.seconds()
        ratio = sa / sb if sb > 0 else float("inf")
        if target is None:
            tgt, verdict = "-", "(none)"
        else:
            tgt = f"<= {target:.2f}"
            verdict = "met" if ratio <= target and not (a.failed() or b.failed()) else "MISSED"
        ca, cb = a.cpuSeconds(), b.cpuSeconds()
        cpuRatio = f"{ca / cb:.2f}" if cb > 0 else "-"
        self.rows.append((op, prog.split()[0], f"{sa:.3f}", ref, f"{sb:.3f}", f"{ratio:.2f}",
                          tgt, verdict, f"{ca:.2f}/{cb:.2f}", cpuRatio, str(a.rss()), str(b.rss())))

    def table(self, header, rows):
        widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
        line = "  ".join(h.ljust(w) for h, w in zip(header, widths))
        print(line)
        print("-" * len(line))
        for r in rows:
            print("  ".join(str(x).ljust(w) for x, w in zip(r, widths)))

    def report(self):
        J = self.jobs
        print()
        print(f"Timing: median wall seconds of {self.args.rounds} alternating rounds, 32 MiB inputs; "
              "ratio = program / reference (judged on wall time); cpu = median user+sys seconds; "
              "RSS = peak resident set (KiB, GNU time %M)")
        print(f"Load average at start {self.loadStart}, at end {loadAverage()} on {os.cpu_count()} CPUs"
              + ("  (a busy machine: timings are noisy)" if self.busy else ""))
        print()
        R = self.row
        R("compress, host text, text corpus", "narvo -c host text", "compress text", COMPRESS_TARGET)
        R("compress, host text, text corpus", "narvo -c host text", "gzip -6 text")
        R("compress, host text, text corpus", "narvo16 -c host text", "narvo -c host text", NARVO16_TARGET)
        R("compress, native, text corpus", "narvo -c native text", "compress text")
        R("compress, native, text corpus", "narvo16 -c native text", "narvo -c native text", NARVO16_TARGET)
        R("compress, native, binary corpus", "narvo -c native bin", "compress bin")
        R("compress, native, binary corpus", "narvo -c native bin", "gzip -6 bin")
        R("compress, native, binary corpus", "narvo16 -c native bin", "narvo -c native bin", NARVO16_TARGET)
        R("decompress, host text, text corpus", "narvo -d host text", "gzip -d text", DECOMPRESS_TARGET)
        R("decompress, host text, text corpus", "narvo -d host text", "compress -d text")
        R("decompress, host text, text corpus", "narvo16 -d host text", "narvo -d host text", NARVO16_TARGET)
        R("decompress, host text, target nul", "narvo -d host text nul", "gzip -d text null")
        R("decompress, native, text corpus", "narvo -d native text", "gzip -d text", DECOMPRESS_TARGET)
        R("decompress, native, text corpus", "narvo16 -d native text", "narvo -d native text", NARVO16_TARGET)
        R("decompress, native, binary corpus", "narvo -d native bin", "gzip -d bin", DECOMPRESS_TARGET)
        R("decompress, native, binary corpus", "narvo -d native bin", "compress -d bin")
        R("decompress, native, binary corpus", "narvo16 -d native bin", "narvo -d native bin", NARVO16_TARGET)
        R("decode PACK, host text, text corpus", "narvo PACK text", "gzip -d text", PACK_TARGET)
        R("decode PACK, host text, text corpus", "narvo16 PACK text", "narvo PACK text", NARVO16_TARGET)
        R("decode PACK, host text, target nul", "narvo PACK text nul", "gzip -d text null")
        # The library on a buffer in memory beside the program on a file: the difference is the
        # program's file handling (temporary file, fsync, rename) and its start-up.
        R("compress, host text, in memory vs file", "library -c host text", "narvo -c host text")
        R("decompress, host text, in memory vs file", "library -d host text", "narvo -d host text")
        for label, lib, prog in MEMORY_PAIRS:
            R(label, lib, prog, MEMORY_TARGET)
        # The resumable coder with 64 KiB buffers beside the buffer call on the same bytes.
        R("compress, host text, stepped vs buffer call", "library stepped -c host text", "library -c host text", STEPPED_TARGET)
        R("decompress, host text, stepped vs buffer call", "library stepped -d host text", "library -d host text", STEPPED_TARGET)
        if self.web:
            # The WebAssembly library in Node against the native library, both in memory.
            for way, label in (("c", "host text"), ("d", "host text"), ("c", "native bin"), ("d", "native bin")):
                what = "compress" if way == "c" else "decompress"
                R(f"{what}, {label}, WebAssembly in Node vs native", f"wasm -{way} {label}",
                  f"library -{way} {label}", WASM_TARGET)
                R(f"{what}, {label}, WebAssembly warm vs native", f"wasm warm -{way} {label}",
                  f"library -{way} {label}")
        R("compress, -u, ASCII UTF-8 text", "narvo -c -u u-ascii", "narvo -c host u-ascii", UTF8_ASCII_TARGET)
        R("compress, -u, 10% non-ASCII letters", "narvo -c -u u-latin", "narvo -c host u-latin", UTF8_LATIN_TARGET)
        R("decompress, -u, ASCII UTF-8 text", "narvo -d -u u-ascii", "narvo -d host u-ascii", UTF8_ASCII_TARGET)
        R("decompress, -u, 10% non-ASCII letters", "narvo -d -u u-latin", "narvo -d host u-latin", UTF8_LATIN_TARGET)
        self.table(("operation", "program", "s", "reference", "ref s", "ratio", "target", "result",
                    "cpu s/ref", "cpu ratio", "RSS KiB", "ref RSS KiB"), self.rows)
        if not self.web:
            print("(no WebAssembly rows: they need node and the package built by web/build.sh into "
                  f"{self.webDist}, which bench/run.sh does where emscripten is installed)")

        self.goals()

        print()
        print("Compressed sizes (bytes; % of the 32 MiB input)")
        print()
        p = self.path

        def pct(name):
            return f"{size(p(name))} ({100.0 * size(p(name)) / CORPUS_BYTES:.1f}%)"
        self.table(("corpus", "narvo host text", "narvo native", "PACK (make_pack)", "compress", "gzip -6"), [
            ("text", pct("text.h.spk"), pct("text.n.spk"), pct("text.pack"), pct("text.Z"), pct("text.gz")),
            ("binary", "-", pct("bin.n.spk"), "-", pct("bin.Z"), pct("bin.gz")),
        ])

        print()
        print(f"Peak memory and time per MiB (narvo). Targets: peak RSS <= {RSS_LIMIT_BYTES / 1e6:.1f} MB "
              f"({RSS_LIMIT_BYTES // 1024} KiB) at 1 MiB and 1 GiB, the same for both sizes (medians within "
              f"{RSS_SAME_KIB} KiB); linear time: ms per MiB at 1 GiB <= {LINEAR_TOLERANCE:.2f} x that at 32 MiB "
              "(the 1 GiB input is the 32 MiB corpus repeated; the 1 MiB input is its first MiB, whose "
              "content differs, and carries the start-up cost)")
        print()
        rows = []
        large = self.args.large
        for op, key in (("compress, host text", "narvo -c host text"), ("decompress, host text", "narvo -d host text"),
                        ("compress, native", "narvo -c native"), ("decompress, native", "narvo -d native")):
            s = J["small " + key]
            sPer = s.seconds() / (SMALL_BYTES / MIB)
            mid = J[key + (" text" if key.endswith("native") else "")]
            mPer = mid.seconds() / (CORPUS_BYTES / MIB)
            cells = [op, f"{s.rss()} / {s.medianRss()}", f"{sPer * 1000:.2f}",
                     f"{mid.rss()} / {mid.medianRss()}", f"{mPer * 1000:.2f}"]
            rssOk = s.rss() * 1024 <= RSS_LIMIT_BYTES
            if large:
                l = J["large " + key]
                lPer = l.seconds() / (LARGE_REPEAT * CORPUS_BYTES / MIB)
                rssOk = (rssOk and l.rss() * 1024 <= RSS_LIMIT_BYTES
                         and abs(l.medianRss() - s.medianRss()) <= RSS_SAME_KIB)
                linOk = lPer <= LINEAR_TOLERANCE * mPer
                cells += [str(l.rss()), f"{lPer * 1000:.2f}", f"{l.seconds():.1f}",
                          "met" if rssOk and not l.failed() else "MISSED",
                          "met" if linOk and not l.failed() else "MISSED"]
            else:
                cells += ["-", "-", "-", ("met" if rssOk else "MISSED") + " (1 MiB only)", "not run"]
            rows.append(cells)
        self.table(("operation", "1 MiB RSS KiB max/med", "1 MiB ms/MiB", "32 MiB RSS KiB max/med",
                    "32 MiB ms/MiB", "1 GiB RSS KiB", "1 GiB ms/MiB", "1 GiB s", "memory", "linear"), rows)
        if not large:
            print("(1 GiB runs skipped; pass --large to run them)")

        print()
        print("Correctness checks")
        print()
        for what, ok, detail in self.checks:
            print(f"  {'ok  ' if ok else 'FAIL'}  {what}" + (f"  [{detail}]" if detail and not ok else ""))
        if self.args.profile:
            self.profile()

    def goals(self):
        """The speed goals: each timed as a pair, the memory over every run of narvo and
        narvo16, and narvo16 against narvo over the rows of the table above."""
        print()
        print(f"Goals: each pair timed back to back in {self.args.rounds} rounds, alternating which runs "
              "first; ratio = median of the rounds' ratios (program / reference)"
              + (f"; pinned to CPU {self.args.pin}" if self.args.pin is not None else "; not pinned (--pin CPU)"))
        print()
        rows = []
        for pair in self.pairs:
            sa, sb = pair.seconds()
            ratio = pair.ratio()
            verdict = "met" if ratio <= pair.goal and not pair.failed() else "MISSED"
            rows.append((pair.label, f"{sa:.3f}", f"{pair.ref.key} {sb:.3f}", f"{ratio:.2f}",
                         f"<= {pair.goal:.2f}", verdict))
        programs = [j for k, j in self.jobs.items() if k.startswith(("narvo ", "narvo16 ", "small narvo", "large narvo"))]
        peak = max(j.rss() for j in programs)
        low = min(j.rss() for j in programs)
        rows.append(("peak memory, every run of narvo and narvo16", f"{low}-{peak} KiB", "-",
                     f"{peak * 1024 / 1e6:.2f} MB", f"<= {RSS_LIMIT_BYTES / 1e6:.1f} MB",
                     "met" if peak * 1024 <= RSS_LIMIT_BYTES else "MISSED"))
        ratios = [self.jobs[a].seconds() / self.jobs[b].seconds() for a, b in NARVO16_PAIRS]
        rows.append(("narvo16 against narvo (compress, decompress, PACK)", "-", "narvo",
                     f"{min(ratios):.2f}-{max(ratios):.2f}", f"<= {NARVO16_TARGET:.2f}",
                     "met" if max(ratios) <= NARVO16_TARGET else "MISSED"))
        self.table(("goal", "narvo s", "reference s", "ratio", "goal", "result"), rows)

    def profile(self):
        perf = shutil.which("perf")
        print()
        if not perf or subprocess.call([perf, "record", "-q", "-e", "cpu-clock", "-o", self.path("probe.data"),
                                        "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
            print("Profile: perf is not usable here (apt-get install linux-perf); skipped")
            return
        p = self.path
        for label, argv in (("narvo compress, host text", [self.narvo, p("text.txt"), p("prof.spk"), "-q"]),
                            ("narvo decompress, host text", [self.narvo, p("text.h.spk"), p("prof.out"), "-q"]),
                            ("narvo decompress, host text, target nul", [self.narvo, p("text.h.spk"), "nul", "-q"]),
                            ("narvo decode PACK", [self.narvo, p("text.pack"), p("prof.pout"), "-q"]),
                            ("narvo decode PACK, target nul", [self.narvo, p("text.pack"), "nul", "-q"])):
            data = p("perf.data")
            subprocess.call([perf, "record", "-q", "-e", "cpu-clock", "-o", data] + argv,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            out = subprocess.run([perf, "report", "-i", data, "--stdio", "--no-children",
                                  "--sort", "symbol"], capture_output=True, text=True).stdout
            hot = [re.sub(r"(\s+-)+$", "", l.strip()) for l in out.splitlines()
                   if l.strip() and not l.startswith("#")][:8]
            print(f"Profile (perf, cpu-clock) of {label} on the 32 MiB text corpus, hottest functions:")
            for l in hot:
                print("    " + l)


def main():
    ap = argparse.ArgumentParser(description="narvo benchmark")
    ap.add_argument("workdir", nargs="?", default="/tmp/narvo-bench",
                    help="work directory for corpora and outputs (default /tmp/narvo-bench)")
    ap.add_argument("--bin-dir", required=True, help="directory holding narvo, narvo16 and make_pack")
    ap.add_argument("--repo", required=True, help="the repository, which the work directory must lie outside")
    ap.add_argument("--rounds", type=int, default=5, help="alternating rounds (default 5)")
    ap.add_argument("--large", action="store_true", help="also measure a 1 GiB input (takes minutes)")
    ap.add_argument("--keep", action="store_true", help="keep the 1 GiB files")
    ap.add_argument("--profile", action="store_true", help="profile narvo with perf at the end")
    ap.add_argument("--against-bin", metavar="PROGRAM",
                    help="an earlier revision's narvo, timed in pairs beside this one's rows")
    ap.add_argument("--against-name", metavar="NAME", help="how the tables name that revision")
    ap.add_argument("--pin", type=int, metavar="CPU",
                    help="run every timed command on this CPU only (taskset)")
    args = ap.parse_args()
    if args.rounds < 1:
        ap.error("--rounds must be at least 1")
    if args.pin is not None:
        if args.pin not in os.sched_getaffinity(0):
            ap.error(f"--pin {args.pin}: this process may not run on CPU {args.pin}")
        if not shutil.which("taskset"):
            ap.error("--pin needs taskset (package util-linux)")
    args.workdir = os.path.realpath(args.workdir)
    repo = os.path.realpath(args.repo)
    if args.workdir == repo or args.workdir.startswith(repo + os.sep):
        ap.error(f"the work directory {args.workdir} lies inside the repository; choose one outside it")
    os.makedirs(args.workdir, exist_ok=True)
    lock = open(os.path.join(args.workdir, ".lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        ap.error(f"another benchmark is running in {args.workdir}; give another work directory")
    bench = Bench(args)
    bench.prepare()
    bench.defineJobs()
    bench.runRounds()
    if args.large:
        bench.runLarge()
    bench.save()
    bench.verify()
    bench.report()
    return 0     # a benchmark: missed targets are reported, not failed


if __name__ == "__main__":
    sys.exit(main())

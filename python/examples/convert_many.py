#!/usr/bin/env python3
"""Converts many files with the narvo package: every file of a folder tree (or the paths
listed in a file, one a line) into a target tree of the same shape, on all cores of this
machine with concurrent.futures, or on a Dask cluster.

    convert_many.py SOURCE TARGET [--decompress] [--jobs N]
    convert_many.py SOURCE TARGET --dask [--workers N | --scheduler ADDRESS]
    convert_many.py --list PATHS.txt --root SOURCE TARGET ...

Options of the coding as the program's switches: --mode text|binary|native (-b, -n),
--ebcdic N (-e), --ascii N (-a), --country CC (-l), --record-length N (-f), --unicode (-u).
Each file is coded in constant memory with narvo.compress_file or narvo.decompress_file, and
its target is written as the program writes targets (a temporary file renamed when complete),
so a run that stops leaves no half-written file. A failed file is reported and the others go
on; the status is 1 when any failed.

Dask's distributed scheduler (Debian's python3-distributed) spreads the files over the
workers of a cluster: --scheduler names a running one (tcp://host:8786); without it a local
cluster of --workers processes is started. Every worker needs the narvo package installed and
must see the same SOURCE and TARGET paths (a shared file system).
"""

from __future__ import annotations

import argparse
import os
import sys
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path
from typing import Any, Dict, Iterable, List, Optional, Tuple

import narvo

# (source path, target path)
Job = Tuple[str, str]
# (source path, None when done, else the failure's message)
Result = Tuple[str, Optional[str]]


def find_jobs(root: Path, target: Path, listed: Optional[Path] = None) -> List[Job]:
    """The files under root (or listed, relative to root or absolute inside it), each with
    its path in the target tree."""
    if listed is not None:
        names = [line.strip() for line in listed.read_text().splitlines() if line.strip()]
        sources = [Path(name) if os.path.isabs(name) else root / name for name in names]
    else:
        sources = sorted(p for p in root.rglob("*") if p.is_file())
    return [(str(source), str(target / source.relative_to(root))) for source in sources]


def convert_one(job: Job, decompressing: bool, options: Dict[str, Any]) -> Result:
    """Codes one file; runs in a worker process or on a Dask worker."""
    source, destination = job
    try:
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        if decompressing:
            narvo.decompress_file(source, destination, **options)
        else:
            narvo.compress_file(source, destination, **options)
        return source, None
    except (narvo.Error, OSError) as error:
        return source, str(error)


def _convert_job(arguments: Tuple[Job, bool, Dict[str, Any]]) -> Result:
    return convert_one(*arguments)


def run_with_processes(jobs: Iterable[Job], decompressing: bool, options: Dict[str, Any],
                       processes: Optional[int] = None) -> List[Result]:
    """One process per core (or processes of them), each coding whole files."""
    work = [(job, decompressing, options) for job in jobs]
    with ProcessPoolExecutor(max_workers=processes) as pool:
        return list(pool.map(_convert_job, work, chunksize=16))


def run_with_dask(jobs: Iterable[Job], decompressing: bool, options: Dict[str, Any],
                  scheduler: Optional[str] = None, workers: int = 2) -> List[Result]:
    """The files spread over a Dask cluster: the one at scheduler, or a local one."""
    from dask.distributed import Client, LocalCluster

    cluster = None
    if scheduler is None:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    else:
        client = Client(scheduler)
    try:
        jobs = list(jobs)
        futures = client.map(convert_one, jobs, decompressing=decompressing, options=options,
                             pure=False)
        return client.gather(futures)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def coding_options(arguments: argparse.Namespace) -> Dict[str, Any]:
    options: Dict[str, Any] = {"mode": arguments.mode, "unicode": arguments.unicode}
    for name in ("ebcdic", "ascii", "country", "record_length"):
        value = getattr(arguments, name)
        if value is not None:
            options[name] = value
    return options


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", type=Path, help="the tree of files to convert")
    parser.add_argument("target", type=Path, help="the tree that receives the results")
    parser.add_argument("--list", type=Path, help="convert the paths listed in this file")
    parser.add_argument("--decompress", action="store_true", help="decompress (else compress)")
    parser.add_argument("--jobs", type=int, help="worker processes (default: one per core)")
    parser.add_argument("--dask", action="store_true", help="run on Dask's scheduler")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler")
    parser.add_argument("--workers", type=int, default=2, help="workers of a local Dask cluster")
    parser.add_argument("--mode", choices=["text", "binary", "native"], default="text")
    parser.add_argument("--ebcdic", type=int)
    parser.add_argument("--ascii", type=int)
    parser.add_argument("--country")
    parser.add_argument("--record-length", type=int)
    parser.add_argument("--unicode", action="store_true")
    arguments = parser.parse_args(argv)

    options = coding_options(arguments)
    jobs = find_jobs(arguments.source, arguments.target, arguments.list)
    if arguments.dask or arguments.scheduler:
        results = run_with_dask(jobs, arguments.decompress, options, arguments.scheduler,
                                arguments.workers)
    else:
        results = run_with_processes(jobs, arguments.decompress, options, arguments.jobs)
    failed = [(source, message) for source, message in results if message is not None]
    for source, message in failed:
        print(f"{source}: {message}", file=sys.stderr)
    print(f"{len(results) - len(failed)} of {len(results)} files converted")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

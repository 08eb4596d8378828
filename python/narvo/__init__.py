"""narvo: SPACK and PACK files for exchange with VM and MVS hosts.

This package owns the Python face of the narvo library: whole-buffer coding, streamed coding
between paths or binary file objects, and the header examination. Every failure of a coding
raises narvo.Error with the message the narvo program shows for it.

    import narvo
    packed = narvo.compress(b"HELLO\\r\\n")        # host text, the default pair
    assert narvo.decompress(packed) == b"HELLO\\r\\n"

Keyword arguments of every coding call, as the program's switches: mode "text" (host text,
the default), "binary" (-b) or "native" (-n); ebcdic and ascii code pages (-e, -a); country
(-l); record_length (-f, 1 to 65535). None means not chosen.
"""

from __future__ import annotations

import os
from typing import IO, Any, Dict, NamedTuple, Optional, Union

from ._narvo import Error, __version__, check_options, code_buffer, code_descriptors, code_files
from ._narvo import examine as _examine

__all__ = [
    "Error",
    "Outcome",
    "Conversion",
    "compress",
    "decompress",
    "convert",
    "compress_file",
    "decompress_file",
    "examine",
    "__version__",
]

BytesLike = Union[bytes, bytearray, memoryview]
# Shown, raised and pickled as narvo.Error.
Error.__module__ = __name__

PathOrFile = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]


class Outcome(NamedTuple):
    """What a streamed coding did."""

    direction: str  # "compress" or "decompress"
    format: str  # "spack" or "pack"
    mode: str  # "text", "binary" or "native": the mode coded in
    record_format: str  # "variable" or "fixed" (native files: "variable")
    record_length: int  # the host record length (native files: 0)
    bytes_read: int
    bytes_written: int


class Conversion(NamedTuple):
    """The result of convert: the coded bytes and what the automatic choice did."""

    data: bytes
    direction: str
    format: str
    mode: str
    record_format: str
    record_length: int


def compress(
    data: BytesLike,
    *,
    mode: str = "text",
    ebcdic: Optional[int] = None,
    ascii: Optional[int] = None,
    country: Optional[str] = None,
    record_length: Optional[int] = None,
) -> bytes:
    """Compresses a bytes-like object into SPACK, whatever its first bytes look like."""
    coded, _ = code_buffer(data, "compress", mode=mode, ebcdic=ebcdic, ascii=ascii,
                           country=country, record_length=record_length)
    return coded


def decompress(
    data: BytesLike,
    *,
    mode: str = "text",
    ebcdic: Optional[int] = None,
    ascii: Optional[int] = None,
    country: Optional[str] = None,
    record_length: Optional[int] = None,
) -> bytes:
    """Decompresses SPACK or PACK; the header gives the format and the records."""
    coded, _ = code_buffer(data, "decompress", mode=mode, ebcdic=ebcdic, ascii=ascii,
                           country=country, record_length=record_length)
    return coded


def convert(
    data: BytesLike,
    *,
    mode: str = "text",
    ebcdic: Optional[int] = None,
    ascii: Optional[int] = None,
    country: Optional[str] = None,
    record_length: Optional[int] = None,
) -> Conversion:
    """Decompresses data whose header the program takes as compressed, else compresses it."""
    coded, outcome = code_buffer(data, "convert", mode=mode, ebcdic=ebcdic, ascii=ascii,
                                 country=country, record_length=record_length)
    return Conversion(coded, outcome["direction"], outcome["format"], outcome["mode"],
                      outcome["record_format"], outcome["record_length"])


def examine(data: BytesLike) -> Dict[str, Any]:
    """The header in the first 12 bytes, field by field, as the program's -x shows it.

    Keys: bytes, kind ("native", "old_native", "host" or "invalid"), version_label,
    validation_flags, variable_block_flag, record_length, format_flags, mvs_form, ratio,
    block_size, long_record_length, valid, verdict and lines (the display's field lines).
    Fewer than 12 bytes raise narvo.Error("Unable to read file header").
    """
    return _examine(data)


def compress_file(src: PathOrFile, dst: PathOrFile, *, mode: str = "text",
                  ebcdic: Optional[int] = None, ascii: Optional[int] = None,
                  country: Optional[str] = None,
                  record_length: Optional[int] = None) -> Outcome:
    """Compresses src into dst in constant memory.

    Each of src and dst is a path or a binary file object (read() for src; write(), and
    seek() and tell() where seekable() says so, for dst). File objects are neither closed nor
    flushed. Host text compression writes the record length into the header last: a sink that
    cannot seek serves only while no line is longer than 256 bytes, else the coding raises
    narvo.Error("Record Length Cannot Be Updated In Target") after writing the rest.
    A destination given as a path is removed again when the coding fails.
    """
    return _code_file(src, dst, "compress", dict(mode=mode, ebcdic=ebcdic, ascii=ascii,
                                                 country=country, record_length=record_length))


def decompress_file(src: PathOrFile, dst: PathOrFile, *, mode: str = "text",
                    ebcdic: Optional[int] = None, ascii: Optional[int] = None,
                    country: Optional[str] = None,
                    record_length: Optional[int] = None) -> Outcome:
    """Decompresses src into dst in constant memory; paths and file objects as compress_file."""
    return _code_file(src, dst, "decompress", dict(mode=mode, ebcdic=ebcdic, ascii=ascii,
                                                   country=country, record_length=record_length))


def _is_path(value: object) -> bool:
    return isinstance(value, (str, bytes, os.PathLike))


def _code_file(src: PathOrFile, dst: PathOrFile, direction: str,
               options: Dict[str, Any]) -> Outcome:
    # Bad options fail before any file is opened, as the program's switches do.
    check_options(**options)
    # Paths are opened here unbuffered; when both are paths the coding runs on their
    # descriptors without calling back into Python.
    if _is_path(src):
        name = os.fsdecode(src)
        source = open(src, "rb", buffering=0)
    else:
        given = getattr(src, "name", None)
        name = given if isinstance(given, str) else "source"
        source = src
    try:
        if not _is_path(dst):
            outcome = code_files(source, dst, direction, source_name=name, **options)
        else:
            if _is_path(src) and os.path.exists(dst):
                held, existing = os.fstat(source.fileno()), os.stat(dst)
                if (held.st_dev, held.st_ino) == (existing.st_dev, existing.st_ino):
                    raise ValueError("source and destination are the same file")
            target = open(dst, "wb", buffering=0)
            try:
                with target:
                    if _is_path(src):
                        outcome = code_descriptors(source.fileno(), target.fileno(), direction,
                                                   source_name=name, **options)
                    else:
                        outcome = code_files(source, target, direction, source_name=name,
                                             **options)
            except BaseException:
                # A part-written file is no result; a pipe or device named as target stays.
                if os.path.isfile(dst):
                    os.unlink(dst)
                raise
    finally:
        if source is not src:
            source.close()
    return Outcome(**outcome)

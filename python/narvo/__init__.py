"""narvo: SPACK and PACK files for exchange with VM and MVS hosts.

This package owns the Python face of the narvo library: whole-buffer coding, streamed coding
between paths or binary file objects, incremental Compressor and Decompressor objects, file
objects (narvo.open), and the header examination. Every failure of a coding raises
narvo.Error with the message the narvo program shows for it.

    import narvo
    packed = narvo.compress(b"HELLO\\r\\n")        # host text, the default pair
    assert narvo.decompress(packed) == b"HELLO\\r\\n"
    with narvo.open("report.spk", "rt", country="ge") as lines:   # the text of narvo -u
        for line in lines:
            ...

Options of every coding call, as the program's switches (keyword arguments):
  mode           "text" (host text, the default), "binary" (-b) or "native" (-n); narvo.open
                 calls it coding_mode, as its mode is the file's
  ebcdic, ascii  the EBCDIC and ASCII code pages (-e, -a)
  country        the country code (-l)
  record_length  the record length (-f, 1 to 65535)
  unicode        True for UTF-8 text with LF line ends on the PC side of host text (-u), with
                 the EBCDIC page of ebcdic, else of the country, else 037; no ascii page; with
                 it ebcdic also takes 1047 and 1140 to 1149
  records        "rdw" for host binary records behind record descriptor words (-r, with
                 mode="binary"), "plain" (the default) for their bytes one after another
None means not chosen. The header of a compressed file holds its format (SPACK or PACK) and its
record format, not the mode nor the code pages: decompress with the options the file was
compressed with (the same -b, -u, -e, -l as for the program).

Untrusted input: a few kilobytes of compressed data can stand for gigabytes of output, so bound
the work of decompressing data from elsewhere by its output. decompress, convert and
decompress_file take max_length (in bytes; negative, the default, means no bound): once the
output would pass it the call raises narvo.Error("Output Exceeds N Bytes") and returns or keeps
nothing. Decompressor.decompress(data, max_length) returns at most max_length bytes per call,
and reading a narvo.open file decodes only about what each read asks for. The time a coding
takes grows with its input and its output, so a bound on both (the size of what is read,
max_length for what is made) bounds the work.
"""

from __future__ import annotations

from typing import (TYPE_CHECKING, Any, Dict, Literal, NamedTuple, Optional, TypedDict, Union,
                    overload)

from . import _files
from ._files import PathOrFile
from ._narvo import Error, __version__, code_buffer
from ._narvo import examine as _examine
from ._stream import Compressor, Decompressor, NarvoFile, open_file

if TYPE_CHECKING:
    import io

    from typing_extensions import Unpack

__all__ = [
    "Error",
    "Outcome",
    "Conversion",
    "CodingOptions",
    "compress",
    "decompress",
    "convert",
    "compress_file",
    "decompress_file",
    "examine",
    "Compressor",
    "Decompressor",
    "NarvoFile",
    "open",
    "__version__",
]

BytesLike = Union[bytes, bytearray, memoryview]
# Shown, raised and pickled as narvo.Error.
Error.__module__ = __name__

ModeName = Literal["text", "binary", "native"]
DirectionName = Literal["compress", "decompress"]
FormatName = Literal["spack", "pack"]
RecordFormatName = Literal["variable", "fixed"]
HeaderKindName = Literal["native", "old_native", "host", "invalid"]


class CodingOptions(TypedDict, total=False):
    """The options of every coding call (see the package's documentation)."""

    mode: ModeName
    ebcdic: Optional[int]
    ascii: Optional[int]
    country: Optional[str]
    record_length: Optional[int]
    unicode: bool
    records: Literal["plain", "rdw"]


class Outcome(NamedTuple):
    """What a streamed coding did."""

    direction: DirectionName
    format: FormatName
    mode: ModeName  # the mode coded in
    record_format: RecordFormatName  # native files: "variable"
    record_length: int  # the host record length (native files: 0)
    bytes_read: int
    bytes_written: int


class Conversion(NamedTuple):
    """The result of convert: the coded bytes and what the automatic choice did."""

    data: bytes
    direction: DirectionName
    format: FormatName
    mode: ModeName
    record_format: RecordFormatName
    record_length: int


def compress(data: BytesLike, **options: Unpack[CodingOptions]) -> bytes:
    """Compresses a bytes-like object into SPACK, whatever its first bytes look like."""
    coded, _ = code_buffer(data, "compress", options)
    return coded


def decompress(data: BytesLike, *, max_length: int = -1,
               **options: Unpack[CodingOptions]) -> bytes:
    """Decompresses SPACK or PACK; the header gives the format and the records.

    The header does not hold the mode nor the code pages: decompress with those the data was
    compressed with. max_length bounds the output (see the package's documentation on untrusted
    input): passing it raises narvo.Error("Output Exceeds N Bytes").
    """
    coded, _ = code_buffer(data, "decompress", options, max_length)
    return coded


def convert(data: BytesLike, *, max_length: int = -1,
            **options: Unpack[CodingOptions]) -> Conversion:
    """Decompresses data whose header the program takes as compressed, else compresses it.

    max_length bounds the output as for decompress.
    """
    coded, outcome = code_buffer(data, "convert", options, max_length)
    return Conversion(coded, outcome["direction"], outcome["format"], outcome["mode"],
                      outcome["record_format"], outcome["record_length"])


def examine(data: BytesLike) -> Dict[str, Any]:
    """The header in the first 12 bytes, field by field, as the program's -x shows it.

    Keys: bytes, kind ("native", "old_native", "host" or "invalid"), version_label,
    validation_flags (native headers; None for host headers, where those bytes are others),
    variable_block_flag, record_length, format_flags, mvs_form, ratio, block_size,
    long_record_length, valid, verdict and lines (the display's field lines).
    Fewer than 12 bytes raise narvo.Error("Unable to read file header").
    """
    return _examine(data)


def compress_file(src: PathOrFile, dst: PathOrFile, **options: Unpack[CodingOptions]) -> Outcome:
    """Compresses src into dst in constant memory.

    Each of src and dst is a path or a binary file object (read() for src; write(), and
    seek() and tell() where seekable() says so, for dst). File objects are neither closed nor
    flushed; after the call dst stands at the end of what was written. Host text compression
    writes the record length into the header last: a sink that cannot seek serves only while no
    line is longer than 256 bytes, else the coding raises
    narvo.Error("Record Length Cannot Be Updated In Target") after writing the rest.

    A destination given as a path is written as the program writes its targets: its directory
    is reached one name at a time and a temporary file is made there, synced and renamed over
    the destination at the end, so that a failed coding leaves an existing file as it was and
    names exchanged meanwhile never lead elsewhere. A symbolic link, at the end of the path or
    on the way, is followed, but another user's link in a sticky, world-writable directory such
    as /tmp is refused (narvo.Error("Target file ... is another user's symbolic link in a
    shared directory")); a link that leads nowhere is replaced itself. The result keeps the
    owner (a caller that may not give files away keeps its own), permission bits (not setuid
    and setgid), ACL and extended attributes of the file it replaces, never file capabilities
    nor security.ima, security.evm or trusted.* attributes; where one cannot be kept the call
    fails with narvo.Error("Owner Of Target File ... Cannot Be Kept"), "Permissions Of ..." or
    "Extended Attributes Of ...", the old file unchanged. A path that names a directory, a
    FIFO, a device or a socket is refused (write into a pipe through a file object), and so
    are a destination that is the source file itself and one with other hard links. A file
    without any write permission bit, or that cannot be opened for update, is read-only, also
    for root ("Target file ... is read-only"); a directory that is append-only or immutable
    is refused before anything is made in it ("Directory of target file ... is append-only or
    immutable"). The replaced file is locked (flock) until the new one is in place: one that
    another program holds is "in use by another program".
    """
    return Outcome(**_files.code_file(src, dst, "compress", options))


def decompress_file(src: PathOrFile, dst: PathOrFile, *, max_length: int = -1,
                    **options: Unpack[CodingOptions]) -> Outcome:
    """Decompresses src into dst in constant memory; paths and file objects as compress_file.

    max_length bounds the output as for decompress; a destination path is then kept as it was.
    """
    return Outcome(**_files.code_file(src, dst, "decompress", options, max_length))


OpenMode = Literal["r", "rb", "w", "wb", "x", "xb", "rt", "wt", "xt"]


@overload
def open(file: PathOrFile, mode: Literal["r", "rb", "w", "wb", "x", "xb"] = "rb", *,
         newline: None = None, coding_mode: ModeName = "text",
         ebcdic: Optional[int] = None, ascii: Optional[int] = None,
         country: Optional[str] = None, record_length: Optional[int] = None,
         unicode: bool = False) -> NarvoFile: ...
@overload
def open(file: PathOrFile, mode: Literal["rt", "wt", "xt"], *, newline: Optional[str] = None,
         coding_mode: Literal["text"] = "text", ebcdic: Optional[int] = None,
         ascii: None = None, country: Optional[str] = None,
         record_length: Optional[int] = None,
         unicode: Literal[True] = True) -> io.TextIOWrapper: ...


def open(file: PathOrFile, mode: OpenMode = "rb", *, newline: Optional[str] = None,
         coding_mode: ModeName = "text", **options: Any) -> Any:
    """Opens a compressed file as a file object of its uncompressed content, as gzip.open.

    file is a path or a binary file object. "rb" (or "r") decompresses lazily: each read
    decodes about what it asks for. "wb" (or "w") and "xb" (or "x": the path must not exist)
    compress what is written; a path is written through a temporary file that replaces it on
    close(), so that a failure (or an exception leaving the with block) keeps an existing
    file. Host text written to an unseekable file object can take no line longer than 256
    bytes unless record_length states the length: close() raises
    narvo.Error("Record Length Cannot Be Updated In Target") otherwise.

    "rt", "wt" and "xt" are the UTF-8 text of unicode=True (-u), as str lines: the encoding is
    fixed by the code page (UTF-8 on this side), newline is that of io.TextIOWrapper.
    coding_mode is the coding's mode ("text", "binary", "native"); the other options as for
    every coding call. A file holds one compressed stream: what follows its end code (the host
    block padding) is not read as a second one.
    """
    return open_file(file, mode, newline, coding_mode, options)

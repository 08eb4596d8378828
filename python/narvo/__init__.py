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

Untrusted input: a few kilobytes of compressed data can stand for gigabytes of output, so bound
the work of decompressing data from elsewhere by its output. decompress, convert and
decompress_file take max_length (in bytes; negative, the default, means no bound): once the
output would pass it the call raises narvo.Error("Output Exceeds N Bytes") and returns or keeps
nothing. The time a coding takes grows with its input and its output, so a bound on both (the
size of what is read, max_length for what is made) bounds the work.
"""

from __future__ import annotations

import errno
import os
import stat
from typing import IO, Any, Dict, NamedTuple, Optional, Tuple, Union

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
    max_length: int = -1,
) -> bytes:
    """Decompresses SPACK or PACK; the header gives the format and the records.

    The header does not hold the mode nor the code pages: decompress with those the data was
    compressed with. max_length bounds the output (see the package's documentation on untrusted
    input): passing it raises narvo.Error("Output Exceeds N Bytes").
    """
    coded, _ = code_buffer(data, "decompress", mode=mode, ebcdic=ebcdic, ascii=ascii,
                           country=country, record_length=record_length, max_length=max_length)
    return coded


def convert(
    data: BytesLike,
    *,
    mode: str = "text",
    ebcdic: Optional[int] = None,
    ascii: Optional[int] = None,
    country: Optional[str] = None,
    record_length: Optional[int] = None,
    max_length: int = -1,
) -> Conversion:
    """Decompresses data whose header the program takes as compressed, else compresses it.

    max_length bounds the output as for decompress.
    """
    coded, outcome = code_buffer(data, "convert", mode=mode, ebcdic=ebcdic, ascii=ascii,
                                 country=country, record_length=record_length,
                                 max_length=max_length)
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
    flushed; after the call dst stands at the end of what was written. Host text compression
    writes the record length into the header last: a sink that cannot seek serves only while no
    line is longer than 256 bytes, else the coding raises
    narvo.Error("Record Length Cannot Be Updated In Target") after writing the rest.

    A destination given as a path is written as the program writes its targets: into a
    temporary file beside it, synced and renamed over it at the end, so that a failed coding
    leaves an existing file as it was; the result keeps the permission bits and owner of the
    file it replaces (not setuid and setgid). A path that names a directory, a FIFO, a device
    or a socket is refused (write into a pipe through a file object), and so is a destination
    that is the source file itself.
    """
    return _code_file(src, dst, "compress", dict(mode=mode, ebcdic=ebcdic, ascii=ascii,
                                                 country=country, record_length=record_length))


def decompress_file(src: PathOrFile, dst: PathOrFile, *, mode: str = "text",
                    ebcdic: Optional[int] = None, ascii: Optional[int] = None,
                    country: Optional[str] = None, record_length: Optional[int] = None,
                    max_length: int = -1) -> Outcome:
    """Decompresses src into dst in constant memory; paths and file objects as compress_file.

    max_length bounds the output as for decompress; a destination path is then kept as it was.
    """
    return _code_file(src, dst, "decompress", dict(mode=mode, ebcdic=ebcdic, ascii=ascii,
                                                   country=country, record_length=record_length),
                      max_length)


def _is_path(value: object) -> bool:
    return isinstance(value, (str, bytes, os.PathLike))


def _identity(file: Any) -> Optional[Tuple[int, int]]:
    """Device and inode of a file object's regular file, None where it has none."""
    try:
        info = os.fstat(file.fileno())
    except (AttributeError, OSError, ValueError):
        return None
    return (info.st_dev, info.st_ino) if stat.S_ISREG(info.st_mode) else None


def _same_file_error(name: str) -> Error:
    return Error(f'Target file "{name}" is the source file')


class _Replacement:
    """A destination path written as the program writes its targets: a temporary file of the
    program's name form in the replaced file's directory, made with O_EXCL, which becomes the
    file by a rename once it is complete and synced, or is removed on any failure. A symbolic
    link is followed: the file it names is replaced."""

    def __init__(self, path: PathOrFile) -> None:
        self.name = os.fsdecode(path)
        self.path = os.path.realpath(self.name) if os.path.islink(self.name) else self.name
        try:
            self.old: Optional[os.stat_result] = os.stat(self.path)
        except FileNotFoundError:
            self.old = None
        if self.old is not None and not stat.S_ISREG(self.old.st_mode):
            raise Error(f'Target file "{self.name}" is not a regular file')
        self.directory = os.path.dirname(self.path) or "."
        self.fd = -1
        self.temporary = ""

    def identity(self) -> Optional[Tuple[int, int]]:
        return None if self.old is None else (self.old.st_dev, self.old.st_ino)

    def open(self) -> int:
        # A new file gets the permissions open() would give it; a replaced one its own, set
        # when the data is complete.
        permissions = 0o600 if self.old is not None else 0o666
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
        for _ in range(100):
            candidate = os.path.join(self.directory, "%08X.$$$" % int.from_bytes(os.urandom(4),
                                                                                  "big"))
            try:
                self.fd = os.open(candidate, flags, permissions)
            except FileExistsError:
                continue
            except OSError:
                raise Error(f'Error Opening Temporary File "{candidate}"') from None
            self.temporary = candidate
            return self.fd
        raise Error(f'Error Opening Temporary File "{candidate}"')

    def commit(self) -> None:
        if self.old is not None:
            self._keep_permissions(self.old)
        try:
            os.fsync(self.fd)
        except OSError:
            raise Error(f'Error Writing Target File "{self.name}"') from None
        os.close(self.fd)
        self.fd = -1
        try:
            os.rename(self.temporary, self.path)
        except OSError:
            raise Error(f'Error Writing Target File "{self.name}"') from None
        self.temporary = ""
        # The new name is durable only once the directory is.
        try:
            directory = os.open(self.directory, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            try:
                os.fsync(directory)
            finally:
                os.close(directory)
        except OSError as error:
            if error.errno not in (errno.EINVAL, errno.ENOTSUP):
                raise Error(f'Error Writing Target File "{self.name}"') from None

    def _keep_permissions(self, old: os.stat_result) -> None:
        try:
            held = os.fstat(self.fd)
            if (held.st_uid, held.st_gid) != (old.st_uid, old.st_gid):
                os.fchown(self.fd, old.st_uid, old.st_gid)
            os.fchmod(self.fd, stat.S_IMODE(old.st_mode) & ~(stat.S_ISUID | stat.S_ISGID))
        except OSError:
            raise Error(f'Permissions Of Target File "{self.name}" Cannot Be Kept') from None

    def abandon(self) -> None:
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        if self.temporary:
            try:
                os.unlink(self.temporary)
            except FileNotFoundError:
                pass
            self.temporary = ""


def _code_file(src: PathOrFile, dst: PathOrFile, direction: str,
               options: Dict[str, Any], max_length: int = -1) -> Outcome:
    # Bad options and destinations that cannot be written fail before any file is opened, as
    # the program's switches and target checks do; nothing blocks before them.
    check_options(**options)
    replacement = _Replacement(dst) if _is_path(dst) else None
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
        # Writing over the file being read would destroy it before it is read.
        held = _identity(source)
        if held is not None:
            if replacement is not None and replacement.identity() == held:
                raise _same_file_error(replacement.name)
            if replacement is None and _identity(dst) == held:
                raise _same_file_error(str(getattr(dst, "name", "destination")))
        if replacement is None:
            outcome = code_files(source, dst, direction, source_name=name,
                                 max_length=max_length, **options)
        else:
            try:
                target = replacement.open()
                if _is_path(src):
                    outcome = code_descriptors(source.fileno(), target, direction,
                                               source_name=name, max_length=max_length,
                                               **options)
                else:
                    with open(target, "wb", buffering=0, closefd=False) as sink:
                        outcome = code_files(source, sink, direction, source_name=name,
                                             max_length=max_length, **options)
                replacement.commit()
            except BaseException:
                replacement.abandon()
                raise
    finally:
        if source is not src:
            source.close()
    return Outcome(**outcome)

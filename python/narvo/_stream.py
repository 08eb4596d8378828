# The incremental objects over the library's resumable coder: Compressor and Decompressor
# with the members of the standard library's bz2 and lzma objects, and NarvoFile, the file
# object of narvo.open: a small raw reader over a Decompressor's coder inside
# io.BufferedReader for reading, a Compressor writing through to the file for writing.
from __future__ import annotations

import builtins
import io
import os
from typing import Any, Dict, Optional, Tuple

from ._files import Replacement, is_path
from ._narvo import Coder, Error, write_all

# The pieces read from a compressed file at a time, and the buffer of the reader over it.
READ_SIZE = 64 * 1024


def _tail(data: Any, consumed: int) -> bytes:
    """What a step left of data, as bytes."""
    with memoryview(data) as view:
        return view[consumed:].tobytes() if consumed < view.nbytes else b""


class Compressor:
    """Compresses data piece by piece into one SPACK file, as bz2.BZ2Compressor does.

    compress(data) returns what is ready (possibly nothing), flush() the rest; their outputs
    in order are the bytes of narvo.compress on all the data. Host text compression learns the
    record length (the longest line) only at the end: after flush(), header_patch is None, or
    (offset, bytes) to write over the output at offset (from its first byte), as compressing to
    a seekable file does; a sink that cannot seek cannot take such text (the program's message
    is "Record Length Cannot Be Updated In Target"); record_length states the length up front.
    Options as for narvo.compress.
    """

    def __init__(self, **options: Any) -> None:
        self._coder = Coder("compress", options)
        self._finished = False
        self.header_patch: Optional[Tuple[int, bytes]] = None

    def compress(self, data: Any) -> bytes:
        if self._finished:
            raise ValueError("Compressor has been flushed")
        out, _, _ = self._coder.step(data, False, -1)
        return out

    def flush(self) -> bytes:
        if self._finished:
            raise ValueError("Repeated call to flush()")
        self._finished = True
        out, _, _ = self._coder.step(b"", True, -1)
        self.header_patch = self._coder.header_patch()
        return out


class Decompressor:
    """Decompresses one SPACK or PACK file piece by piece, as bz2.BZ2Decompressor does.

    decompress(data, max_length=-1) returns at most max_length bytes (all that is ready when
    negative) and keeps input it could not use yet; needs_input tells whether it wants more
    data before it can return more; eof is True once the end code has been decoded, and
    unused_data holds what followed it (the host block padding, or anything else: a file
    holds one stream). Everything decoded before damage in the input is returned first, the
    next call raises narvo.Error with the program's message. An input that ends before its end
    code never reaches eof: narvo.open then raises the program's "Input File ... Incomplete".
    Options as for narvo.decompress (the header gives format and records, not the mode nor the
    code pages).
    """

    def __init__(self, **options: Any) -> None:
        self._coder = Coder("decompress", options)
        self._input = b""
        self.eof = False
        self.needs_input = True
        self.unused_data = b""

    def decompress(self, data: Any, max_length: int = -1) -> bytes:
        if self.eof:
            raise EOFError("End of stream already reached")
        if self._input:
            data = self._input + bytes(data)
        out, consumed, status = self._coder.step(data, False, max_length)
        rest = _tail(data, consumed)
        if status == "done":
            self.eof = True
            self.needs_input = False
            self.unused_data = rest
            self._input = b""
        else:
            self._input = rest
            self.needs_input = status == "needs_input"
        return out


class _DecompressReader(io.RawIOBase):
    """Decompressed bytes of a binary file object, read as far as each read needs."""

    def __init__(self, fileobj: Any, options: Dict[str, Any]) -> None:
        super().__init__()
        self._fp = fileobj
        self._coder = Coder("decompress", options)
        self._start = fileobj.tell() if self._seekable_source() else 0
        self._rewind_state()

    def _seekable_source(self) -> bool:
        seekable = getattr(self._fp, "seekable", None)
        return bool(seekable and seekable())

    def _rewind_state(self) -> None:
        self._pending = b""
        self._ended = False  # the compressed file has ended
        self._eof = False  # the end code has been decoded
        self._pos = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._seekable_source()

    def _read(self, limit: int) -> bytes:
        while not self._eof:
            if not self._pending and not self._ended:
                chunk = self._fp.read(READ_SIZE)
                if chunk is None:
                    raise Error("Error Reading Source File")
                self._pending = bytes(chunk)
                self._ended = not chunk
            out, consumed, status = self._coder.step(self._pending, self._ended, limit)
            self._pending = _tail(self._pending, consumed)
            self._eof = status == "done"
            if out:
                self._pos += len(out)
                return out
        return b""

    def read(self, size: int = -1) -> bytes:
        if size is None or size < 0:
            return self.readall()
        return self._read(size) if size else b""

    def readall(self) -> bytes:
        chunks = []
        while True:
            chunk = self._read(-1)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)

    def readinto(self, buffer: Any) -> int:
        with memoryview(buffer) as view, view.cast("B") as target:
            data = self._read(len(target))
            target[:len(data)] = data
        return len(data)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        # Forward by reading and dropping what is read; backward from the start again.
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            while self._read(-1):
                pass
            offset += self._pos
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if offset < self._pos:
            if not self.seekable():
                raise io.UnsupportedOperation("the compressed file cannot seek back")
            self._fp.seek(self._start)
            self._coder.reset()
            self._rewind_state()
        while self._pos < offset and self._read(min(offset - self._pos, READ_SIZE)):
            pass
        return self._pos

    def tell(self) -> int:
        return self._pos


class NarvoFile(io.BufferedIOBase):
    """A compressed file read or written as its uncompressed bytes; made by narvo.open."""

    def __init__(self, file: Any, mode: str = "rb", *, coding_mode: str = "text",
                 **options: Any) -> None:
        super().__init__()
        if mode not in ("r", "rb", "w", "wb", "x", "xb"):
            raise ValueError(f"Invalid mode: {mode!r}")
        self._reading = mode.startswith("r")
        options = dict(options, mode=coding_mode)
        self._replacement: Optional[Replacement] = None
        self._owned: Any = None
        if is_path(file):
            self.name = os.fsdecode(file)
            if self._reading:
                self._owned = builtins.open(file, "rb")
            else:
                Coder("compress", options)  # bad options fail before the file is touched
                replacement = Replacement(file, exclusive=mode.startswith("x"))
                try:
                    self._owned = builtins.open(replacement.open(), "wb", closefd=False)
                except BaseException:
                    replacement.abandon()
                    raise
                self._replacement = replacement
            self._fileobj = self._owned
        elif hasattr(file, "read" if self._reading else "write"):
            given = getattr(file, "name", None)
            self.name = given if isinstance(given, str) else "source"
            self._fileobj = file
        else:
            raise TypeError("file must be a path or a binary file object")
        try:
            if self._reading:
                self._raw = _DecompressReader(self._fileobj,
                                              dict(options, source_name=self.name))
                self._buffer = io.BufferedReader(self._raw, buffer_size=READ_SIZE)
            else:
                self._compressor = Compressor(**options)
                seekable = getattr(self._fileobj, "seekable", None)
                self._start = self._fileobj.tell() if seekable and seekable() else None
                self._written = 0
        except BaseException:
            self._abandon()
            raise

    # ---- reading

    def readable(self) -> bool:
        self._check_open()
        return self._reading

    def read(self, size: Optional[int] = -1) -> bytes:
        self._check_mode(reading=True)
        return self._buffer.read(size)

    def read1(self, size: int = -1) -> bytes:
        self._check_mode(reading=True)
        return self._buffer.read1(size)

    def readinto(self, buffer: Any) -> int:
        self._check_mode(reading=True)
        return self._buffer.readinto(buffer)

    def readline(self, size: Optional[int] = -1) -> bytes:
        self._check_mode(reading=True)
        return self._buffer.readline(size)

    def peek(self, size: int = 0) -> bytes:
        self._check_mode(reading=True)
        return self._buffer.peek(size)

    def seekable(self) -> bool:
        self._check_open()
        return self._reading and self._raw.seekable()

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        self._check_mode(reading=True)
        return self._buffer.seek(offset, whence)

    # ---- writing

    def writable(self) -> bool:
        self._check_open()
        return not self._reading

    def write(self, data: Any) -> int:
        self._check_mode(reading=False)
        with memoryview(data) as view:
            out = self._compressor.compress(view)
            size = view.nbytes
        if out:
            write_all(self._fileobj, out)
        self._written += size
        return size

    def tell(self) -> int:
        self._check_open()
        return self._buffer.tell() if self._reading else self._written

    # ---- the end

    def close(self) -> None:
        if self.closed:
            return
        try:
            if not self._reading:
                self._finish()
            if self._replacement is not None:
                self._owned.close()
                self._owned = None
                self._replacement.commit()
        except BaseException:
            self._abandon()
            raise
        finally:
            if self._owned is not None:
                self._owned.close()
            super().close()

    def _finish(self) -> None:
        """Writes the rest of the compressed file and, where it changed, the header."""
        rest = self._compressor.flush()
        if rest:
            write_all(self._fileobj, rest)
        patch = self._compressor.header_patch
        if patch is not None:
            if self._start is None:
                raise Error("Record Length Cannot Be Updated In Target")
            offset, replacement = patch
            end = self._fileobj.tell()
            self._fileobj.seek(self._start + offset)
            write_all(self._fileobj, replacement)
            self._fileobj.seek(end)
        if self._replacement is not None:
            self._fileobj.flush()

    def _abandon(self) -> None:
        """Closes without a result: a destination path stays as it was."""
        if self._owned is not None:
            try:
                self._owned.close()
            except OSError:
                pass
            self._owned = None
        if self._replacement is not None:
            self._replacement.abandon()
            self._replacement = None

    def __exit__(self, kind: Any, value: Any, traceback: Any) -> None:
        # A failure inside the with block leaves the result incomplete: it replaces nothing.
        if kind is not None and not self.closed and not self._reading:
            self._abandon()
            super().close()
            return None
        self.close()
        return None

    def _check_open(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file.")

    def _check_mode(self, reading: bool) -> None:
        self._check_open()
        if reading != self._reading:
            raise io.UnsupportedOperation("not " + ("readable" if reading else "writable"))


class _TextFile(io.TextIOWrapper):
    """narvo.open's text modes; a failure inside the with block replaces nothing."""

    def __exit__(self, kind: Any, value: Any, traceback: Any) -> None:
        if kind is not None and isinstance(self.buffer, NarvoFile) and self.buffer.writable():
            self.buffer.__exit__(kind, value, traceback)
            return None
        return super().__exit__(kind, value, traceback)


def open_file(file: Any, mode: str, newline: Optional[str], coding_mode: str,
              options: Dict[str, Any]) -> Any:
    text = "t" in mode
    binary_mode = mode.replace("t", "") if text else mode
    if text and "b" in mode or binary_mode not in ("r", "rb", "w", "wb", "x", "xb"):
        raise ValueError(f"Invalid mode: {mode!r}")
    if not text:
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")
        return NarvoFile(file, binary_mode, coding_mode=coding_mode, **options)
    if options.get("unicode", True) is not True:
        raise ValueError("the text modes are the UTF-8 text of unicode=True")
    if coding_mode != "text":
        raise ValueError("the text modes need coding_mode=\"text\"")
    options = dict(options, unicode=True)
    binary = NarvoFile(file, binary_mode + "b" if len(binary_mode) == 1 else binary_mode,
                       coding_mode=coding_mode, **options)
    return _TextFile(binary, encoding="utf-8", newline=newline)

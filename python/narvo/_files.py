# Paths and file objects of the streamed calls: a destination path is written as the program
# writes its targets (a temporary file beside it, synced and renamed at the end, removed on
# any failure), a destination that is the source or no regular file is refused before
# anything is opened, and a source path is read on its descriptor.
from __future__ import annotations

import errno
import os
import stat
from typing import IO, Any, Dict, Optional, Tuple, Union

from ._narvo import Error, check_options, code_descriptors, code_files

PathOrFile = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", IO[bytes]]


def is_path(value: object) -> bool:
    return isinstance(value, (str, bytes, os.PathLike))


def identity(file: Any) -> Optional[Tuple[int, int]]:
    """Device and inode of a file object's regular file, None where it has none."""
    try:
        info = os.fstat(file.fileno())
    except (AttributeError, OSError, ValueError):
        return None
    return (info.st_dev, info.st_ino) if stat.S_ISREG(info.st_mode) else None


def same_file_error(name: str) -> Error:
    return Error(f'Target file "{name}" is the source file')


class Replacement:
    """A destination path written as the program writes its targets: a temporary file of the
    program's name form in the replaced file's directory, made with O_EXCL, which becomes the
    file by a rename once it is complete and synced, or is removed on any failure. A symbolic
    link is followed: the file it names is replaced. exclusive: the path must not exist, at
    the start nor when the file is put in place."""

    def __init__(self, path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
                 exclusive: bool = False) -> None:
        self.name = os.fsdecode(path)
        self.exclusive = exclusive
        self.path = os.path.realpath(self.name) if os.path.islink(self.name) else self.name
        try:
            self.old: Optional[os.stat_result] = os.stat(self.path)
        except FileNotFoundError:
            self.old = None
        if self.old is not None and exclusive:
            raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), self.name)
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
        candidate = ""
        for _ in range(100):
            value = int.from_bytes(os.urandom(4), "big")
            candidate = os.path.join(self.directory, "%08X.$$$" % value)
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
        """Puts the complete temporary file in place of the destination."""
        if self.old is not None:
            self._keep_permissions(self.old)
        try:
            os.fsync(self.fd)
        except OSError:
            raise Error(f'Error Writing Target File "{self.name}"') from None
        os.close(self.fd)
        self.fd = -1
        try:
            if self.exclusive:
                os.link(self.temporary, self.path)  # fails if the name was taken meanwhile
                os.unlink(self.temporary)
            else:
                os.rename(self.temporary, self.path)
        except FileExistsError:
            raise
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
        """Removes the temporary file; the destination stays as it was."""
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        if self.temporary:
            try:
                os.unlink(self.temporary)
            except FileNotFoundError:
                pass
            self.temporary = ""


def code_file(src: PathOrFile, dst: PathOrFile, direction: str, options: Dict[str, Any],
              max_length: int = -1) -> Dict[str, Any]:
    """Codes src into dst; returns the outcome dict."""
    # Bad options and destinations that cannot be written fail before any file is opened, as
    # the program's switches and target checks do; nothing blocks before them.
    check_options(options)
    replacement = Replacement(dst) if is_path(dst) else None
    # Paths are opened here unbuffered; when both are paths the coding runs on their
    # descriptors without calling back into Python.
    if is_path(src):
        name = os.fsdecode(src)  # type: ignore[arg-type]
        source: Any = open(src, "rb", buffering=0)  # type: ignore[arg-type]
    else:
        given = getattr(src, "name", None)
        name = given if isinstance(given, str) else "source"
        source = src
    options = dict(options, source_name=name)
    try:
        # Writing over the file being read would destroy it before it is read.
        held = identity(source)
        if held is not None:
            if replacement is not None and replacement.identity() == held:
                raise same_file_error(replacement.name)
            if replacement is None and identity(dst) == held:
                raise same_file_error(str(getattr(dst, "name", "destination")))
        if replacement is None:
            return code_files(source, dst, direction, options, max_length)
        try:
            target = replacement.open()
            if is_path(src):
                outcome = code_descriptors(source.fileno(), target, direction, options,
                                           max_length)
            else:
                with open(target, "wb", buffering=0, closefd=False) as sink:
                    outcome = code_files(source, sink, direction, options, max_length)
            replacement.commit()
        except BaseException:
            replacement.abandon()
            raise
        return outcome
    finally:
        if source is not src:
            source.close()

# Paths and file objects of the streamed calls: a destination path is written as the program
# writes its targets (its directory reached on descriptors under the rule for links in shared
# directories, the replaced file opened for update and locked, a directory that would keep
# the temporary file refused, a temporary file made, synced and renamed there at the end,
# removed on any failure, the replaced file's owner, permissions and attributes kept), a
# destination that is the source, read-only or no regular file is refused before anything is
# opened, and a source path is read on its descriptor. Linux and POSIX systems with the dir_fd
# calls of os only.
from __future__ import annotations

import errno
import fcntl
import os
import stat
import struct
import sys
from typing import IO, Any, Dict, List, Optional, Tuple, Union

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


# Links followed on the way to a destination, as many as the kernel follows in one lookup.
MAX_LINKS = 40
# Directories are walked on descriptors that only look things up (O_PATH, Linux's); where the
# system has none, read-only ones serve, as in the program.
_LOOKUP = getattr(os, "O_PATH", os.O_RDONLY)
_SUBDIRECTORY = _LOOKUP | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
_REPLACED = os.O_NONBLOCK | os.O_NOFOLLOW | os.O_NOCTTY | os.O_CLOEXEC
_ACL = "system.posix_acl_access"
# The directory flags of Linux: FS_IOC_GETFLAGS, _IOR('f', 1, long), in the machine's layout of
# ioctl numbers (the read direction at bit 30, or at bit 29 on Alpha, MIPS, PowerPC and SPARC),
# and the flags of a directory that lets no name go.
_GET_FLAGS = 2 << (29 if os.uname().machine.startswith(("alpha", "mips", "ppc", "powerpc",
                                                        "sparc")) else 30) \
    | struct.calcsize("l") << 16 | ord("f") << 8 | 1
_APPEND_ONLY, _IMMUTABLE = 0x20, 0x10


def _refuses_removals(directory: int) -> bool:
    """Whether a directory, open for reading, is append-only or immutable. One whose flags
    cannot be read (a file system without them) is taken for neither."""
    if not sys.platform.startswith("linux"):
        return False
    try:
        flags, = struct.unpack("i", fcntl.ioctl(directory, _GET_FLAGS, bytes(4)))
    except OSError:
        return False
    return bool(flags & (_APPEND_ONLY | _IMMUTABLE))


def _close(fd: int) -> None:
    if fd >= 0:
        os.close(fd)


def _prefix(path: bytes) -> bytes:
    return path[:path.rfind(b"/") + 1]


def _last(path: bytes) -> bytes:
    return path[path.rfind(b"/") + 1:]


def _push(pending: List[bytes], path: bytes) -> None:
    """Adds the components of a path to the stack of those still to go (the next one last)."""
    pending.extend(reversed([part for part in path.split(b"/") if part]))


def _temporary_name() -> bytes:
    return b"%08X.$$$" % int.from_bytes(os.urandom(4), "big")


def _read_link(directory: int, name: bytes) -> Tuple[int, bytes]:
    """The owner and the text of the link at name; OSError (EINVAL: no link) otherwise."""
    if hasattr(os, "O_PATH"):
        # The link itself held open: its owner and its text are those of one object.
        fd = os.open(name, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=directory)
        try:
            info = os.fstat(fd)
            if not stat.S_ISLNK(info.st_mode):
                raise OSError(errno.EINVAL, os.strerror(errno.EINVAL))
            return info.st_uid, os.readlink(b"", dir_fd=fd)
        finally:
            os.close(fd)
    info = os.stat(name, dir_fd=directory, follow_symlinks=False)
    if not stat.S_ISLNK(info.st_mode):
        raise OSError(errno.EINVAL, os.strerror(errno.EINVAL))
    return info.st_uid, os.readlink(name, dir_fd=directory)


def _carries_privilege(name: str) -> bool:
    """Attributes never carried over to new content: capabilities and the kernel's integrity
    and trust attributes grant or vouch for the old content, not for what replaces it (as
    setuid and setgid bits are dropped)."""
    return name in ("security.capability", "security.ima", "security.evm") or \
        name.startswith("trusted.")


def _without_owning_group_rights(acl: bytes) -> bytes:
    """An access ACL in its attribute form (a 4-byte version, then 8-byte entries of tag,
    permissions and id, little-endian) with no rights for the owning group: for a new file
    whose group is not the old one, which would otherwise get the old group's rights."""
    entries = bytearray(acl)
    for at in range(4, len(entries) - 7, 8):
        if entries[at] | entries[at + 1] << 8 == 0x04:  # ACL_GROUP_OBJ
            entries[at + 2:at + 4] = b"\0\0"
    return bytes(entries)


class _Directory:
    """A directory descriptor owned while a destination is resolved."""

    def __init__(self, fd: int) -> None:
        self.fd = fd

    def reset(self, fd: int) -> None:
        _close(self.fd)
        self.fd = fd

    def release(self) -> int:
        fd, self.fd = self.fd, -1
        return fd


class Replacement:
    """A destination path written as the program writes its targets. Its directory is reached
    one name at a time on descriptors from / or the current directory, and every symbolic link
    met there or at the end of the name is read and followed under the shared-directory rule;
    the file it names is replaced (a link that leads nowhere is replaced itself). A temporary
    file of the program's name form is made with O_EXCL in that directory, gets the replaced
    file's owner, permission bits, ACL and extended attributes, and becomes the file by a
    rename in the same directory once it is complete and synced, or is removed on any failure.
    exclusive: the name must not exist, at the start nor when the file is put in place."""

    def __init__(self, path: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"],
                 exclusive: bool = False) -> None:
        self.name = os.fsdecode(path)
        self.exclusive = exclusive
        self.old: Optional[os.stat_result] = None
        self.directory = -1  # where the temporary file is made and renamed; -1: not reached
        self.prefix = b""  # the directory as the name gives it, for messages
        self.leaf = b""
        self.replaced = -1  # the replaced file, open for update: its lock and its metadata
        self.sync_directory = -1  # the directory open for reading; -1: it may not be read
        self.fd = -1
        self.temporary = b""
        self._links_left = MAX_LINKS
        try:
            self._resolve(os.fsencode(path))
        except BaseException:
            self.abandon()
            raise

    # ---- finding the destination

    def _failed(self) -> Error:
        # An entry that cannot be examined: taken for a missing one, a link would be replaced
        # by the result and a file given a new file's permissions.
        return Error(f'Error Writing Target File "{self.name}"')

    def _check_link_rule(self, directory: int, owner: int) -> None:
        """The kernel's rule for protected symbolic links, for every link on the way: a link
        in a sticky, world-writable directory (such as /tmp) is followed only when it belongs
        to the caller or to the directory's owner. Otherwise another user could make the
        result replace any file the caller may write."""
        try:
            info = os.fstat(directory)
        except OSError:
            info = None
        shared = info is not None and info.st_mode & stat.S_ISVTX and info.st_mode & stat.S_IWOTH
        if info is None or shared and owner not in (os.geteuid(), info.st_uid):
            raise Error(f'Target file "{self.name}" is another user\'s symbolic link in a '
                        'shared directory')

    def _walk(self, directory: _Directory, path: bytes) -> int:
        """Moves the directory along a path of directories, one component at a time and never
        through a link by name: each link met is read, put under the rule and its text walked
        in its place. 0, or the errno where a component is missing or no directory, or the
        links go round."""
        pending: List[bytes] = []
        _push(pending, path)
        try:
            if path.startswith(b"/"):
                directory.reset(os.open(b"/", _SUBDIRECTORY))
            while pending:
                name = pending.pop()
                if name == b".":
                    continue
                try:
                    directory.reset(os.open(name, _SUBDIRECTORY, dir_fd=directory.fd))
                    continue
                except OSError as error:
                    if error.errno not in (errno.ENOTDIR, errno.ELOOP):
                        return error.errno or errno.ENOENT
                try:
                    owner, text = _read_link(directory.fd, name)
                except OSError as error:
                    if error.errno != errno.EINVAL:
                        return error.errno or errno.ENOENT
                    self._links_left -= 1
                    if self._links_left < 0:
                        return errno.ELOOP
                    pending.append(name)  # a directory again by now: looked at once more
                    continue
                self._check_link_rule(directory.fd, owner)
                self._links_left -= 1
                if self._links_left < 0 or not text:
                    return errno.ELOOP if text else errno.ENOENT
                _push(pending, text)
                if text.startswith(b"/"):
                    directory.reset(os.open(b"/", _SUBDIRECTORY))
        except OSError as error:  # the root directory cannot be opened
            return error.errno or errno.ENOENT
        return 0

    def _follow_last_links(self, directory: _Directory, name: bytes,
                           prefix: bytes) -> Optional[Tuple[bytes, bytes]]:
        """Follows links at the end of the name (each under the rule) to the name the result
        replaces, as (its directory's prefix, its name). None when they lead nowhere (a
        dangling link, a loop): then the link itself is replaced, as a file of that name
        would be."""
        while True:
            try:
                info = os.stat(name, dir_fd=directory.fd, follow_symlinks=False)
            except FileNotFoundError:
                return None
            except OSError:
                raise self._failed() from None
            if not stat.S_ISLNK(info.st_mode):
                return prefix, name
            try:
                owner, text = _read_link(directory.fd, name)
            except OSError as error:
                if error.errno not in (errno.EINVAL, errno.ENOENT):
                    raise self._failed() from None
                self._links_left -= 1
                if error.errno != errno.EINVAL or self._links_left < 0:
                    return None
                continue  # no link any more: looked at once more
            self._check_link_rule(directory.fd, owner)
            self._links_left -= 1
            if self._links_left < 0 or not text:
                return None
            failure = self._walk(directory, _prefix(text))
            if failure:
                # Only a link that leads nowhere is replaced itself; one that cannot be
                # followed for another reason fails the call.
                if failure not in (errno.ENOENT, errno.ENOTDIR, errno.ELOOP):
                    raise self._failed()
                return None
            prefix = _prefix(text) if text.startswith(b"/") else prefix + _prefix(text)
            name = _last(text) or b"."

    def _open_replaced(self, directory: int, name: bytes, link_replaced: bool) -> bool:
        """Opens the existing file the result replaces, for its metadata. A link found there
        is replaced itself when link_replaced is set (a link that leads nowhere); otherwise
        the result is False: the name has become a link since it was seen."""
        try:
            info = os.stat(name, dir_fd=directory, follow_symlinks=False)
        except FileNotFoundError:
            return True  # a new file
        except OSError:
            raise self._failed() from None
        if stat.S_ISLNK(info.st_mode) and not link_replaced:
            return False
        if self.exclusive:
            raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), self.name)
        if stat.S_ISLNK(info.st_mode):
            return True
        if not stat.S_ISREG(info.st_mode):
            raise Error(f'Target file "{self.name}" is not a regular file')
        # Opened for update, which is also the test that it may be written, and for its lock;
        # without waiting, so that a pipe put in its place cannot hold the call. A file
        # without any write permission bit is read-only also for root, who could open it.
        read_only = Error(f'Target file "{self.name}" is read-only')
        if not info.st_mode & 0o222:
            raise read_only
        try:
            self.replaced = os.open(name, os.O_RDWR | _REPLACED, dir_fd=directory)
        except OSError as error:
            if error.errno == errno.ELOOP:
                return link_replaced
            if error.errno == errno.ENOENT:
                return True
            raise read_only from None
        try:
            info = os.fstat(self.replaced)
        except OSError:
            raise self._failed() from None
        if not stat.S_ISREG(info.st_mode):
            raise Error(f'Target file "{self.name}" is not a regular file')
        self.old = info
        return True

    def _resolve(self, path: bytes) -> None:
        self.prefix = _prefix(path)
        try:
            start = os.open(b".", _SUBDIRECTORY)
        except OSError:
            return
        directory = _Directory(start)
        try:
            # A directory that cannot be reached is found out where the temporary file would
            # be made.
            if self._walk(directory, self.prefix):
                return
            name = _last(path) or b"."
            while True:
                try:
                    at = _Directory(os.open(b".", _SUBDIRECTORY, dir_fd=directory.fd))
                except OSError:
                    # Without it a link at the name could not be followed and would be
                    # replaced itself.
                    raise self._failed() from None
                try:
                    found = self._follow_last_links(at, name, self.prefix)
                    if found is not None and self._open_replaced(at.fd, found[1], False):
                        self.prefix, self.leaf = found
                        self.directory = at.release()
                        return
                finally:
                    _close(at.fd)
                # The name became a link since it was seen: decided once more, as often as
                # links may be followed; a link that leads nowhere is replaced itself.
                self._links_left -= 1
                if found is not None and self._links_left >= 0:
                    continue
                self._open_replaced(directory.fd, name, True)
                self.leaf = name
                self.directory = directory.release()
                return
        finally:
            _close(directory.fd)

    def identity(self) -> Optional[Tuple[int, int]]:
        return None if self.old is None else (self.old.st_dev, self.old.st_ino)

    # ---- writing it

    def open(self) -> int:
        # Replacing one name of a file with several would split it from the others silently.
        if self.old is not None and self.old.st_nlink > 1:
            raise Error(f'File "{self.name}" has other links')
        # A new file gets the permissions open() would give it; a replaced one its own, set
        # when the data is complete.
        permissions = 0o600 if self.old is not None else 0o666
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
        candidate = _temporary_name()
        if self.directory >= 0:
            self._check_directory()
            self._lock_replaced()
            for _ in range(100):
                try:
                    self.fd = os.open(candidate, flags, permissions, dir_fd=self.directory)
                except FileExistsError:
                    candidate = _temporary_name()
                    continue
                except OSError:
                    break
                self.temporary = candidate
                return self.fd
        raise Error('Error Opening Temporary File "%s"' % os.fsdecode(self.prefix + candidate))

    def _check_directory(self) -> None:
        """Opens the directory for reading, for its sync after the rename and its flags (which
        a descriptor that only looks things up cannot give), and refuses one that would take
        the temporary file and never let it go again. One the caller may search but not read
        has neither: its flags are not looked at and it is not synced."""
        try:
            self.sync_directory = os.open(b".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC,
                                          dir_fd=self.directory)
        except OSError:
            return
        if _refuses_removals(self.sync_directory):
            raise Error(f'Directory of target file "{self.name}" is append-only or immutable')

    def _lock_replaced(self) -> None:
        """Locks the replaced file until it is replaced, so that no other run converts it
        meanwhile. A file system without locks lets the call go on unlocked."""
        if self.replaced < 0:
            return
        while True:
            try:
                fcntl.flock(self.replaced, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except InterruptedError:
                continue
            except OSError as error:
                if error.errno == errno.EWOULDBLOCK:
                    raise Error(f'Target file "{self.name}" is in use by another program') \
                        from None
                if error.errno in (errno.ENOLCK, errno.EOPNOTSUPP, errno.ENOTSUP):
                    return
                raise Error(f'Target file "{self.name}" cannot be locked') from None

    def commit(self) -> None:
        """Puts the complete temporary file in place of the destination."""
        if self.old is not None:
            self._keep_metadata()
        try:
            os.fsync(self.fd)
        except OSError:
            raise Error(f'Error Writing Target File "{self.name}"') from None
        os.close(self.fd)
        self.fd = -1
        try:
            if self.exclusive:
                # Fails if the name was taken meanwhile.
                os.link(self.temporary, self.leaf, src_dir_fd=self.directory,
                        dst_dir_fd=self.directory, follow_symlinks=False)
                os.unlink(self.temporary, dir_fd=self.directory)
            else:
                os.rename(self.temporary, self.leaf, src_dir_fd=self.directory,
                          dst_dir_fd=self.directory)
        except FileExistsError:
            raise FileExistsError(errno.EEXIST, os.strerror(errno.EEXIST), self.name) from None
        except OSError:
            raise Error(f'Error Writing Target File "{self.name}"') from None
        self.temporary = b""
        # The new name is durable only once the directory is; where the directory may not be
        # read, it cannot be synced and the file's own sync is all there is.
        if self.sync_directory >= 0:
            try:
                os.fsync(self.sync_directory)
            except OSError as error:
                if error.errno not in (errno.EINVAL, errno.ENOTSUP):
                    raise Error(f'Error Writing Target File "{self.name}"') from None
        self.abandon()  # nothing left to remove: only the descriptors (and the lock) go

    def _keep_metadata(self) -> None:
        """Gives the finished temporary file the owner, permission bits (never setuid or
        setgid), ACL and extended attributes of the file it replaces, or fails the call."""
        try:
            old = os.fstat(self.replaced)
        except OSError:
            raise Error(f'Permissions Of Target File "{self.name}" Cannot Be Kept') from None
        mode = stat.S_IMODE(old.st_mode) & 0o777
        group_kept = True
        try:
            os.fchown(self.fd, old.st_uid, old.st_gid)
        except OSError as error:
            # Only a caller without the right to give files away keeps the new file as its
            # own, with the old group where it may; where it may not, that group's rights go
            # to no other group. Any other failure loses the owner: the call fails.
            if error.errno != errno.EPERM or os.geteuid() == 0:
                raise Error(f'Owner Of Target File "{self.name}" Cannot Be Kept') from None
            try:
                os.fchown(self.fd, -1, old.st_gid)
            except OSError:
                mode &= 0o707
                group_kept = False
        try:
            os.fchmod(self.fd, mode)
        except OSError:
            raise Error(f'Permissions Of Target File "{self.name}" Cannot Be Kept') from None
        self._copy_attributes(group_kept)

    def _copy_attributes(self, group_kept: bool) -> None:
        """Copies every extended attribute of the replaced file but those carrying privilege,
        its access ACL among them. One that cannot be read or set fails the call; where
        setting is refused but the new file already has the same value (a label given by the
        directory), the attribute is kept. A file system without attributes has none to
        keep."""
        source = self.replaced
        try:
            names = os.listxattr(source)
        except OSError as error:
            if error.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP):
                raise Error(f'Extended Attributes Of Target File "{self.name}" Cannot Be Kept') \
                    from None
            names = []
        for name in names:
            if _carries_privilege(name):
                continue
            what = "Permissions" if name == _ACL else "Extended Attributes"
            failure = Error(f'{what} Of Target File "{self.name}" Cannot Be Kept')
            try:
                value = os.getxattr(source, name)
            except OSError as error:
                if error.errno == errno.ENODATA:
                    continue  # removed meanwhile
                raise failure from None
            if name == _ACL and not group_kept:
                value = _without_owning_group_rights(value)
            try:
                os.setxattr(self.fd, name, value)
                continue
            except OSError:
                pass
            try:
                present = os.getxattr(self.fd, name)
            except OSError:
                raise failure from None
            if present != value:
                raise failure

    def abandon(self) -> None:
        """Removes the temporary file, if any, and closes the descriptors; the destination
        stays as it was."""
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        if self.temporary:
            try:
                os.unlink(self.temporary, dir_fd=self.directory)
            except FileNotFoundError:
                pass
            self.temporary = b""
        for fd in (self.replaced, self.sync_directory, self.directory):
            _close(fd)
        self.replaced = self.sync_directory = self.directory = -1


def code_file(src: PathOrFile, dst: PathOrFile, direction: str, options: Dict[str, Any],
              max_length: int = -1) -> Dict[str, Any]:
    """Codes src into dst; returns the outcome dict."""
    # Bad options and destinations that cannot be written fail before any file is opened, as
    # the program's switches and target checks do; nothing blocks before them.
    check_options(options)
    replacement = Replacement(dst) if is_path(dst) else None
    source: Any = None
    try:
        # Paths are opened here unbuffered; when both are paths the coding runs on their
        # descriptors without calling back into Python.
        if is_path(src):
            name = os.fsdecode(src)  # type: ignore[arg-type]
            source = open(src, "rb", buffering=0)  # type: ignore[arg-type]
        else:
            given = getattr(src, "name", None)
            name = given if isinstance(given, str) else "source"
            source = src
        options = dict(options, source_name=name)
        # Writing over the file being read would destroy it before it is read.
        held = identity(source)
        if held is not None:
            if replacement is not None and replacement.identity() == held:
                raise same_file_error(replacement.name)
            if replacement is None and identity(dst) == held:
                raise same_file_error(str(getattr(dst, "name", "destination")))
        if replacement is None:
            return code_files(source, dst, direction, options, max_length)
        target = replacement.open()
        if is_path(src):
            outcome = code_descriptors(source.fileno(), target, direction, options, max_length)
        else:
            with open(target, "wb", buffering=0, closefd=False) as sink:
                outcome = code_files(source, sink, direction, options, max_length)
        replacement.commit()
        return outcome
    finally:
        # After a commit only the descriptors are left to close; after a failure the
        # temporary file goes as well.
        if replacement is not None:
            replacement.abandon()
        if source is not None and source is not src:
            source.close()

# Types of the compiled module narvo._narvo, the binding under the narvo package.
from typing import IO, Any, Dict, Optional, Tuple, Union

_BytesLike = Union[bytes, bytearray, memoryview]

__version__: str

class Error(Exception):
    """A failed coding; str() is the message the narvo program shows for it."""

def code_buffer(
    data: _BytesLike,
    direction: str,
    *,
    mode: str = "text",
    ebcdic: Optional[int] = None,
    ascii: Optional[int] = None,
    country: Optional[str] = None,
    record_length: Optional[int] = None,
    source_name: str = "source",
    max_length: int = -1,
) -> Tuple[bytes, Dict[str, Any]]: ...
def code_files(
    source: IO[bytes],
    target: IO[bytes],
    direction: str,
    *,
    mode: str = "text",
    ebcdic: Optional[int] = None,
    ascii: Optional[int] = None,
    country: Optional[str] = None,
    record_length: Optional[int] = None,
    source_name: str = "source",
    max_length: int = -1,
) -> Dict[str, Any]: ...
def code_descriptors(
    source: int,
    target: int,
    direction: str,
    *,
    mode: str = "text",
    ebcdic: Optional[int] = None,
    ascii: Optional[int] = None,
    country: Optional[str] = None,
    record_length: Optional[int] = None,
    source_name: str = "source",
    max_length: int = -1,
) -> Dict[str, Any]: ...
def check_options(
    *,
    mode: str = "text",
    ebcdic: Optional[int] = None,
    ascii: Optional[int] = None,
    country: Optional[str] = None,
    record_length: Optional[int] = None,
) -> None: ...
def examine(data: _BytesLike) -> Dict[str, Any]: ...

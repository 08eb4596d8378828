# What the installed package ships: the type stubs and py.typed beside the module, and stubs
# that declare exactly the compiled module's functions with its parameter names.
import ast
import pickle
import re
from pathlib import Path

import narvo
from narvo import _narvo

PACKAGE = Path(narvo.__file__).parent


def stub_functions():
    tree = ast.parse((PACKAGE / "_narvo.pyi").read_text())
    functions = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            args = node.args
            functions[node.name] = [a.arg for a in args.args + args.kwonlyargs]
    return functions


def test_stubs_and_marker_are_installed():
    assert (PACKAGE / "py.typed").is_file()
    assert (PACKAGE / "_narvo.pyi").is_file()


def test_stubs_declare_the_modules_functions_and_parameters():
    compiled = {name for name in dir(_narvo)
                if not name.startswith("_") and callable(getattr(_narvo, name))
                and name != "Error"}
    stubs = stub_functions()
    assert set(stubs) == compiled
    for name, parameters in stubs.items():
        # pybind11 writes the signature on the first line of the docstring.
        signature = getattr(_narvo, name).__doc__.splitlines()[0]
        assert re.findall(r"(\w+): ", signature) == parameters, name


def test_public_names():
    for name in narvo.__all__:
        assert hasattr(narvo, name), name
    assert narvo.__version__ == _narvo.__version__
    assert re.fullmatch(r"\d+\.\d+\.\d+", narvo.__version__)


def test_error_travels_as_narvo_error():
    error = pickle.loads(pickle.dumps(narvo.Error("Invalid Code In Compressed Data")))
    assert type(error) is narvo.Error
    assert str(error) == "Invalid Code In Compressed Data"
    assert repr(error) == "Error('Invalid Code In Compressed Data')"

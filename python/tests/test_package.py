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
    """Functions and the methods of classes ("Coder.step") with their parameter names."""
    tree = ast.parse((PACKAGE / "_narvo.pyi").read_text())
    functions = {}

    def note(node, prefix=""):
        args = node.args
        functions[prefix + node.name] = [a.arg for a in args.args + args.kwonlyargs]

    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            note(node)
        elif isinstance(node, ast.ClassDef) and node.name != "Error":
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    note(member, node.name + ".")
    return functions


def compiled_functions():
    found = {}
    for name in dir(_narvo):
        value = getattr(_narvo, name)
        if name.startswith("_") or not callable(value) or name == "Error":
            continue
        if isinstance(value, type):
            for member in ["__init__"] + [m for m in vars(value) if not m.startswith("_")]:
                found[f"{name}.{member}"] = getattr(value, member)
        else:
            found[name] = value
    return found


def test_stubs_and_marker_are_installed():
    assert (PACKAGE / "py.typed").is_file()
    assert (PACKAGE / "_narvo.pyi").is_file()


def test_stubs_declare_the_modules_functions_and_parameters():
    compiled = compiled_functions()
    stubs = stub_functions()
    assert set(stubs) == set(compiled)
    for name, parameters in stubs.items():
        # pybind11 writes the signature on the first line of the docstring.
        signature = compiled[name].__doc__.splitlines()[0]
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

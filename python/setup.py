# Builds the Python module narvo._narvo: CMake builds the library's static archive from the
# repository root (position-independent, without programs, tests or fuzzers) into build_temp,
# then the pybind11 extension is compiled and linked against it.
#
# The binding is built with pybind11 and setuptools because these are what the system's
# package manager provides; it uses only plain functions, keyword arguments and one exception,
# so a later move to nanobind (and to scikit-build-core, which would run the same CMake build)
# is mechanical.
#
# NARVO_SOURCE_DIR names the repository root when this directory has been copied elsewhere;
# NARVO_BUILD_TEMP puts the build's files (the library's CMake build among them) into a build
# folder of the caller's instead of build/ here.
import os
import re
import subprocess
import sys
from pathlib import Path

try:
    from pybind11.setup_helpers import Pybind11Extension
except ImportError:
    # One line that says what to install, instead of a traceback.
    sys.exit("narvo: building the Python package needs pybind11: install the Debian packages "
             "python3-pybind11 and pybind11-dev (tools/setup.sh does), or run "
             "pip install pybind11 where a package index is reachable")
from setuptools import setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
SOURCE_DIR = Path(os.environ.get("NARVO_SOURCE_DIR", HERE.parent)).resolve()


def project_version():
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(narvo VERSION ([0-9.]+)", text).group(1)


class BuildInto(build):
    def initialize_options(self):
        super().initialize_options()
        build_base = os.environ.get("NARVO_BUILD_TEMP")
        if build_base:
            self.build_base = build_base


class BuildWithLibrary(build_ext):
    def run(self):
        library_build = Path(self.build_temp).resolve() / "library"
        configure = [
            "cmake", "-S", str(SOURCE_DIR), "-B", str(library_build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DNARVO_STATIC_PIC=ON",
            "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
            "-DNARVO_BUILD_TESTS=OFF",
            "-DNARVO_BUILD_PYTHON=OFF",
            "-DNARVO_FUZZ=OFF",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", str(library_build), "--target", "narvo_static",
                        "-j", jobs], check=True)
        archive = library_build / "libnarvo.a"
        for extension in self.extensions:
            extension.extra_objects = [str(archive)]
            # A changed library relinks the module.
            extension.depends = [str(archive)]
        super().run()


module = Pybind11Extension(
    "narvo._narvo",
    sources=[str((HERE / "src" / "narvo_module.cpp").relative_to(HERE))],
    include_dirs=[str(SOURCE_DIR / "include")],
    cxx_std=17,
    # The library's symbols stay inside the module instead of being exported from it.
    extra_link_args=["-Wl,--exclude-libs,ALL"],
    extra_compile_args=["-Wall", "-Wextra", "-Werror"],
)

setup(
    version=project_version(),
    ext_modules=[module],
    cmdclass={"build": BuildInto, "build_ext": BuildWithLibrary},
)

"""Builds kelpie's extension from the solver's C++ sources.

In the repository the sources are read from ../solver and ../gateway; an
sdist carries copies of them in csrc/ (and of ../VERSION), so that it builds
anywhere. The build needs numpy, pybind11 and a BLAS with LAPACK, all from
the distribution's packages, and runs offline:

    /usr/bin/python3 -m pip install --no-build-isolation --no-deps ./python

The BLAS is found with pkg-config (openblas, else lapack and blas);
KELPIE_BLAS_LIBS (for example "-lmkl_rt" or "-L/opt/blas -lopenblas")
overrides it.
"""
import os
import shlex
import shutil
import subprocess
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup
from setuptools.command.sdist import sdist

here = Path(__file__).resolve().parent
packaged = (here / "csrc").is_dir()
solver_dir = Path("csrc/solver") if packaged else Path("../solver")
gateway_dir = Path("csrc/gateway") if packaged else Path("../gateway")
version_file = here / "VERSION" if packaged else here.parent / "VERSION"
version = version_file.read_text().strip()
GATEWAY_FILES = ["gateway_checks.cpp", "gateway_checks.h"]


def blas_link_flags():
    """The linker flags of a BLAS that carries LAPACK."""
    chosen = os.environ.get("KELPIE_BLAS_LIBS")
    if chosen:
        return shlex.split(chosen)
    for modules in (["openblas"], ["lapack", "blas"]):
        try:
            found = subprocess.run(["pkg-config", "--libs", *modules], check=True, capture_output=True, text=True)
        except (OSError, subprocess.CalledProcessError):
            continue
        return shlex.split(found.stdout)
    raise RuntimeError("kelpie: no BLAS with LAPACK found by pkg-config (openblas, or lapack and blas); "
                       "install one (Debian: libopenblas-dev) or set KELPIE_BLAS_LIBS to its linker flags")


class sdist_with_sources(sdist):
    """An sdist that carries the solver's sources, VERSION and COPYING."""

    def make_release_tree(self, base_dir, files):
        # The extension's sources outside this folder (../solver/...) would be
        # copied beside base_dir; they go into csrc/ instead.
        files = [name for name in files if not name.startswith("..")]
        super().make_release_tree(base_dir, files)
        if packaged:
            return
        target = Path(base_dir) / "csrc"
        (target / "solver").mkdir(parents=True, exist_ok=True)
        (target / "gateway").mkdir(parents=True, exist_ok=True)
        for source in sorted((here.parent / "solver").glob("*.[cht]*")):
            shutil.copy2(source, target / "solver" / source.name)
        for name in GATEWAY_FILES:
            shutil.copy2(here.parent / "gateway" / name, target / "gateway" / name)
        shutil.copy2(version_file, Path(base_dir) / "VERSION")
        shutil.copy2(here.parent / "COPYING", Path(base_dir) / "COPYING")


def listed_sources(folder):
    """The solver's sources, from the list in solver/sources.txt that every build reads."""
    lines = (here / folder / "sources.txt").read_text().splitlines()
    return [str(folder / line.strip()) for line in lines if line.strip().endswith(".cpp")]


solver_sources = listed_sources(solver_dir)
extension = Pybind11Extension(
    "kelpie._core",
    ["src/kelpie/_core.cpp", str(gateway_dir / "gateway_checks.cpp")] + solver_sources,
    include_dirs=[str(solver_dir), str(gateway_dir)],
    cxx_std=17,
    # Every floating-point operation in the order the code states, as in
    # the MEX file and the C library: the same inputs give the same bits.
    extra_compile_args=["-O2", "-ffp-contract=off"],
    extra_link_args=blas_link_flags(),
)

setup(
    version=version,
    package_dir={"": "src"},
    packages=["kelpie"],
    package_data={"kelpie": ["py.typed", "_core.pyi"]},
    ext_modules=[extension],
    cmdclass={"sdist": sdist_with_sources},
    zip_safe=False,
)

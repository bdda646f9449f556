"""The build behind pyproject.toml: CMake, through scikit-build, with only the port library and
the module (VOLTARIX_PYTHON_ONLY), installed as the package's own folder."""

import re
import shutil
import subprocess
from pathlib import Path

from skbuild import setup

HERE = Path(__file__).resolve().parent
CMAKE_NEEDED = (3, 25)


def project_version():
    """CMakeLists.txt's version, as Python writes it: 7.0.004 is 7.0.4."""
    found = re.search(r"project\(voltarix VERSION ([0-9]+)\.([0-9]+)\.([0-9]+)", (HERE / "CMakeLists.txt").read_text())
    return ".".join(str(int(part)) for part in found.groups())


def cmake_is_here():
    """Whether the machine's cmake is recent enough; if not, pip brings one (the cmake package)."""
    cmake = shutil.which("cmake")
    if cmake is None:
        return False
    text = subprocess.run([cmake, "--version"], capture_output=True, text=True).stdout
    found = re.search(r"([0-9]+)\.([0-9]+)", text)
    return found is not None and tuple(int(part) for part in found.groups()) >= CMAKE_NEEDED


setup(
    version=project_version(),
    packages=["voltarix"],
    package_dir={"": "src/python"},
    package_data={"voltarix": ["py.typed", "*.pyi"]},
    cmake_install_dir="src/python",
    cmake_args=["-DVOLTARIX_PYTHON_ONLY=ON", "-DVOLTARIX_PYTHON_INSTALL_DIR=.", "-DBUILD_TESTING=OFF"],
    setup_requires=[] if cmake_is_here() else ["cmake>=%d.%d" % CMAKE_NEEDED],
)

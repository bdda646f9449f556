# What pip builds (VOLTARIX_PYTHON_ONLY, set by setup.py): the port library, linked in
# statically, and the module, for the Python that runs pip (scikit-build names it in
# Python3_EXECUTABLE and Python_EXECUTABLE), installed as the package's folder `voltarix`.
find_package(nlohmann_json REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter Development.Module)
set(PYBIND11_FINDPYTHON ON)
find_package(pybind11 CONFIG QUIET)
if(NOT pybind11_FOUND)
  # pybind11 from the Python package index (build isolation) has its CMake files in the package.
  execute_process(COMMAND ${Python3_EXECUTABLE} -m pybind11 --cmakedir OUTPUT_VARIABLE pybind11_DIR
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  find_package(pybind11 CONFIG REQUIRED)
endif()
add_subdirectory(src/port)
add_subdirectory(src/python)

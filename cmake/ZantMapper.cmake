# Python extension modules of the framework, used by this build and shipped in the installed
# CMake package (find_package(ZANT) includes it).
#
#   zant_add_mapper(NAME SOURCES source... [LIBS library...] [OUTPUT_DIRECTORY dir])
#     The extension module _NAME of the mapper type NAME (target _NAME), built from SOURCES
#     and linked with ZANT::Framework and LIBS. One of the sources holds the mapper and its
#     entry point, ZANT_MAPPER_MODULE(NAME, Class) of pyedge/python/PyMapperModule.hh.
#     The module goes to OUTPUT_DIRECTORY (default: the build's python/ folder, where ZANT
#     finds the mappers beside it) and is installed into the prefix's ZANT_INSTALL_PYTHONDIR.
#
#   zant_python_module(TARGET MODULE OUTPUT_DIRECTORY INSTALL_DESTINATION source...)
#     Any extension module MODULE (target TARGET) with the framework's link rules: no
#     libpython (the interpreter has the Python symbols), and a version script that exports
#     the entry point of Python 2.7 and 3 and the framework's own functions, which stack
#     traces then name, and nothing else of what it takes from static libraries. Its file
#     carries the interpreter's suffix (ZANT_PYTHON_MODULE_SUFFIX). Installed into
#     INSTALL_DESTINATION with a RUNPATH that finds the libraries from there.

# Folders under the install prefix, relative to it. A mapper built against the installed
# package gets the package's own (ZANTConfig.cmake sets them first), so that it lands beside
# the framework's modules.
set(ZANT_INSTALL_LIBDIR lib CACHE STRING "Folder of the libraries, under the install prefix")
set(ZANT_INSTALL_PYTHONDIR python CACHE STRING
    "Folder of the Python modules and the ZANT package, under the install prefix")
set(ZANT_INSTALL_INCLUDEDIR include/zant CACHE STRING "Folder of the headers, under the install prefix")
foreach(folder ZANT_INSTALL_LIBDIR ZANT_INSTALL_PYTHONDIR ZANT_INSTALL_INCLUDEDIR)
  # Relative, so that the prefix can be chosen at install time and moved afterwards.
  if(IS_ABSOLUTE "${${folder}}")
    message(FATAL_ERROR "${folder}=${${folder}}: give the folder relative to the install "
                        "prefix (cmake --install BUILD --prefix PREFIX).")
  endif()
endforeach()

# The file name suffix of an extension module for the interpreter found (Python_EXECUTABLE):
# under Python 3 the interpreter's own first choice, which carries its ABI tag
# (.cpython-311-x86_64-linux-gnu.so), so that the builds for several Pythons share one
# folder and each interpreter imports its own; Python 2.7 knows only .so.
if(Python_VERSION_MAJOR EQUAL 2)
  set(ZANT_PYTHON_MODULE_SUFFIX .so)
else()
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -c
            "import importlib.machinery, sys; sys.stdout.write(importlib.machinery.EXTENSION_SUFFIXES[0])"
    OUTPUT_VARIABLE ZANT_PYTHON_MODULE_SUFFIX RESULT_VARIABLE _zant_rc ERROR_QUIET)
  if(NOT _zant_rc EQUAL 0 OR NOT ZANT_PYTHON_MODULE_SUFFIX MATCHES "^\\..+\\.so$")
    message(FATAL_ERROR "${Python_EXECUTABLE} names no extension module suffix "
                        "(importlib.machinery.EXTENSION_SUFFIXES)")
  endif()
endif()
# The ABI tag, shortened as in a wheel's name (cp311-x86_64-linux-gnu; empty for Python
# 2.7), for the names of the shared libraries that depend on the interpreter.
set(ZANT_PYTHON_ABI_TAG)
if(ZANT_PYTHON_MODULE_SUFFIX MATCHES "^\\.(.+)\\.so$")
  string(REGEX REPLACE "^cpython-" "cp" ZANT_PYTHON_ABI_TAG "${CMAKE_MATCH_1}")
endif()

# The RUNPATH of a binary installed into `destination`: the installed libraries, found
# from the binary's own folder, and where a project other than ZANT installs it (the
# package's ZANT_LIBRARY_DIR is set) the package's libraries where they are.
function(zant_install_rpath target destination)
  file(RELATIVE_PATH to_libraries "/${destination}" "/${ZANT_INSTALL_LIBDIR}")
  set(rpath "\$ORIGIN/${to_libraries}")
  if(ZANT_LIBRARY_DIR)
    list(APPEND rpath "${ZANT_LIBRARY_DIR}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
endfunction()

function(zant_python_module target module output_directory install_destination)
  set(exports "${CMAKE_CURRENT_BINARY_DIR}/${module}.exports")
  file(WRITE "${exports}" "{\n  global:\n    init${module};\n    PyInit_${module};\n"
                          "    extern \"C++\" { ZANT::*; };\n  local: *;\n};\n")
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${module}
    SUFFIX "${ZANT_PYTHON_MODULE_SUFFIX}"
    LIBRARY_OUTPUT_DIRECTORY "${output_directory}"
    LINK_DEPENDS "${exports}")
  target_link_libraries(${target} PRIVATE Python::Module)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${exports}")
  zant_install_rpath(${target} "${install_destination}")
  install(TARGETS ${target} LIBRARY DESTINATION "${install_destination}")
endfunction()

function(zant_add_mapper name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "usage: zant_add_mapper(NAME SOURCES source... [LIBS library...] "
                        "[OUTPUT_DIRECTORY dir])")
  endif()
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/python")
  endif()
  zant_python_module(_${name} _${name} "${ARG_OUTPUT_DIRECTORY}" "${ZANT_INSTALL_PYTHONDIR}"
                     ${ARG_SOURCES})
  target_link_libraries(_${name} PRIVATE ZANT::Framework ${ARG_LIBS})
  # Proxies of the records it returns need the module ROOT, which this build makes too.
  if(TARGET RootPyModule)
    add_dependencies(_${name} RootPyModule)
  endif()
endfunction()

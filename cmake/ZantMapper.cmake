# Python extension modules of the framework, used by this build and shipped in the installed
# CMake package (find_package(ZANT) includes it).
#
#   zant_add_mapper(NAME SOURCES source... [LIBS library...] [OUTPUT_DIRECTORY dir])
#     The extension module _NAME of the mapper type NAME (target _NAME), built from SOURCES
#     and linked with ZANT::Framework and LIBS. One of the sources holds the mapper and its
#     entry point, ZANT_MAPPER_MODULE(NAME, Class) of python/PyMapperModule.hh. The module
#     goes to OUTPUT_DIRECTORY (default: the build's python/ folder, where ZANT finds
#     the mappers beside it) and is installed into the prefix's ZANT_INSTALL_PYTHONDIR.
#
#   zant_python_module(TARGET MODULE OUTPUT_DIRECTORY INSTALL_DESTINATION source...)
#     Any extension module MODULE (target TARGET) with the framework's link rules: no
#     libpython (the interpreter has the Python symbols), and a version script that exports
#     the entry point of Python 2.7 and 3 and the framework's own functions, which stack
#     traces then name, and nothing else of what it takes from static libraries. Installed
#     into INSTALL_DESTINATION with a RUNPATH that finds the libraries from there.

# Folders under the install prefix, the same for this project and for a mapper built
# against its installed package.
set(ZANT_INSTALL_LIBDIR lib)
set(ZANT_INSTALL_PYTHONDIR python)
set(ZANT_INSTALL_INCLUDEDIR include/zant)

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

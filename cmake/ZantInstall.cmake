# What `cmake --install <build> --prefix DIR` puts into DIR:
#
#   lib/                the shared libraries libZantCpp, libRootBridge, libRootClassRegistry
#                       (versioned, with an SONAME) and the static libraries of the Python
#                       edge and the converters that a mapper's module links
#   lib/cmake/ZANT/     the CMake package: ZANTConfig.cmake, ZANTConfigVersion.cmake, the
#                       exported targets ZANT::..., and zant_add_mapper
#   include/zant/       the headers, under the paths the sources include them by
#                       ("core/records/Data.hh", "pyedge/framework/MapBase.hh",
#                       "TPython.h", ...)
#   python/             the extension modules of the mappers and the ZANT package
#                       (ZANT_INSTALL_PYTHONDIR); the stand-in module ROOT in ZANT/_root/,
#                       which the package puts on the path only where no other ROOT is
#                       importable, so that it never shadows a real one
#   lib/pythonX.Y/site-packages/zant.pth   the python/ folder for the interpreter's
#                       site module (ZANT_INSTALL_SITEDIR), so that a venv or any prefix
#                       whose site folder the interpreter reads imports ZANT with no path
#                       set by hand
#   bin/                the tools
#   share/zant/python-interpreter   the interpreter the build was made for, which the
#                       installed tools run
#
# Every installed binary finds the libraries through a RUNPATH relative to its own folder
# ($ORIGIN), so the prefix can be moved as a whole. Modules and the libraries that depend on
# the interpreter carry its ABI tag under Python 3 (ZantMapper.cmake), so a build for 2.7
# and one for 3.x can be installed into one prefix; the pure-Python package is the same for
# both, and share/zant/python-interpreter names the last one installed.
include(CMakePackageConfigHelpers)

set(ZANT_INSTALL_CMAKEDIR "${ZANT_INSTALL_LIBDIR}/cmake/ZANT" CACHE STRING
    "Folder of the CMake package, under the install prefix")
set(ZANT_INSTALL_DATADIR share/zant)
# Where the package looks for the stand-in ROOT (ZANT/__init__.py).
set(ZANT_INSTALL_ROOTDIR "${ZANT_INSTALL_PYTHONDIR}/ZANT/_root")
# A wheel holds no symbolic links: there each shared library is one file, named by its
# SONAME, which is what binaries record and what the exported targets then name.
option(ZANT_LIBRARY_LINKS
       "Install each shared library as its versioned file with links to it (OFF: one file named by the SONAME)"
       ON)

# The interpreter's site folder under a prefix, as a venv and `pip install --prefix` lay
# it out (the posix_prefix scheme: lib/python3.11/site-packages). Debian's own interpreter
# reads lib/python3/dist-packages under /usr and lib/python3.11/dist-packages under
# /usr/local: name that folder here for a system install.
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
          "import os, sys, sysconfig; sys.stdout.write(os.path.relpath(sysconfig.get_path('purelib', 'posix_prefix', vars={'base': '/', 'platbase': '/'}), '/'))"
  OUTPUT_VARIABLE _zant_site_dir RESULT_VARIABLE _zant_rc ERROR_QUIET)
if(NOT _zant_rc EQUAL 0 OR _zant_site_dir STREQUAL "")
  message(FATAL_ERROR "${Python_EXECUTABLE} names no site folder (sysconfig posix_prefix)")
endif()
set(ZANT_INSTALL_SITEDIR "${_zant_site_dir}" CACHE STRING
    "The interpreter's site folder under the install prefix, which gets zant.pth")

# The targets, under the names the package exports (ZANT::<name>), which this build
# can use too.
set(ZANT_EXPORTED_TARGETS
  ZantHeaders=Headers
  ZantCpp=ZantCpp
  RootClassRegistry=RootClassRegistry
  RootBridge=RootBridge
  ZantPyGlue=PythonGlue
  ZantConverters=Converters
  ZantPython=PythonEdge
  ZantFramework=Framework)
set(ZANT_EXPORTED_TARGET_NAMES)
foreach(pair IN LISTS ZANT_EXPORTED_TARGETS)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 exported)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${exported})
  add_library(ZANT::${exported} ALIAS ${target})
  list(APPEND ZANT_EXPORTED_TARGET_NAMES ${target})
endforeach()

# Shared libraries: the project's version, and an SONAME that changes where the ABI may.
# Before 1.0 every minor version may break it, so the SONAME then holds major.minor.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(ZANT_SOVERSION "0.${PROJECT_VERSION_MINOR}")
else()
  set(ZANT_SOVERSION "${PROJECT_VERSION_MAJOR}")
endif()
set(ZANT_SHARED_LIBRARIES ZantCpp RootClassRegistry RootBridge)
if(ZANT_LIBRARY_LINKS)
  set(ZANT_LIBRARY_FILE_VERSION "${PROJECT_VERSION}")
else()
  set(ZANT_LIBRARY_FILE_VERSION "${ZANT_SOVERSION}")
endif()
set_target_properties(${ZANT_SHARED_LIBRARIES} PROPERTIES
  VERSION "${ZANT_LIBRARY_FILE_VERSION}"
  SOVERSION "${ZANT_SOVERSION}"
  INSTALL_RPATH "\$ORIGIN")

install(TARGETS ${ZANT_EXPORTED_TARGET_NAMES}
  EXPORT ZANTTargets
  LIBRARY DESTINATION "${ZANT_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${ZANT_INSTALL_LIBDIR}")

# The module ROOT, inside the package (in the build it lies beside the package, as
# before); the mappers' modules and ZANT._converter install themselves
# (zant_python_module).
zant_install_rpath(RootPyModule "${ZANT_INSTALL_ROOTDIR}")
install(TARGETS RootPyModule LIBRARY DESTINATION "${ZANT_INSTALL_ROOTDIR}")

# The ZANT package's Python files as the build assembled them.
install(DIRECTORY "${ZANT_PYTHON_DIR}/ZANT/" DESTINATION "${ZANT_INSTALL_PYTHONDIR}/ZANT"
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)

# Where the installed package finds its CMake package and headers (python -m ZANT
# --cmakedir), relative to its own folder so that the prefix can move. The build's package
# has none: it is no install.
file(RELATIVE_PATH _zant_package_to_cmake "/${ZANT_INSTALL_PYTHONDIR}/ZANT" "/${ZANT_INSTALL_CMAKEDIR}")
file(RELATIVE_PATH _zant_package_to_include "/${ZANT_INSTALL_PYTHONDIR}/ZANT" "/${ZANT_INSTALL_INCLUDEDIR}")
file(RELATIVE_PATH _zant_package_to_prefix "/${ZANT_INSTALL_PYTHONDIR}/ZANT" "/")
file(WRITE "${CMAKE_BINARY_DIR}/installed-layout/_layout.py"
  "\"\"\"Where the installed package's prefix, CMake package and headers are, from its own\n"
  "folder.\"\"\"\n"
  "PREFIX_DIR = '${_zant_package_to_prefix}'\nCMAKE_DIR = '${_zant_package_to_cmake}'\n"
  "INCLUDE_DIR = '${_zant_package_to_include}'\n")
install(FILES "${CMAKE_BINARY_DIR}/installed-layout/_layout.py"
        DESTINATION "${ZANT_INSTALL_PYTHONDIR}/ZANT")

# The headers of the exported targets, under one include root by their paths from the
# project root.
get_property(_zant_layer_targets GLOBAL PROPERTY ZANT_LAYER_TARGETS)
foreach(target IN LISTS _zant_layer_targets)
  if(target IN_LIST ZANT_EXPORTED_TARGET_NAMES)
    get_property(_zant_folders GLOBAL PROPERTY ZANT_LAYER_FOLDERS_${target})
    foreach(folder IN LISTS _zant_folders)
      install(DIRECTORY "${PROJECT_SOURCE_DIR}/${folder}/"
              DESTINATION "${ZANT_INSTALL_INCLUDEDIR}/${folder}" FILES_MATCHING PATTERN "*.hh")
    endforeach()
  endif()
endforeach()
install(DIRECTORY "${PROJECT_SOURCE_DIR}/rootbridge/include/"
        DESTINATION "${ZANT_INSTALL_INCLUDEDIR}" FILES_MATCHING PATTERN "*.h")
# The include paths of 0.1 (framework/MapBase.hh, python/PyMapperModule.hh), for one
# release: each forwards to its header's path under its layer, with a warning that names it.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/deprecated-includes/"
        DESTINATION "${ZANT_INSTALL_INCLUDEDIR}" FILES_MATCHING PATTERN "*.hh")

# A .pth line is read relative to the site folder, so the prefix stays movable.
file(RELATIVE_PATH _zant_site_to_python "/${ZANT_INSTALL_SITEDIR}" "/${ZANT_INSTALL_PYTHONDIR}")
if(NOT _zant_site_to_python STREQUAL "")
  file(WRITE "${CMAKE_BINARY_DIR}/zant.pth" "${_zant_site_to_python}\n")
  install(FILES "${CMAKE_BINARY_DIR}/zant.pth" DESTINATION "${ZANT_INSTALL_SITEDIR}")
endif()

# Modes of their own, not the checkout's (a clone under umask 077 has files only its owner
# may read).
install(PROGRAMS ${PROJECT_SOURCE_DIR}/bin/zant-map ${PROJECT_SOURCE_DIR}/bin/zant-merge
                 ${PROJECT_SOURCE_DIR}/bin/zant-slurm ${PROJECT_SOURCE_DIR}/bin/zant-map-array.sbatch
         DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/bin/zant-launch.sh ${PROJECT_SOURCE_DIR}/bin/zant-allocator.sh
        DESTINATION bin)
install(FILES "${CMAKE_BINARY_DIR}/python-interpreter" DESTINATION "${ZANT_INSTALL_DATADIR}")

# The CMake package.
install(EXPORT ZANTTargets NAMESPACE ZANT:: DESTINATION "${ZANT_INSTALL_CMAKEDIR}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/ZANTConfig.cmake.in" "${CMAKE_BINARY_DIR}/ZANTConfig.cmake"
  INSTALL_DESTINATION "${ZANT_INSTALL_CMAKEDIR}"
  PATH_VARS ZANT_INSTALL_LIBDIR ZANT_INSTALL_PYTHONDIR ZANT_INSTALL_INCLUDEDIR)
# Before 1.0 a package of another minor version is not compatible.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(ZANT_COMPATIBILITY SameMinorVersion)
else()
  set(ZANT_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file("${CMAKE_BINARY_DIR}/ZANTConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY ${ZANT_COMPATIBILITY})
install(FILES "${CMAKE_BINARY_DIR}/ZANTConfig.cmake" "${CMAKE_BINARY_DIR}/ZANTConfigVersion.cmake"
              "${CMAKE_CURRENT_LIST_DIR}/ZantMapper.cmake"
        DESTINATION "${ZANT_INSTALL_CMAKEDIR}")

# Last: every folder that holds an installed file, up to the prefix, is readable by all.
# CMake makes folders with the installer's umask, and a root install under umask 077 would
# leave the package unusable to anyone else; permissions are only added, never taken.
install(CODE [[
  set(_zant_folders)
  get_filename_component(_zant_top "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  foreach(_zant_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    get_filename_component(_zant_folder "${_zant_file}" DIRECTORY)
    while(1)
      list(FIND _zant_folders "${_zant_folder}" _zant_seen)
      if(_zant_seen GREATER -1)
        break()
      endif()
      list(APPEND _zant_folders "${_zant_folder}")
      if(_zant_folder STREQUAL _zant_top OR _zant_folder STREQUAL "/")
        break()
      endif()
      get_filename_component(_zant_folder "${_zant_folder}" DIRECTORY)
    endwhile()
  endforeach()
  if(_zant_folders)
    execute_process(COMMAND chmod go+rx ${_zant_folders} RESULT_VARIABLE _zant_rc)
    if(NOT _zant_rc EQUAL 0)
      message(FATAL_ERROR "cannot make the installed folders readable by all")
    endif()
  endif()
]])

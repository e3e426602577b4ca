# What `cmake --install <build> --prefix DIR` puts into DIR:
#
#   lib/                the shared libraries libZantCpp, libRootBridge, libRootClassRegistry
#                       (versioned, with an SONAME) and the static libraries of the Python
#                       edge and the converters that a mapper's module links
#   lib/cmake/ZANT/     the CMake package: ZANTConfig.cmake, ZANTConfigVersion.cmake, the
#                       exported targets ZANT::..., and zant_add_mapper
#   include/zant/       the headers, under the paths the sources include them by
#                       ("core/records/Data.hh", "framework/MapBase.hh", "TPython.h", ...)
#   python/             the extension modules (the mappers, ROOT) and the ZANT package
#   bin/                the tools
#   share/zant/python-interpreter   the interpreter the build was made for, which the
#                       installed tools run
#
# Every installed binary finds the libraries through a RUNPATH relative to its own folder
# ($ORIGIN), so the prefix can be moved as a whole.
include(CMakePackageConfigHelpers)

set(ZANT_INSTALL_CMAKEDIR "${ZANT_INSTALL_LIBDIR}/cmake/ZANT")
set(ZANT_INSTALL_DATADIR share/zant)

# The targets, under the names the package exports (ZANT::<name>), which this build
# can use too.
set(ZANT_EXPORTED_TARGETS
  ZantHeaders=Headers
  ZantCpp=ZantCpp
  RootClassRegistry=RootClassRegistry
  RootBridge=RootBridge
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
set_target_properties(${ZANT_SHARED_LIBRARIES} PROPERTIES
  VERSION "${PROJECT_VERSION}"
  SOVERSION "${ZANT_SOVERSION}"
  INSTALL_RPATH "\$ORIGIN")

install(TARGETS ${ZANT_EXPORTED_TARGET_NAMES}
  EXPORT ZANTTargets
  LIBRARY DESTINATION "${ZANT_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${ZANT_INSTALL_LIBDIR}")

# The module ROOT; the mappers' modules and ZANT._converter install themselves
# (zant_python_module).
zant_install_rpath(RootPyModule "${ZANT_INSTALL_PYTHONDIR}")
install(TARGETS RootPyModule LIBRARY DESTINATION "${ZANT_INSTALL_PYTHONDIR}")

# The ZANT package's Python files as the build assembled them.
install(DIRECTORY "${ZANT_PYTHON_DIR}/ZANT/" DESTINATION "${ZANT_INSTALL_PYTHONDIR}/ZANT"
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)

# The include roots of the layers below the modules, merged into one.
foreach(layer interfaces zantcpp pyedge)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/${layer}/"
          DESTINATION "${ZANT_INSTALL_INCLUDEDIR}" FILES_MATCHING PATTERN "*.hh")
endforeach()
install(DIRECTORY "${PROJECT_SOURCE_DIR}/rootbridge/include/"
        DESTINATION "${ZANT_INSTALL_INCLUDEDIR}" FILES_MATCHING PATTERN "*.h")

install(DIRECTORY "${PROJECT_SOURCE_DIR}/bin/" DESTINATION bin USE_SOURCE_PERMISSIONS)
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

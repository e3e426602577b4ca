# The include roots of the layers' targets.
#
# Every header is included by its path from the project root, whose first folder names its
# layer ("interfaces/framework/IMap.hh", "core/records/Data.hh", "pyedge/glue/PyRef.hh",
# "modules/reconsetup/MapCppReconSetup.hh"). The project root itself is no include root
# here, though: it would let any source see every layer. A target's include root is a
# folder of the build that holds, under those same paths, links to the folders the target
# owns and nothing else. A source then sees only its own target's folders and those of the
# targets it links, and an include that reaches a layer above is a file that does not
# exist: it fails the build.
#
#   zant_layer_folders(TARGET [PUBLIC|PRIVATE|INTERFACE] FOLDERS folder...)
#     TARGET owns FOLDERS (paths from the project root, "pyedge/converter"). PUBLIC, the
#     default (INTERFACE for an interface library), makes them the target's usage
#     requirement, so that what links it sees them too; PRIVATE gives them to its own
#     sources alone. The installed package puts them all under one include root
#     (ZANT_INSTALL_INCLUDEDIR), by the same paths.
#
# The global property ZANT_LAYER_TARGETS lists the targets with PUBLIC or INTERFACE folders,
# lowest first, and ZANT_LAYER_FOLDERS_<target> their folders, for the installation of the
# headers and for the layering tests.

set(ZANT_LAYER_INCLUDE_DIR "${CMAKE_BINARY_DIR}/include")

function(zant_layer_folders target)
  cmake_parse_arguments(ARG "PUBLIC;PRIVATE;INTERFACE" "" "FOLDERS" ${ARGN})
  if(NOT ARG_FOLDERS OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "usage: zant_layer_folders(TARGET [PUBLIC|PRIVATE|INTERFACE] "
                        "FOLDERS folder...)")
  endif()
  get_target_property(type ${target} TYPE)
  if(ARG_PRIVATE)
    set(visibility PRIVATE)
  elseif(ARG_INTERFACE OR type STREQUAL "INTERFACE_LIBRARY")
    set(visibility INTERFACE)
  else()
    set(visibility PUBLIC)
  endif()

  set(root "${ZANT_LAYER_INCLUDE_DIR}/${target}")
  foreach(folder IN LISTS ARG_FOLDERS)
    if(NOT IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${folder}" OR IS_ABSOLUTE "${folder}"
       OR folder MATCHES "(^|/)\\.\\.?(/|$)")
      message(FATAL_ERROR "zant_layer_folders(${target}): ${folder} is no folder of the "
                          "project, named by its path from the project root")
    endif()
    get_filename_component(parent "${root}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    # A link left by an earlier configure may point elsewhere (a moved checkout).
    file(REMOVE "${root}/${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC
         RESULT failed)
    if(failed)
      message(FATAL_ERROR "cannot link ${root}/${folder} to the source folder: ${failed}")
    endif()
  endforeach()

  if(visibility STREQUAL "PRIVATE")
    target_include_directories(${target} PRIVATE "${root}")
  else()
    target_include_directories(${target} ${visibility}
      "$<BUILD_INTERFACE:${root}>" "$<INSTALL_INTERFACE:${ZANT_INSTALL_INCLUDEDIR}>")
    set_property(GLOBAL APPEND PROPERTY ZANT_LAYER_TARGETS ${target})
    set_property(GLOBAL APPEND PROPERTY ZANT_LAYER_FOLDERS_${target} ${ARG_FOLDERS})
  endif()
endfunction()

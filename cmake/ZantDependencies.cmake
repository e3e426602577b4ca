# The external dependencies: Python (2.7 or 3), jsoncpp (pkg-config), RapidJSON (headers
# only, the reader of JsonWrapper::StringToJson) and, for the tests, GoogleTest.
# A missing one stops the configure with a message that says what to install.

include(ZantPython)

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  message(FATAL_ERROR "pkg-config was not found. Install it (Debian: apt-get install pkg-config).")
endif()
pkg_check_modules(JSONCPP QUIET IMPORTED_TARGET jsoncpp)
if(NOT JSONCPP_FOUND)
  message(FATAL_ERROR
    "jsoncpp was not found through pkg-config. Install it (Debian: apt-get install libjsoncpp-dev).")
endif()
add_library(Zant::jsoncpp ALIAS PkgConfig::JSONCPP)

# RapidJSON's SAX reader: StrictJsonReader reads all JSON text with it, and StringToJson
# builds of it the Json::Value that jsoncpp's reader would (core/services/FastJsonReader.cc).
find_path(RAPIDJSON_INCLUDE_DIR NAMES rapidjson/reader.h)
if(NOT RAPIDJSON_INCLUDE_DIR)
  message(FATAL_ERROR
    "RapidJSON was not found (no rapidjson/reader.h). Install it (Debian: apt-get install "
    "rapidjson-dev), or name its include folder with -DRAPIDJSON_INCLUDE_DIR=...")
endif()
add_library(Zant::rapidjson INTERFACE IMPORTED)
set_target_properties(Zant::rapidjson PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${RAPIDJSON_INCLUDE_DIR}"
  INTERFACE_INCLUDE_DIRECTORIES "${RAPIDJSON_INCLUDE_DIR}")

if(ZANT_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR
      "GoogleTest was not found. Install it (Debian: apt-get install googletest libgtest-dev), "
      "or configure with -DZANT_BUILD_TESTS=OFF.")
  endif()
endif()

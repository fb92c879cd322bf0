# The Windows build (cross-built with mingw-w64, see scripts/build-windows.sh).
# zlib from the mingw sysroot (libz-mingw-w64-dev); ISA-L and googletest cross-built by
# the script into QUARN_WINDOWS_DEPS; header-only libraries from a folder that holds
# only their own include folders (QUARN_HEADER_ONLY_INCLUDE). SHA-256 and NFC come from
# Windows itself (BCrypt, NormalizeString); nothing needs a DLL beyond Windows' own.
set(QUARN_HEADER_ONLY_INCLUDE "" CACHE PATH "Folder with the nlohmann, tl, fmt and CLI headers")
if(NOT IS_DIRECTORY "${QUARN_HEADER_ONLY_INCLUDE}/nlohmann")
  message(FATAL_ERROR "QUARN_HEADER_ONLY_INCLUDE must hold nlohmann/, tl/, fmt/ and CLI/ "
                      "(scripts/build-windows.sh prepares it)")
endif()

# Only static archives, never import libraries (libz.dll.a would pull in zlib1.dll).
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

foreach(target tl::expected nlohmann_json::nlohmann_json fmt::fmt CLI11::CLI11)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QUARN_HEADER_ONLY_INCLUDE}")
endforeach()
set_target_properties(fmt::fmt PROPERTIES INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h REQUIRED)
find_library(ISAL_LIBRARY isal REQUIRED)
add_library(quarn_isal INTERFACE)
target_include_directories(quarn_isal INTERFACE ${ISAL_INCLUDE_DIR})
target_link_libraries(quarn_isal INTERFACE ${ISAL_LIBRARY})

add_library(quarn_system_services INTERFACE)
target_link_libraries(quarn_system_services INTERFACE bcrypt normaliz)

if(QUARN_BUILD_GUI)
  message(FATAL_ERROR "The Windows build has no window yet: configure with -DQUARN_BUILD_GUI=OFF")
endif()
if(QUARN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

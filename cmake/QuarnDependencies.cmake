# Every dependency comes from a Debian package (scripts/deps.sh installs them).
if(WIN32)
  include(cmake/QuarnWindowsDependencies.cmake)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(tl-expected REQUIRED)
find_package(fmt REQUIRED)

find_path(ISAL_INCLUDE_DIR isa-l.h REQUIRED)
find_library(ISAL_LIBRARY isal REQUIRED)
add_library(quarn_isal INTERFACE)
target_include_directories(quarn_isal INTERFACE ${ISAL_INCLUDE_DIR})
target_link_libraries(quarn_isal INTERFACE ${ISAL_LIBRARY})

# libdeflate: the parallel DEFLATE encoder's default backend.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(LIBDEFLATE_LIBRARY deflate REQUIRED)
add_library(quarn_libdeflate INTERFACE)
target_include_directories(quarn_libdeflate INTERFACE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(quarn_libdeflate INTERFACE ${LIBDEFLATE_LIBRARY})

# The operating system's own services behind the platform layer: SHA-256 and NFC.
add_library(quarn_system_services INTERFACE)
target_link_libraries(quarn_system_services INTERFACE OpenSSL::Crypto ICU::uc)

if(QUARN_BUILD_GUI)
  pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui stb)
  pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  find_package(OpenGL REQUIRED)
endif()

if(QUARN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUARN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

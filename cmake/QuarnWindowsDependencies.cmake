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

foreach(target tl::expected nlohmann_json::nlohmann_json fmt::fmt)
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

# libdeflate, cross-built by the script from Debian's source package.
find_path(LIBDEFLATE_INCLUDE_DIR libdeflate.h REQUIRED)
find_library(LIBDEFLATE_LIBRARY deflate REQUIRED)
add_library(quarn_libdeflate INTERFACE)
target_include_directories(quarn_libdeflate INTERFACE ${LIBDEFLATE_INCLUDE_DIR})
target_link_libraries(quarn_libdeflate INTERFACE ${LIBDEFLATE_LIBRARY})

if(QUARN_BUILD_GUI)
  # The window's libraries under the names the Linux build gets from pkg-config, so the
  # modules link the same targets on both systems.
  set(QUARN_IMGUI_SOURCE "" CACHE PATH "Dear ImGui's sources (Debian's imgui source package)")
  if(NOT EXISTS "${QUARN_IMGUI_SOURCE}/imgui.cpp")
    message(FATAL_ERROR "QUARN_IMGUI_SOURCE must hold Dear ImGui's sources "
                        "(scripts/build-windows.sh fetches them)")
  endif()
  find_package(glfw3 3.3 REQUIRED CONFIG)
  find_package(Freetype REQUIRED)
  find_package(OpenGL REQUIRED)

  # stb's implementations, which Linux takes from libstb.
  add_library(quarn_stb STATIC ${CMAKE_SOURCE_DIR}/cmake/windows/stb_implementation.c)
  target_include_directories(quarn_stb SYSTEM PUBLIC "${QUARN_HEADER_ONLY_INCLUDE}/stb"
                                                     "${QUARN_HEADER_ONLY_INCLUDE}")

  # Dear ImGui as Debian builds it: the core, the GLFW and OpenGL 3 backends, the
  # FreeType font builder, std::string text fields, stb's rectangle packer and TrueType reader from stb itself.
  set(imgui ${QUARN_IMGUI_SOURCE})
  add_library(quarn_imgui STATIC
    ${imgui}/imgui.cpp ${imgui}/imgui_draw.cpp ${imgui}/imgui_tables.cpp
    ${imgui}/imgui_widgets.cpp ${imgui}/imgui_demo.cpp
    ${imgui}/backends/imgui_impl_glfw.cpp ${imgui}/backends/imgui_impl_opengl3.cpp
    ${imgui}/misc/freetype/imgui_freetype.cpp ${imgui}/misc/cpp/imgui_stdlib.cpp)
  target_include_directories(quarn_imgui SYSTEM PUBLIC ${imgui} ${imgui}/misc/freetype
                                                       ${imgui}/misc/cpp)
  # Its own language level (Debian builds it as C++17); C++20 only adds deprecation notes.
  set_target_properties(quarn_imgui PROPERTIES CXX_STANDARD 17)
  target_compile_definitions(quarn_imgui PRIVATE
    IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION
    "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
    IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION
    "IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
  target_link_libraries(quarn_imgui PUBLIC quarn_stb glfw OpenGL::GL Freetype::Freetype ZLIB::ZLIB)

  foreach(name IMGUI GLFW FREETYPE)
    add_library(quarn_window_dep_${name} INTERFACE)
    add_library(PkgConfig::${name} ALIAS quarn_window_dep_${name})
  endforeach()
  target_link_libraries(quarn_window_dep_IMGUI INTERFACE quarn_imgui)
  target_link_libraries(quarn_window_dep_GLFW INTERFACE glfw)
  target_link_libraries(quarn_window_dep_FREETYPE INTERFACE Freetype::Freetype ZLIB::ZLIB)
endif()
if(QUARN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

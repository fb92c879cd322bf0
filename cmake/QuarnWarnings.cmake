# Warnings every target of ours gets; errors in CI (QUARN_WERROR).
add_library(quarn_warnings INTERFACE)
target_compile_options(quarn_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wdouble-promotion -Wimplicit-fallthrough)
if(QUARN_WERROR)
  target_compile_options(quarn_warnings INTERFACE -Werror)
endif()

# Operating-system variants sit side by side: x.cpp is the POSIX implementation and
# x_win32.cpp the Windows one. Keeps the files that belong to the target system.
function(quarn_select_platform_sources list_var)
  set(kept "")
  foreach(file IN LISTS ${list_var})
    get_filename_component(name ${file} NAME_WE)
    get_filename_component(dir ${file} DIRECTORY)
    if(name MATCHES "_win32$")
      if(WIN32)
        list(APPEND kept ${file})
      endif()
    elseif(WIN32 AND EXISTS ${dir}/${name}_win32.cpp)
      # The POSIX file of a pair: Windows has its own.
    else()
      list(APPEND kept ${file})
    endif()
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()

# Declares a module library from the sources in its folder.
# quarn_module(NAME <name> DEPS <targets...>)
function(quarn_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  quarn_select_platform_sources(sources)
  add_library(${M_NAME} STATIC ${sources})
  target_include_directories(${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} PRIVATE quarn_warnings ${M_PRIVATE_DEPS})
endfunction()

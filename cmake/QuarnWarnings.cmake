# Warnings every target of ours gets; errors in CI (QUARN_WERROR).
add_library(quarn_warnings INTERFACE)
target_compile_options(quarn_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wdouble-promotion -Wimplicit-fallthrough)
if(QUARN_WERROR)
  target_compile_options(quarn_warnings INTERFACE -Werror)
endif()

# Declares a module library from the sources in its folder.
# quarn_module(NAME <name> DEPS <targets...>)
function(quarn_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${M_NAME} STATIC ${sources})
  target_include_directories(${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${M_NAME} PUBLIC ${M_DEPS} PRIVATE quarn_warnings ${M_PRIVATE_DEPS})
endfunction()

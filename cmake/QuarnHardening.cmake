# Debian's hardening flags for every Linux build, so that the package and a build from
# source are the same program: a stack protector, fortified libc calls (glibc needs
# optimisation for them), relocations read-only and bound at start. Sanitizer and fuzz
# builds keep their own instrumentation instead.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT QUARN_SANITIZE AND NOT QUARN_BUILD_FUZZ)
  add_compile_options(-fstack-protector-strong
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# The manual pages are written in scdoc (docs/man/*.scd); the pages built from them with
# Debian's scdoc are kept beside them (docs/man/*.1), and cmake/QuarnInstall.cmake
# installs those like every page in docs/man/, with the shell completions in
# completions/. The ManPagesAndCompletions test checks that they agree.
if(WIN32)
  return()
endif()

find_program(QUARN_SCDOC scdoc)

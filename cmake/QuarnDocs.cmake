# Shell completions for quarn-cli, installed where bash, zsh and fish look. The manual
# pages are written in scdoc (docs/man/*.scd); the pages built from them with Debian's
# scdoc are kept beside them (docs/man/*.1), and cmake/QuarnInstall.cmake installs those
# like every page in docs/man/. The ManPagesAndCompletions test checks that they agree.
if(WIN32)
  return()
endif()
include(GNUInstallDirs)

find_program(QUARN_SCDOC scdoc)
set(quarn_completions ${CMAKE_SOURCE_DIR}/completions)
install(FILES ${quarn_completions}/quarn-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quarn-cli)
install(FILES ${quarn_completions}/_quarn-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${quarn_completions}/quarn-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

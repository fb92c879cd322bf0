# Manual pages and shell completions, installed where man, bash, zsh and fish look.
# The pages are written in scdoc (docs/man/*.scd) and built with Debian's scdoc; the
# built pages are also kept in docs/man/ so a build without scdoc installs the same text
# (the ManPages test checks the two agree).
if(WIN32)
  return()
endif()
include(GNUInstallDirs)

find_program(QUARN_SCDOC scdoc)
set(quarn_man_pages quarn.1 quarn-cli.1)
set(quarn_man_dir ${CMAKE_SOURCE_DIR}/docs/man)
set(quarn_built_pages "")
foreach(page IN LISTS quarn_man_pages)
  if(QUARN_SCDOC)
    set(built ${CMAKE_BINARY_DIR}/man/${page})
    add_custom_command(
      OUTPUT ${built}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${QUARN_SCDOC} < ${quarn_man_dir}/${page}.scd > ${built}
      DEPENDS ${quarn_man_dir}/${page}.scd
      COMMENT "Manual page ${page}")
  else()
    set(built ${quarn_man_dir}/${page})
  endif()
  list(APPEND quarn_built_pages ${built})
endforeach()
add_custom_target(quarn_man_pages ALL DEPENDS ${quarn_built_pages})
install(FILES ${quarn_built_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(quarn_completions ${CMAKE_SOURCE_DIR}/completions)
install(FILES ${quarn_completions}/quarn-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quarn-cli)
install(FILES ${quarn_completions}/_quarn-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${quarn_completions}/quarn-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

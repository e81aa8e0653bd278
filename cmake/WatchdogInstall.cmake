include(GNUInstallDirs)

# The programs find libquarlin.so.1 beside bin/: in lib/ in the build tree,
# in the library directory once installed. The build tree's binary is linked
# with the RUNPATH it keeps when installed, since CMake's install-time
# rewrite of a different one leaves empty entries (the current directory)
# padding the build tree's. The two coincide unless CMAKE_INSTALL_LIBDIR is
# not lib; then both are listed, the library directory first.
function(watchdog_program_runpath target)
  set(runpath "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}" "$ORIGIN/../lib")
  list(REMOVE_DUPLICATES runpath)
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "${runpath}")
endfunction()

# watchdog_man_page(<name>.<section>.md): the manual page written in
# Markdown, with @VARIABLE@s such as @PROJECT_VERSION@ filled in, converted
# with go-md2man into share/man/man<section>/ of the build tree, and
# installed to the same place under the prefix.
function(watchdog_man_page source)
  find_program(GO_MD2MAN go-md2man REQUIRED)
  get_filename_component(page ${source} NAME_WLE)
  if(NOT page MATCHES "\\.([1-9])$")
    message(FATAL_ERROR "watchdog_man_page: ${source} is not named <name>.<section>.md")
  endif()
  set(section ${CMAKE_MATCH_1})
  set(markdown ${CMAKE_CURRENT_BINARY_DIR}/${page}.md)
  set(roff ${PROJECT_BINARY_DIR}/share/man/man${section}/${page})
  configure_file(${source} ${markdown} @ONLY)
  add_custom_command(OUTPUT ${roff}
    COMMAND ${GO_MD2MAN} -in ${markdown} -out ${roff}
    DEPENDS ${markdown}
    COMMENT "Converting the manual page ${page}"
    VERBATIM)
  add_custom_target(man-${page} ALL DEPENDS ${roff})
  install(FILES ${roff} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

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

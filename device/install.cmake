# What `cmake --install` puts where: "runtime" (the library alone, which a
# machine may have for several architectures), "common" (what a machine
# needs once for the library: the udev rule, its helper, the vendor file,
# the man page) and "development" (the headers, the unversioned link, the
# status helpers, quarlin.pc and the CMake package quarlin::quarlin). Each
# program installs itself in a component of its own.
include(CMakePackageConfigHelpers)

set(quarlin_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/quarlin)

install(TARGETS quarlin quarlin_status EXPORT quarlin-targets
  LIBRARY COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE COMPONENT development)
# Installed into the system itself (as root, no DESTDIR), the library is
# found by other programs, Python's ctypes among them, once the dynamic
# linker's cache knows it, as after any library's install.
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    find_program(ldconfig ldconfig PATHS /sbin /usr/sbin NO_CACHE)
    if(uid STREQUAL "0" AND ldconfig)
      message(STATUS "Updating the dynamic linker's cache: ${ldconfig}")
      execute_process(COMMAND ${ldconfig} RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(WARNING "${ldconfig} failed (${status}): programs may not find libquarlin.so.1 until it runs")
      endif()
    endif()
  endif()]] COMPONENT runtime)
install(DIRECTORY include/quarlin DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

install(EXPORT quarlin-targets NAMESPACE quarlin:: DESTINATION ${quarlin_cmake_dir} COMPONENT development)
configure_package_config_file(cmake/quarlin-config.cmake.in quarlin-config.cmake
  INSTALL_DESTINATION ${quarlin_cmake_dir})
# The product's version, as QUARLIN_VERSION_* and QuarlinVersion() give it.
write_basic_package_version_file(quarlin-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/quarlin-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/quarlin-config-version.cmake
  DESTINATION ${quarlin_cmake_dir} COMPONENT development)

# watchdog_install_program(<target> COMPONENT <component>): installs a
# program that links the library, in <component>. It finds libquarlin.so.1
# beside the build tree's bin/ ($ORIGIN/../lib). Installed in a system
# directory it needs no run path, the dynamic linker looks there by itself;
# under any other prefix it looks in the prefix's own library directory.
#
# The build tree's binary is linked with its final run path: had CMake to
# rewrite it at install, it would pad it with an empty entry, which means
# the current directory. A run path that goes is removed after the copy.
function(watchdog_install_program target)
  cmake_parse_arguments(PARSE_ARGV 1 program "" "COMPONENT" "")
  if(NOT program_COMPONENT)
    message(FATAL_ERROR "watchdog_install_program(${target}): no COMPONENT")
  endif()
  set(build_runpath "$ORIGIN/../lib")
  file(RELATIVE_PATH libdir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set(runpath "$ORIGIN/${libdir}" "${build_runpath}")
  list(REMOVE_DUPLICATES runpath)
  set(system_libdir OFF)
  if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    set(system_libdir ON)
    set(runpath "${build_runpath}")
  endif()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${runpath}")
  install(TARGETS ${target} COMPONENT ${program_COMPONENT})
  if(system_libdir)
    install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")"
      COMPONENT ${program_COMPONENT})
  endif()
endfunction()

# pkg-config wants absolute directories, as given at configure time.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(quarlin_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(quarlin_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/quarlin.pc.in quarlin.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quarlin.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# watchdog_system_dir(<variable> <package> <pc-variable> <fallback>): sets
# <variable> to where a system service reads its files, whatever the
# prefix: <package>.pc's <pc-variable> says where; without it, <fallback>
# under the prefix. A cache entry of that name (-D<variable>=...; relative:
# under the prefix) is the builder's choice and wins. What was found is not
# cached: a build folder configured before the package was installed must
# not keep the fallback once it is.
function(watchdog_system_dir variable package pc_variable fallback)
  if(DEFINED CACHE{${variable}})
    return()
  endif()
  pkg_get_variable(dir ${package} ${pc_variable})
  if(NOT dir)
    set(dir "${fallback}")
  endif()
  set(${variable} "${dir}" PARENT_SCOPE)
endfunction()

# watchdog_install_config(<file> <destination> COMPONENT <component>):
# installs <file> as the configuration file <destination> (absolute) unless
# one is there: it holds the administrator's settings. (dpkg treats files
# under /etc as configuration files of its own accord.)
function(watchdog_install_config file destination)
  cmake_parse_arguments(PARSE_ARGV 2 config "" "COMPONENT" "")
  get_filename_component(dir "${destination}" DIRECTORY)
  get_filename_component(name "${destination}" NAME)
  install(CODE "
    if(EXISTS \"\$ENV{DESTDIR}${destination}\")
      message(STATUS \"Kept: \$ENV{DESTDIR}${destination}\")
    else()
      file(INSTALL DESTINATION \"${dir}\" TYPE FILE RENAME \"${name}\" FILES \"${file}\")
    endif()" COMPONENT ${config_COMPONENT})
endfunction()

# The udev rule and its helper go where the system's udev looks. They, the
# vendor file and libquarlin(7) make the component "common": what every user
# of the library gets.
# udev's directory, for the rule (in rules.d) and its helper.
watchdog_system_dir(WATCHDOG_UDEV_DIR udev udevdir lib/udev)
if(IS_ABSOLUTE "${WATCHDOG_UDEV_DIR}")
  set(quarlin_udev_dir "${WATCHDOG_UDEV_DIR}")
else()
  set(quarlin_udev_dir "${CMAKE_INSTALL_PREFIX}/${WATCHDOG_UDEV_DIR}")
endif()

add_executable(quarlin-udev udev/quarlin-udev.cpp)
target_link_libraries(quarlin-udev PRIVATE quarlin_settings watchdog_warnings)
watchdog_without_cxx_runtime(quarlin-udev)
install(TARGETS quarlin-udev DESTINATION ${quarlin_udev_dir} COMPONENT common)

set(quarlin_udev_rules ${CMAKE_CURRENT_BINARY_DIR}/70-quarlin.rules)
watchdog_udev_rules(rules "${quarlin_udev_dir}/quarlin-udev" "${QUARLIN_VENDOR_FILE}" "${QUARLIN_GROUP_FILE}"
  "${WATCHDOG_UDEV_GROUP}")
file(CONFIGURE OUTPUT ${quarlin_udev_rules} CONTENT "${rules}" @ONLY)
install(FILES ${quarlin_udev_rules} DESTINATION ${quarlin_udev_dir}/rules.d COMPONENT common)
# For the man pages, here (libquarlin(7)) and in the programs' directories,
# watchdog-set's rule and the tests.
set(WATCHDOG_UDEV_RULES_FILE "${quarlin_udev_dir}/rules.d/70-quarlin.rules")
set(WATCHDOG_UDEV_HELPER_FILE "${quarlin_udev_dir}/quarlin-udev")
set(WATCHDOG_UDEV_RULES_FILE "${WATCHDOG_UDEV_RULES_FILE}" PARENT_SCOPE)
set(WATCHDOG_UDEV_RULES_DIR "${quarlin_udev_dir}/rules.d" PARENT_SCOPE)
set_target_properties(quarlin PROPERTIES
  QUARLIN_UDEV_RULES ${quarlin_udev_rules}
  QUARLIN_UDEV_HELPER ${quarlin_udev_dir}/quarlin-udev)

# The vendor file and the group file as shipped: nothing but comments.
configure_file(usb-vendors.in ${CMAKE_CURRENT_BINARY_DIR}/usb-vendors @ONLY)
watchdog_install_config(${CMAKE_CURRENT_BINARY_DIR}/usb-vendors "${QUARLIN_VENDOR_FILE}" COMPONENT common)
if(WATCHDOG_UDEV_GROUP STREQUAL "")
  set(quarlin_group_default "the user at the seat alone (no group is built in)")
else()
  set(quarlin_group_default "the group ${WATCHDOG_UDEV_GROUP}, built in")
endif()
configure_file(usb-group.in ${CMAKE_CURRENT_BINARY_DIR}/usb-group @ONLY)
watchdog_install_config(${CMAKE_CURRENT_BINARY_DIR}/usb-group "${QUARLIN_GROUP_FILE}" COMPONENT common)

if(watchdog_vendor_ids)
  list(JOIN watchdog_vendor_ids ", " names)
  message(STATUS "USB vendor IDs built in: ${names}")
else()
  message(STATUS "No USB vendor ID built in: the library and the udev rule use those of "
                 "${QUARLIN_VENDOR_FILE} or QUARLIN_USB_VENDORS")
endif()

# The record directory, made by systemd-tmpfiles at boot (and by the
# package's installation: debhelper's dh_installtmpfiles) where the system
# reads tmpfiles.d files, whatever the prefix.
watchdog_system_dir(WATCHDOG_TMPFILES_DIR systemd tmpfilesdir lib/tmpfiles.d)
if(IS_ABSOLUTE "${WATCHDOG_TMPFILES_DIR}")
  set(quarlin_tmpfiles_dir "${WATCHDOG_TMPFILES_DIR}")
else()
  set(quarlin_tmpfiles_dir "${CMAKE_INSTALL_PREFIX}/${WATCHDOG_TMPFILES_DIR}")
endif()
configure_file(quarlin.tmpfiles.in ${CMAKE_CURRENT_BINARY_DIR}/quarlin.conf @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/quarlin.conf DESTINATION ${quarlin_tmpfiles_dir} COMPONENT common)
set(WATCHDOG_TMPFILES_FILE "${quarlin_tmpfiles_dir}/quarlin.conf")
set(WATCHDOG_TMPFILES_FILE "${WATCHDOG_TMPFILES_FILE}" PARENT_SCOPE)
set_target_properties(quarlin PROPERTIES QUARLIN_TMPFILES ${CMAKE_CURRENT_BINARY_DIR}/quarlin.conf)

watchdog_man_page(libquarlin.7.md 7 COMPONENT common)

# Helpers for WATCHDOG_USB_VENDOR_IDS, shared by the build and its test.

# watchdog_vendor_ids(<out> <ids>): <ids> are USB vendor IDs, hexadecimal
# with or without 0x, separated by ";" or ","; <out> gets them as four
# lower-case hex digits (as sysfs shows idVendor), sorted, once each. A bad
# ID stops the configuration.
function(watchdog_vendor_ids out ids)
  set(result "")
  string(STRIP "${ids}" stripped)
  if(NOT stripped STREQUAL "")
    string(REPLACE "," ";" items "${ids}")
    set(position 0)
    foreach(item IN LISTS items)
      math(EXPR position "${position} + 1")
      string(STRIP "${item}" item)
      if(NOT item MATCHES "^(0[xX])?([0-9a-fA-F]+)$")
        message(FATAL_ERROR "WATCHDOG_USB_VENDOR_IDS: entry ${position} \"${item}\" is not a "
                            "hexadecimal vendor ID (expected e.g. 0x1234;0xabcd)")
      endif()
      set(digits "${CMAKE_MATCH_2}")
      string(LENGTH "${digits}" length)
      if(length GREATER 4)
        message(FATAL_ERROR "WATCHDOG_USB_VENDOR_IDS: entry ${position} \"${item}\" has more than "
                            "four hex digits")
      endif()
      string(TOLOWER "${digits}" digits)
      while(length LESS 4)
        string(PREPEND digits "0")
        math(EXPR length "${length} + 1")
      endwhile()
      if(digits STREQUAL "0000")
        message(FATAL_ERROR "WATCHDOG_USB_VENDOR_IDS: entry ${position} \"${item}\" is 0, "
                            "which is no vendor's ID")
      endif()
      list(APPEND result "${digits}")
    endforeach()
    list(REMOVE_DUPLICATES result)
    list(SORT result)
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# watchdog_udev_rules(<out> <ids> <group>): the udev rules file for IDs as
# watchdog_vendor_ids() gives them. "uaccess" lets the user logged in at the
# seat open the device. A <group> (e.g. plugdev) also lets its members open
# it, for services and ssh sessions, where no one is at the seat; others may
# then not even read it. Empty: uaccess alone, and the kernel's mode.
function(watchdog_udev_rules out ids group)
  set(access "TAG+=\"uaccess\"")
  if(NOT group STREQUAL "")
    if(NOT group MATCHES "^[a-z_][a-z0-9_-]*$")
      message(FATAL_ERROR "WATCHDOG_UDEV_GROUP: \"${group}\" is not a group name (expected e.g. plugdev)")
    endif()
    string(APPEND access ", GROUP=\"${group}\", MODE=\"0660\"")
  endif()
  set(text "# Generated from WATCHDOG_USB_VENDOR_IDS: the user logged in at the seat may\n")
  string(APPEND text "# open these USB devices, for the watchdog utility.\n")
  if(NOT group STREQUAL "")
    string(APPEND text "# So may the members of the group ${group}, and no one else.\n")
  endif()
  string(APPEND text "# Sorted before 73-seat-late.rules, which turns the uaccess tag into access.\n")
  foreach(id IN LISTS ids)
    string(APPEND text "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"${id}\", ${access}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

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

# watchdog_udev_rules(<out> <helper> <vendor_file> <group_file> <group>): the
# udev rule for the compatible products of the configured vendors, which
# <helper> (quarlin-udev, installed) tells apart as the library does.
# "uaccess" lets the user logged in at the seat open the device. The group
# that <group_file> names, or else <group> (e.g. plugdev; may be empty), is
# read by the helper when the device appears: its members may open the
# device too, for services and ssh sessions, where no one is at the seat,
# and others may then not even read it. With no group: uaccess alone, and
# the kernel's mode, which lets no one else write.
function(watchdog_udev_rules out helper vendor_file group_file group)
  set(which ", if any,")
  if(NOT group STREQUAL "")
    string(LENGTH "${group}" length)
    if(NOT group MATCHES "^[a-z_][a-z0-9_-]*$" OR length GREATER 32)
      message(FATAL_ERROR "WATCHDOG_UDEV_GROUP: \"${group}\" is not a group name (expected up to 32 lower-case "
                          "letters, digits, _ and -, starting with a letter or _, e.g. plugdev)")
    endif()
    set(which " (or else ${group})")
  endif()
  # idProduct is four lower-case hex digits: 8040-805f and 8140-815f.
  set(products "80[45]?|81[45]?")
  string(CONCAT text
    "# libquarlin: the user at the seat, and the members of the group named in\n"
    "# ${group_file}${which} may open the USB digital-I/O devices of the\n"
    "# watchdog utility: the compatible products of the vendors configured in\n"
    "# ${vendor_file} or at build time, as quarlin-udev reads them\n"
    "# (libquarlin(7)). No one else may write to them.\n"
    "# After editing either file, replug the device or run\n"
    "# \"udevadm trigger --subsystem-match=usb --action=add\".\n"
    "# Sorted before 73-seat-late.rules, which turns the uaccess tag into access.\n"
    "ACTION==\"remove\", GOTO=\"quarlin_end\"\n"
    "SUBSYSTEM!=\"usb\", GOTO=\"quarlin_end\"\n"
    "ENV{DEVTYPE}!=\"usb_device\", GOTO=\"quarlin_end\"\n"
    "ATTR{idProduct}!=\"${products}\", GOTO=\"quarlin_end\"\n"
    "# Not what an earlier event of the device left behind.\n"
    "ENV{QUARLIN_DEVICE}=\"\", ENV{QUARLIN_GROUP}=\"\"\n"
    "IMPORT{program}=\"${helper} \$attr{idVendor} \$attr{idProduct}\"\n"
    "ENV{QUARLIN_DEVICE}==\"1\", TAG+=\"uaccess\"\n"
    "# The helper prints only a valid group name.\n"
    "ENV{QUARLIN_DEVICE}==\"1\", ENV{QUARLIN_GROUP}==\"?*\", GROUP=\"\$env{QUARLIN_GROUP}\", MODE=\"0660\"\n"
    "LABEL=\"quarlin_end\"\n")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

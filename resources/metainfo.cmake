# watchdog_metainfo(<output> <ids>): writes the AppStream metadata for the
# USB vendor IDs <ids> (as watchdog_vendor_ids() gives them) to <output>.
# Each vendor gets the modaliases of the compatible product IDs, so that a
# software centre can offer the program when such a device is plugged in:
# (id & 0xFEE0) == 0x8040 is 0x8040-0x805F and 0x8140-0x815F, and the
# kernel writes them in upper-case hex, e.g. usb:v1234p8041d0100dc00...
function(watchdog_metainfo output ids)
  set(metainfo_modaliases "")
  foreach(id IN LISTS ids)
    string(TOUPPER "${id}" vendor)
    foreach(products 804 805 814 815)
      string(APPEND metainfo_modaliases "    <modalias>usb:v${vendor}p${products}*</modalias>\n")
    endforeach()
  endforeach()
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/watchdog-sample.metainfo.xml.in ${output} @ONLY)
endfunction()

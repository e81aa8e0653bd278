/**
 * @file quarlin.h
 * @brief C interface of libquarlin, the library through which the watchdog
 *        utility reaches the digital-I/O devices.
 *
 * Three functions that reach the devices, all synchronous and safe to call
 * from several threads. Each returns a status: 0 on success, otherwise one
 * of the QUARLIN_ERROR_* numbers below (the same numbers for every backend).
 * A fourth, QuarlinVersion(), reports the library's version.
 *
 * fork() may be called at any time, also while other threads are inside the
 * library: it waits until no call is in progress, and the child can use the
 * library (its first call starts the backend afresh, for USB with a USB
 * context of its own) or exit.
 *
 * The library's behaviour is chosen by settings that it reads on first use:
 * QUARLIN_SIMULATE selects simulated devices, QUARLIN_TRACE records every
 * call, and QUARLIN_USB_VENDORS or the vendor file /etc/quarlin/usb-vendors
 * names the vendors of the USB devices it may use. libquarlin(7) describes
 * them.
 */
#ifndef QUARLIN_H
#define QUARLIN_H

#include <stdint.h>

#if defined(QUARLIN_BUILDING_LIBRARY)
#define QUARLIN_EXPORT __attribute__((visibility("default")))
#else
#define QUARLIN_EXPORT
#endif

/** The version of this header; QuarlinVersion() reports the loaded library's. */
#define QUARLIN_VERSION_MAJOR 2
#define QUARLIN_VERSION_MINOR 0
#define QUARLIN_VERSION_PATCH 0
#define QUARLIN_VERSION_TWEAK 1

/** A library's version, as QuarlinVersion() reports it. */
struct quarlin_version {
    uint16_t major, minor, patch, tweak;
    /** The four numbers as text, e.g. "2.0.0.1". */
    const char* text;
};

/** Device indices run from 0 to this, as GetDevices() reports them. */
#define QUARLIN_MAX_DEVICE_INDEX 31

/** A macro's value as a string literal: QUARLIN_STRING(QUARLIN_MAX_DEVICE_INDEX) is "31". */
#define QUARLIN_STRING_OF(x) #x
#define QUARLIN_STRING(x) QUARLIN_STRING_OF(x)

/** Pseudo device index that the library resolves to the one compatible device. */
#define QUARLIN_AUTO_DEVICE_INDEX (-3)

/** Product IDs that this product works with: (id & MASK) == MATCH. */
#define QUARLIN_PRODUCT_ID_MASK 0xFEE0u
#define QUARLIN_PRODUCT_ID_MATCH 0x8040u

/**
 * Status numbers. Where a Windows system error number means the same thing,
 * that number is used, so users and support staff recognise it. Numbers of
 * our own have bit 29 set, the range Windows leaves to applications. The
 * statuses and their meanings are listed in status.def.
 */
enum quarlin_status {
#define QUARLIN_STATUS(name, number, text) name = number,
#include "status.def"
#undef QUARLIN_STATUS
};

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @brief Scans for devices.
 *
 * @returns A bit mask: bit i is set when a device answers at index i
 *          (i = 0 ... QUARLIN_MAX_DEVICE_INDEX). 0 when there is none or
 *          the scan failed.
 */
QUARLIN_EXPORT uint32_t GetDevices(void);

/**
 * @brief Reports what is known about one device without sending it anything.
 *
 * Every out-pointer may be null; the library writes only through those that
 * are not. The backends write them only on success (QUARLIN_SUCCESS), except
 * that the simulated backend writes them with a failing status too (unless
 * the device's QUARLIN_SIMULATE entry has "noid"), to catch callers that
 * trust them. Callers must never use the values after a failure.
 *
 * QUARLIN_AUTO_DEVICE_INDEX stands for the one connected device whose product
 * ID is compatible; the call then behaves as for that device's index.
 *
 * @param DeviceIndex   0 ... QUARLIN_MAX_DEVICE_INDEX as reported by
 *                      GetDevices(), or
 *                      QUARLIN_AUTO_DEVICE_INDEX.
 * @param ProductId     receives the device's product ID.
 * @param VendorId      receives the device's vendor ID.
 * @param DeviceRelease receives the device's release number (BCD, as in its
 *                      USB device descriptor).
 * @param BusNumber     receives the number of the bus the device is on.
 * @param DeviceAddress receives the device's address on that bus.
 * @returns QUARLIN_SUCCESS, QUARLIN_ERROR_NO_DEVICE (also for an index that
 *          is neither a device index nor QUARLIN_AUTO_DEVICE_INDEX), or for the
 *          automatic index QUARLIN_ERROR_NO_COMPATIBLE_DEVICE or
 *          QUARLIN_ERROR_AMBIGUOUS_DEVICE; a backend may report others
 *          (e.g. QUARLIN_ERROR_ACCESS_DENIED).
 */
QUARLIN_EXPORT uint32_t QueryDeviceInfo(int32_t DeviceIndex, uint32_t* ProductId, uint32_t* VendorId,
                                        uint32_t* DeviceRelease, uint32_t* BusNumber, uint32_t* DeviceAddress);

/**
 * @brief Sends one vendor request with data to the device (host to device).
 *
 * @param DeviceIndex 0 ... QUARLIN_MAX_DEVICE_INDEX or QUARLIN_AUTO_DEVICE_INDEX.
 * @param Request     the request code, 0 ... 255.
 * @param Value       the request's value word, 0 ... 65535.
 * @param Index       the request's index word, 0 ... 65535.
 * @param DataSize    the number of bytes at Data, 0 ... 4096.
 * @param Data        the bytes to send; read only, not kept after the call.
 *                    May be null when DataSize is 0.
 * @returns QUARLIN_SUCCESS once the device has accepted the data, otherwise
 *          the status of the failure. Out-of-range Request, Value, Index or
 *          DataSize, or a null Data with a non-zero DataSize, give
 *          QUARLIN_ERROR_INVALID_PARAMETER before the device index is looked
 *          at; then DeviceIndex is resolved as for QueryDeviceInfo().
 */
QUARLIN_EXPORT uint32_t GenericVendorWrite(int32_t DeviceIndex, uint32_t Request, uint32_t Value, uint32_t Index,
                                           uint32_t DataSize, const void* Data);

/**
 * @brief Reports the version of the library that is loaded, to compare with
 *        the QUARLIN_VERSION_* numbers the caller was built with.
 *
 * Safe to call at any time and from any thread, before, after or instead of
 * the other functions: it takes no lock, reads no setting and traces nothing.
 *
 * @returns A constant that stays valid while the library is loaded; never
 *          null.
 */
QUARLIN_EXPORT const struct quarlin_version* QuarlinVersion(void);

#ifdef __cplusplus
}
#endif

#endif

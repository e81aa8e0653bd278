/**
 * @file quarlin.h
 * @brief C interface of libquarlin, the library through which the watchdog
 *        utility reaches the digital-I/O devices.
 *
 * Three functions that reach the devices, all synchronous and safe to call
 * from several threads. Each returns a status: 0 on success, otherwise one
 * of the QUARLIN_ERROR_* numbers below (the same numbers for every backend).
 * QuarlinVersion() reports the library's version, and the Quarlin* calls
 * beside them name the devices by what stays with them and tell what may
 * be done with a device before anything is sent to it.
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
#define QUARLIN_VERSION_MINOR 2
#define QUARLIN_VERSION_PATCH 0
#define QUARLIN_VERSION_TWEAK 0

/** A library's version, as QuarlinVersion() reports it. */
struct quarlin_version {
    uint16_t major, minor, patch, tweak;
    /** The four numbers as text, e.g. "2.2.0.0". */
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

/*
 * Names that stay with a device, and what is known before anything is sent
 * to it: calls of this library's own, beside the three above. They reach
 * the devices as those do (the same lock, backend and trace) and send
 * nothing to any device.
 *
 * Texts go into the caller's buffer of Size bytes and always end with a
 * null byte when Size is not 0. Where a call returns a status, a text that
 * does not fit is not written (QUARLIN_ERROR_INVALID_PARAMETER); a buffer
 * of the QUARLIN_*_SIZE named always suffices, and after a failure the
 * buffer holds "". Where it returns a length, the text is cut on a
 * character boundary, as snprintf() cuts, and the length is that of the
 * whole text (a null buffer with Size 0 asks for the length alone).
 */

/** Room for a port path and its null byte: "255-" and 7 ports of 3 digits, with dots. */
#define QUARLIN_PORT_PATH_SIZE 32
/** Room for a USB serial number in UTF-8 and its null byte (126 UTF-16 units). */
#define QUARLIN_SERIAL_NUMBER_SIZE 384

/**
 * @brief The device's port path as the kernel names it, e.g. "1-1.4": the
 *        bus, then the ports from its root hub. It stays with the socket the
 *        device is plugged into. Simulated devices have "0-<INDEX + 1>"
 *        unless their QUARLIN_SIMULATE entry gives one.
 *
 * @param DeviceIndex as for QueryDeviceInfo(), QUARLIN_AUTO_DEVICE_INDEX included.
 * @returns QUARLIN_SUCCESS with the path in PortPath, or the status
 *          QueryDeviceInfo() would give; QUARLIN_ERROR_INVALID_PARAMETER for
 *          a null PortPath or one too small.
 */
QUARLIN_EXPORT uint32_t QuarlinGetPortPath(int32_t DeviceIndex, char* PortPath, uint32_t Size);

/**
 * @brief The device's USB serial number, which stays with the device, as the
 *        kernel read it when the device appeared (the device is not opened,
 *        so this works for users who may not open it). "" for a device that
 *        has none.
 *
 * @returns As QuarlinGetPortPath().
 */
QUARLIN_EXPORT uint32_t QuarlinGetSerialNumber(int32_t DeviceIndex, char* SerialNumber, uint32_t Size);

/**
 * @brief The index of the device with a name, looked up afresh (as the
 *        automatic index is: devices plugged in since the last GetDevices()
 *        are seen). The index stays with that device until a later scan
 *        sees it gone: a write to it then fails with
 *        QUARLIN_ERROR_DISCONNECTED and never reaches a device that took its
 *        place.
 *
 * @param Name "auto" (the one compatible device, as
 *             QUARLIN_AUTO_DEVICE_INDEX), an index "0" ... "31", "path:" and a
 *             port path ("path:1-1.4"), or "serial:" and a serial number
 *             ("serial:A1B2"); the prefixes in lower case, the rest exact.
 * @param DeviceIndex receives the index, 0 ... QUARLIN_MAX_DEVICE_INDEX;
 *                    written on success only.
 * @returns QUARLIN_SUCCESS; QUARLIN_ERROR_INVALID_PARAMETER for a null
 *          argument or a name of none of these forms;
 *          QUARLIN_ERROR_NO_DEVICE when no device has the name (or it has
 *          no index: more than 32 devices); QUARLIN_ERROR_AMBIGUOUS_DEVICE
 *          when several devices have the serial number; for "auto" as
 *          QueryDeviceInfo(QUARLIN_AUTO_DEVICE_INDEX); a backend's status
 *          otherwise. The trace says which.
 */
QUARLIN_EXPORT uint32_t QuarlinFindDevice(const char* Name, int32_t* DeviceIndex);

/**
 * @brief Whether this process may open the device: it is opened and closed
 *        again, and nothing is sent to it.
 *
 * @param Reason when not null, receives one line: for
 *               QUARLIN_ERROR_ACCESS_DENIED the device's node, its owner,
 *               group, mode and access list, who this process is, and what
 *               would give it access (the group setting, a session at the
 *               seat, root); otherwise what happened ("" on success). Cut
 *               as a length-returning call cuts.
 * @returns QUARLIN_SUCCESS, QUARLIN_ERROR_ACCESS_DENIED, or the status
 *          QueryDeviceInfo() or a write's opening would give.
 */
QUARLIN_EXPORT uint32_t QuarlinCheckAccess(int32_t DeviceIndex, char* Reason, uint32_t Size);

/**
 * @brief Which vendor IDs the library looks for and where they came from, in
 *        one line: "vendor IDs 0x1234, 0xABCD (the file /etc/quarlin/usb-vendors)",
 *        the reason there are none, or that devices are simulated.
 *
 * @returns The length of the whole text.
 */
QUARLIN_EXPORT uint32_t QuarlinDescribeVendors(char* Text, uint32_t Size);

/**
 * @brief A connected USB device whose product ID is compatible but whose
 *        vendor is not configured, so that a program can point at it: a
 *        hint only. The library never sends anything to such a device, and
 *        it gets no index.
 *
 * @param Position 0, 1, ...: the devices in bus and port order.
 * @param VendorId, ProductId receive its IDs on success; either may be null.
 * @param PortPath receives its port path, as QuarlinGetPortPath() writes it.
 * @returns QUARLIN_SUCCESS with its IDs and port path; QUARLIN_ERROR_NO_DEVICE
 *          beyond the last (at once when devices are simulated);
 *          QUARLIN_ERROR_INVALID_PARAMETER for a null PortPath or one too
 *          small; a backend's status otherwise (e.g.
 *          QUARLIN_ERROR_NOT_READY when libusb cannot be started).
 */
QUARLIN_EXPORT uint32_t QuarlinGetUnconfiguredDevice(uint32_t Position, uint32_t* VendorId, uint32_t* ProductId,
                                                     char* PortPath, uint32_t Size);

/**
 * @brief The group whose members may open the devices, as the udev rule
 *        applies it when a device appears (the group file beside the vendor
 *        file, or the one built in), and where that came from, in one line:
 *        "group plugdev (the file /etc/quarlin/usb-group)", or that there is
 *        none (the user at the seat alone).
 *
 * @param Group when not null, receives the group's name alone ("" for none);
 *              at least 33 bytes.
 * @returns The length of the whole line.
 */
QUARLIN_EXPORT uint32_t QuarlinDescribeDeviceGroup(char* Group, uint32_t GroupSize, char* Text, uint32_t Size);

/*
 * What each device was given. The device cannot be read back, so a write
 * made through QuarlinRecordedVendorWrite() is recorded on the host, for
 * the device as it is plugged in now (its appearance: the boot, its port
 * path, bus and address, which change whenever it is plugged in again), in
 * the record directory (QUARLIN_RECORD_DIR, /run/quarlin unless the build
 * or, for tests, the environment variable QUARLIN_RECORD_DIR says
 * otherwise; a boot or a replug starts afresh). Each user keeps a file of
 * their own there; a write and its record are made under a lock of the
 * appearance, so that the last write recorded is the last one made by any
 * recording program.
 *
 * A record is evidence, never a condition: the write always happens,
 * whether the record can be read or kept or not. A record file counts only
 * when its owner may write the device (root, the node's owner, a member of
 * its group as the file's group shows, or a user the node's access list
 * names; for simulated devices root or this process's user); a record
 * that is missing in part, foreign, malformed, from another boot, or whose
 * write is still in progress or was cut off makes what the device holds
 * unknown, never an error. Programs that write without this call (the
 * window program writes no files) are not recorded.
 */

/** Room for a recording program's name and its null byte. */
#define QUARLIN_PROGRAM_SIZE 32
/** The most data a recorded write takes: a configuration, not a transfer. */
#define QUARLIN_RECORD_DATA_SIZE 64
/** Room for why a record is unknown, or was not kept, and its null byte. */
#define QUARLIN_RECORD_REASON_SIZE 512

enum quarlin_record_state {
    /** No write is recorded for this appearance of the device. */
    QUARLIN_RECORD_NONE = 0,
    /** last is the last write made to it: when its status is 0, the device
     *  holds last.data. */
    QUARLIN_RECORD_KNOWN = 1,
    /** What the device holds is not known; reason says why. */
    QUARLIN_RECORD_UNKNOWN = 2,
};

/** One write as recorded. */
struct quarlin_recorded_write {
    /** The write's outcome, as QuarlinRecordedVendorWrite() returned it. */
    uint32_t status;
    uint32_t request, value, index;
    uint32_t data_size;
    uint8_t data[QUARLIN_RECORD_DATA_SIZE];
    /** When it was made: nanoseconds since the epoch (CLOCK_REALTIME). */
    int64_t time_ns;
    /** Who made it: the user (the record file's owner), the process, and the
     *  name the program gave. */
    uint32_t uid, pid;
    char program[QUARLIN_PROGRAM_SIZE];
};

/** What an appearance of a device was given, as its records show. */
struct quarlin_device_record {
    /** The appearance: where it is plugged in, what it is, its bus and
     *  address, and whether it is plugged in now. */
    char port_path[QUARLIN_PORT_PATH_SIZE];
    char serial_number[QUARLIN_SERIAL_NUMBER_SIZE];
    uint32_t vendor_id, product_id, bus, address;
    uint32_t present;
    /** enum quarlin_record_state: what last stands for. */
    uint32_t state;
    struct quarlin_recorded_write last;
    /** Whether a write recorded in this appearance succeeded (whatever the
     *  state: the files that count say so), the last that did, and how
     *  many failed. */
    uint32_t configured;
    struct quarlin_recorded_write last_success;
    uint32_t failures;
    /** For QUARLIN_RECORD_UNKNOWN, why, in one line (which file, and what is
     *  wrong with it or which write was cut off); "" otherwise. */
    char reason[QUARLIN_RECORD_REASON_SIZE];
};

/**
 * @brief What the device at an index was given in its present appearance.
 *        Nothing is sent to it.
 *
 * @param DeviceIndex as for QueryDeviceInfo(), QUARLIN_AUTO_DEVICE_INDEX included.
 * @param Record receives the record (present is 1); written on success only.
 * @returns QUARLIN_SUCCESS, whatever the files hold (an unreadable or
 *          foreign one makes the state QUARLIN_RECORD_UNKNOWN); the status
 *          QueryDeviceInfo() would give; QUARLIN_ERROR_INVALID_PARAMETER for
 *          a null Record.
 */
QUARLIN_EXPORT uint32_t QuarlinGetDeviceRecord(int32_t DeviceIndex, struct quarlin_device_record* Record);

/**
 * @brief The appearances recorded in this boot, one per port path (the
 *        newest there), present or gone, in port path order: what a
 *        monitoring program reports of devices that left.
 *
 * @param Position 0, 1, ...
 * A device that left cannot say who could write it: of its files, root's
 * and this process's user's count.
 *
 * @returns QUARLIN_SUCCESS with the record in Record; QUARLIN_ERROR_NO_DEVICE
 *          beyond the last (at once when nothing is recorded, or the record
 *          directory cannot be read); QUARLIN_ERROR_INVALID_PARAMETER for a
 *          null Record.
 */
QUARLIN_EXPORT uint32_t QuarlinGetRecord(uint32_t Position, struct quarlin_device_record* Record);

/**
 * @brief GenericVendorWrite(), recorded: the appearance's lock is taken (for
 *        at most 5 s, and not waited for once a stop signal that the
 *        caller holds back is pending; a write without it is recorded as
 *        unordered, which makes the state unknown), the write is recorded
 *        as begun, made, and recorded with its outcome.
 *
 * @param Request, Value, Index, DataSize, Data as for GenericVendorWrite();
 *        DataSize at most QUARLIN_RECORD_DATA_SIZE.
 * @param Program the writing program's name for the record, 1 to
 *        QUARLIN_PROGRAM_SIZE - 1 bytes of letters, digits, '-', '_', '.'.
 * @param Before when not null, receives the record as it stood just before
 *        the write (as QuarlinGetDeviceRecord() gives it), under the lock:
 *        compare it with the data to tell whether the write changed
 *        anything. Left as it was when the write is refused before the
 *        device is reached.
 * @param NotKept when not null, receives "" when the write was recorded (or
 *        refused before any device was reached: nothing to record), or
 *        one line saying why it was not (the directory is missing, this
 *        user may not write there, a foreign file holds this user's name,
 *        the lock was not had in time); cut as a length-returning call cuts.
 * @returns The write's status, as GenericVendorWrite() would return it; the
 *          records never change it. QUARLIN_ERROR_INVALID_PARAMETER also for
 *          a null or unfit Program or DataSize beyond
 *          QUARLIN_RECORD_DATA_SIZE, before anything else.
 */
QUARLIN_EXPORT uint32_t QuarlinRecordedVendorWrite(int32_t DeviceIndex, uint32_t Request, uint32_t Value,
                                                   uint32_t Index, uint32_t DataSize, const void* Data,
                                                   const char* Program, struct quarlin_device_record* Before,
                                                   char* NotKept, uint32_t NotKeptSize);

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

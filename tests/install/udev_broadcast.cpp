// Hands a device event to the processes that listen to udev, as udevd
// itself broadcasts a processed event, for the test that runs
// watchdog-set's units under a real systemd, whose emulated devices no
// kernel announces:
//
//   udev_broadcast < PROPERTIES
//
// PROPERTIES is one KEY=VALUE a line (ACTION, DEVPATH, SUBSYSTEM and SEQNUM
// among them, as "udevadm test" prints them with the last two added). The
// message goes to the udev multicast group of this network namespace's
// uevent socket: systemd's device monitor takes it from a sender of user
// ID 0, and filters it in the kernel by the hashes of its subsystem and
// device type and the Bloom filter of its tags, computed here as udevd does.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t udevGroup = 2;  // the kernel's own events are group 1
constexpr std::uint32_t udevMagic = 0xfeedcafe;

// The header udevd puts before the properties; the numbers it filters on
// in network order.
struct Header {
    char prefix[8] = "libudev";
    std::uint32_t magic = htonl(udevMagic);
    std::uint32_t headerSize = sizeof(Header);
    std::uint32_t propertiesOffset = sizeof(Header);
    std::uint32_t propertiesLength = 0;
    std::uint32_t subsystemHash = 0;
    std::uint32_t devtypeHash = 0;
    std::uint32_t tagBloomHigh = 0;
    std::uint32_t tagBloomLow = 0;
};

// MurmurHash2 with seed 0, as udev hashes the strings it filters on.
std::uint32_t Hash(const std::string& text)
{
    constexpr std::uint32_t m = 0x5bd1e995;
    auto length = static_cast<std::uint32_t>(text.size());
    std::uint32_t h = length;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    for (; length >= 4; data += 4, length -= 4) {
        std::uint32_t k;
        std::memcpy(&k, data, 4);
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = h * m ^ k;
    }
    switch (length) {
    case 3:
        h ^= std::uint32_t{data[2]} << 16;
        [[fallthrough]];
    case 2:
        h ^= std::uint32_t{data[1]} << 8;
        [[fallthrough]];
    case 1:
        h ^= data[0];
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    return h ^ (h >> 15);
}

std::uint64_t Bloom(const std::string& tag)
{
    const std::uint32_t hash = Hash(tag);
    std::uint64_t bits = 0;
    for (unsigned shift : {0, 6, 12, 18}) bits |= std::uint64_t{1} << ((hash >> shift) & 63);
    return bits;
}

}  // namespace

int main()
{
    Header header;
    std::string properties, subsystem, devtype, tags;
    for (std::string line; std::getline(std::cin, line);) {
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::cerr << "udev_broadcast: not KEY=VALUE: \"" << line << "\"\n";
            return 2;
        }
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "SUBSYSTEM") subsystem = value;
        if (key == "DEVTYPE") devtype = value;
        if (key == "TAGS") tags = value;
        properties += line + '\0';
    }
    if (subsystem.empty()) {
        std::cerr << "udev_broadcast: no SUBSYSTEM among the properties\n";
        return 2;
    }
    header.subsystemHash = htonl(Hash(subsystem));
    if (!devtype.empty()) header.devtypeHash = htonl(Hash(devtype));
    std::uint64_t bloom = 0;
    for (std::size_t start = 0, end; start < tags.size(); start = end + 1) {  // :tag1:tag2:
        end = tags.find(':', start);
        if (end == std::string::npos) end = tags.size();
        if (end > start) bloom |= Bloom(tags.substr(start, end - start));
    }
    header.tagBloomHigh = htonl(static_cast<std::uint32_t>(bloom >> 32));
    header.tagBloomLow = htonl(static_cast<std::uint32_t>(bloom));
    header.propertiesLength = static_cast<std::uint32_t>(properties.size());

    const int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (sock < 0) {
        std::perror("udev_broadcast: socket(AF_NETLINK)");
        return 1;
    }
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    to.nl_groups = udevGroup;
    iovec parts[2] = {{&header, sizeof header}, {properties.data(), properties.size()}};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    if (::sendmsg(sock, &message, 0) < 0) {
        std::perror("udev_broadcast: sendmsg");
        return 1;
    }
    ::close(sock);
    return 0;
}

// What the system knows about its terminal devices: the raw facts that the
// serial layer turns into a list of serial ports (serial/port_list.h).
#pragma once

#include <string>
#include <vector>

namespace zel {

struct TtyDevice {
    std::string name;     // ttyUSB0
    std::string devnode;  // /dev/ttyUSB0
    // The kernel driver of the device behind the terminal (ftdi_sio,
    // cdc_acm, serial for a built-in UART); empty for virtual terminals.
    std::string driver;
    // "KEY=value" lines as `udevadm info --query=property` prints them: the
    // udev database's properties where libudev and the database are there,
    // completed from sysfs (DEVNAME, the USB ids and strings of the adapter,
    // ID_USB_DRIVER) where they are not.
    std::string properties;
    // A built-in UART slot (ttyS) that the kernel found no UART behind: the
    // legacy ports every PC kernel creates. Such a port cannot carry data.
    bool noUart = false;
};

// Every terminal device that has a device behind it (virtual consoles,
// ptmx, pseudo-terminals are left out), sorted by device node.
std::vector<TtyDevice> ScanTtyDevices();

// The entries of directory (e.g. /dev/serial/by-id) that lead to devnode.
std::vector<std::string> LinksInDirectory(const std::string& directory, const std::string& devnode);

// Whether the calling user may open path for reading and writing: 0, or
// the error number (EACCES, ENOENT, ...).
int OpenAccessError(const std::string& path);
// The group that owns path (dialout, uucp), empty when unknown.
std::string OwningGroup(const std::string& path);

// A process other than this one that has path open, as far as this user
// may see: its id (0: none found) and command name.
struct PortHolder {
    int pid = 0;
    std::string command;
};
PortHolder FindPortHolder(const std::string& path);

}  // namespace zel

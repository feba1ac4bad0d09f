// The machine's serial ports as a user needs to know them: the device
// node, its stable names, what adapter it is, and whether it can be used.
// One list for zelcmd, the C interface and Python.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zel {

struct SerialPortInfo {
    std::string device;        // /dev/ttyUSB0
    std::string byId;          // /dev/serial/by-id/usb-FTDI_..., empty when none
    std::string byPath;        // /dev/serial/by-path/..., empty when none
    std::string driver;        // ftdi_sio, cdc_acm, serial
    std::string usbId;         // "0403:6001", empty when not on USB
    std::string serialNumber;  // of the USB adapter
    std::string manufacturer;
    std::string product;
    int accessError = 0;       // 0: this user may open it; otherwise the error number
    std::string accessHint;    // what to do about accessError
    int holderPid = 0;         // another process that has it open (0: none seen)
    std::string holderCommand;
};

// "KEY=value" lines (udevadm info --query=property, a uevent file) as a map;
// lines without '=' are skipped.
std::map<std::string, std::string> ParseDeviceProperties(const std::string& text);

// The identity of a port from its device properties: node, stable names
// (from DEVLINKS), driver, USB ids, serial number, manufacturer and product
// (the device's own strings, else the hardware database's).
SerialPortInfo PortInfoFromProperties(const std::map<std::string, std::string>& properties);

// The serial ports of this machine, with access and holder filled in.
// Built-in UART slots with no UART behind them (legacy ttyS) are left out.
std::vector<SerialPortInfo> ListSerialPorts();

// The device nodes of ListSerialPorts for a message: "/dev/ttyUSB0,
// /dev/ttyACM0", or "none".
std::string SerialPortNamesText();

}  // namespace zel

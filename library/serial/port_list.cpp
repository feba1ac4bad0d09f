/*
 * Builds the list of the machine's serial ports. Each tty from ScanTtyDevices that has a UART
 * becomes a SerialPortInfo built from its "KEY=value" properties. Gaps are then filled from the
 * scan itself and from the /dev/serial link directories, and the open-access check and the holding
 * process are added. ParseDeviceProperties feeds PortInfoFromProperties, whose FirstOf takes the
 * first set property in priority order. SerialPortNamesText joins the resulting device nodes for
 * messages.
 */
#include "serial/port_list.h"

#include "platform/zel_port_scan.h"

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <sstream>

namespace zel {

namespace {

const char* const kById = "/dev/serial/by-id/";
const char* const kByPath = "/dev/serial/by-path/";

// Undoes udev's \xNN escapes of the *_ENC properties.
std::string UdevDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The whole four-character escape must lie inside text; a trailing or partial "\x" is
        // copied unchanged.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const std::string hex = text.substr(i + 2, 2);
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            // Only an escape whose two characters both parse as hex is decoded: "a\x41b" becomes
            // three characters, and i += 3 plus the loop's ++i steps past all four.
            if (hex.size() == 2 && end == hex.c_str() + 2) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string Value(const std::map<std::string, std::string>& p, const char* key) {
    const auto it = p.find(key);
    return it == p.end() ? std::string() : it->second;
}

// The first property of keys that is set; *_ENC values decoded.
std::string FirstOf(const std::map<std::string, std::string>& p, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const std::string value = Value(p, key);
        if (value.empty()) continue;
        const std::string name = key;
        // Only keys ending in "_ENC" are decoded: "ID_VENDOR_ENC" goes through UdevDecoded, while
        // "ID_VENDOR" is returned as stored.
        return name.size() > 4 && name.compare(name.size() - 4, 4, "_ENC") == 0 ? UdevDecoded(value) : value;
    }
    return std::string();
}

std::string StartingWith(const std::vector<std::string>& links, const char* prefix) {
    for (const std::string& link : links)
        if (link.compare(0, std::char_traits<char>::length(prefix), prefix) == 0) return link;
    return std::string();
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string AccessHint(int error, const std::string& device) {
    // Zero means the open succeeded, so there is no hint.
    if (error == 0) return std::string();
    if (error == EACCES || error == EPERM) {
        const std::string group = OwningGroup(device);
        // With no group, or root, joining a group would not help, so the hint points to a udev
        // rule instead.
        if (group.empty() || group == "root")
            return "permission denied: only root may open it (a udev rule can give it to the dialout group)";
        return "permission denied: add yourself to the " + group + " group (sudo usermod -aG " + group +
               " $USER) and log in again";
    }
    return "cannot be opened (error " + std::to_string(error) + ")";
}

}  // namespace

std::map<std::string, std::string> ParseDeviceProperties(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        const size_t eq = line.find('=');
        // Lines without '=' or with an empty key are skipped; a repeated key keeps its last value.
        if (eq == std::string::npos || eq == 0) continue;
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

SerialPortInfo PortInfoFromProperties(const std::map<std::string, std::string>& p) {
    SerialPortInfo info;
    info.device = Value(p, "DEVNAME");
    // A bare DEVNAME such as "ttyUSB0" becomes "/dev/ttyUSB0"; absolute names are kept.
    if (!info.device.empty() && info.device[0] != '/') info.device = "/dev/" + info.device;
    const std::vector<std::string> links = Words(Value(p, "DEVLINKS"));
    info.byId = StartingWith(links, kById);
    info.byPath = StartingWith(links, kByPath);
    info.driver = FirstOf(p, {"ID_USB_DRIVER", "DRIVER"});
    const std::string vendor = Value(p, "ID_VENDOR_ID"), model = Value(p, "ID_MODEL_ID");
    // Set only when both ids are present, e.g. "0403" and "6001" give "0403:6001".
    if (!vendor.empty() && !model.empty()) info.usbId = vendor + ":" + model;
    info.serialNumber = FirstOf(p, {"ID_SERIAL_SHORT", "ID_USB_SERIAL_SHORT"});
    info.manufacturer = FirstOf(p, {"ID_VENDOR_ENC", "ID_USB_VENDOR_ENC", "ID_VENDOR_FROM_DATABASE", "ID_VENDOR"});
    info.product = FirstOf(p, {"ID_MODEL_ENC", "ID_USB_MODEL_ENC", "ID_MODEL_FROM_DATABASE", "ID_MODEL"});
    return info;
}

std::vector<SerialPortInfo> ListSerialPorts() {
    std::vector<SerialPortInfo> ports;
    for (const TtyDevice& tty : ScanTtyDevices()) {
        if (tty.noUart) continue;
        SerialPortInfo info = PortInfoFromProperties(ParseDeviceProperties(tty.properties));
        // A property text without DEVNAME or a driver falls back to the scan's own devnode and
        // driver.
        if (info.device.empty()) info.device = tty.devnode;
        if (info.driver.empty()) info.driver = tty.driver;
        // Without the udev database the links are looked up where udev puts them.
        if (info.byId.empty()) info.byId = StartingWith(LinksInDirectory(kById, info.device), kById);
        if (info.byPath.empty()) info.byPath = StartingWith(LinksInDirectory(kByPath, info.device), kByPath);
        info.accessError = OpenAccessError(info.device);
        info.accessHint = AccessHint(info.accessError, info.device);
        const PortHolder holder = FindPortHolder(info.device);
        info.holderPid = holder.pid;
        info.holderCommand = holder.command;
        ports.push_back(std::move(info));
    }
    return ports;
}

std::string SerialPortNamesText() {
    std::string text;
    // The separator goes in only before the second and later names, so one port gives
    // "/dev/ttyUSB0" with no comma.
    for (const SerialPortInfo& port : ListSerialPorts()) text += (text.empty() ? "" : ", ") + port.device;
    return text.empty() ? "none" : text;
}

}  // namespace zel

// The machine's terminal devices from libudev (when built with it) and sysfs.
#include "platform/zel_port_scan.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef ZELCOMM_HAVE_LIBUDEV
#include <libudev.h>
#endif

namespace zel {

namespace {

const char* const kTtyClass = "/sys/class/tty";
const char* const kDevicesRoot = "/sys/devices";
// The bus of the serial core's own per-port devices: the real driver sits
// on a device above them.
const char* const kSerialCoreBus = "/bus/serial-base/";
const char* const kPtsPrefix = "/dev/pts/";
// The UART type the kernel gives a built-in port slot with nothing behind it.
const char* const kUnknownUartType = "0";

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// The first line of a small sysfs or proc file, without its line end.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool UnderDevices(const std::string& dir) { return dir.compare(0, std::strlen(kDevicesRoot), kDevicesRoot) == 0; }

// The driver of the nearest device at or above dir that has one, skipping
// the serial core's own port and controller devices.
std::string DriverAbove(std::string dir) {
    for (; !dir.empty() && UnderDevices(dir); dir = Parent(dir)) {
        const std::string driver = RealPath(dir + "/driver");
        if (!driver.empty() && driver.find(kSerialCoreBus) == std::string::npos) return BaseName(driver);
    }
    return std::string();
}

// The USB device (the directory with idVendor) at or above dir; empty when
// the terminal is not on USB.
std::string UsbDeviceAbove(std::string dir) {
    for (; !dir.empty() && UnderDevices(dir); dir = Parent(dir))
        if (Exists(dir + "/idVendor")) return dir;
    return std::string();
}

// Escapes a string as udev does in its *_ENC properties.
std::string UdevEncoded(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (c <= ' ' || c == '\\' || c >= 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

class PropertyText {
public:
    void Add(const std::string& key, const std::string& value) {
        if (value.empty() || !keys_.insert(key).second) return;
        text_ += key + "=" + value + "\n";
    }
    const std::string& Text() const { return text_; }

private:
    std::set<std::string> keys_;
    std::string text_;
};

#ifdef ZELCOMM_HAVE_LIBUDEV
void AddUdevProperties(const std::string& name, PropertyText& out) {
    udev* context = udev_new();
    if (!context) return;
    if (udev_device* device = udev_device_new_from_subsystem_sysname(context, "tty", name.c_str())) {
        udev_list_entry* entry = udev_device_get_properties_list_entry(device);
        for (; entry; entry = udev_list_entry_get_next(entry)) {
            const char* value = udev_list_entry_get_value(entry);
            out.Add(udev_list_entry_get_name(entry), value ? value : "");
        }
        udev_device_unref(device);
    }
    udev_unref(context);
}
#else
void AddUdevProperties(const std::string&, PropertyText&) {}
#endif

// What sysfs tells where the udev database said nothing: the node, and the
// USB adapter's ids and strings as udev would name them.
void AddSysfsProperties(const TtyDevice& tty, const std::string& deviceDir, PropertyText& out) {
    out.Add("DEVNAME", tty.devnode);
    out.Add("SUBSYSTEM", "tty");
    const std::string usb = UsbDeviceAbove(deviceDir);
    if (usb.empty()) return;
    out.Add("ID_BUS", "usb");
    out.Add("ID_VENDOR_ID", FirstLine(usb + "/idVendor"));
    out.Add("ID_MODEL_ID", FirstLine(usb + "/idProduct"));
    out.Add("ID_SERIAL_SHORT", FirstLine(usb + "/serial"));
    out.Add("ID_VENDOR_ENC", UdevEncoded(FirstLine(usb + "/manufacturer")));
    out.Add("ID_MODEL_ENC", UdevEncoded(FirstLine(usb + "/product")));
    out.Add("ID_USB_DRIVER", tty.driver);
}

}  // namespace

std::vector<TtyDevice> ScanTtyDevices() {
    std::vector<TtyDevice> out;
    DIR* dir = ::opendir(kTtyClass);
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        const std::string classDir = std::string(kTtyClass) + "/" + name;
        const std::string deviceDir = RealPath(classDir + "/device");
        if (deviceDir.empty()) continue;  // a virtual terminal
        TtyDevice tty;
        tty.name = name;
        tty.devnode = "/dev/" + name;
        tty.driver = DriverAbove(deviceDir);
        tty.noUart = name.compare(0, 4, "ttyS") == 0 && FirstLine(classDir + "/type") == kUnknownUartType;
        PropertyText properties;
        AddUdevProperties(name, properties);
        AddSysfsProperties(tty, deviceDir, properties);
        tty.properties = properties.Text();
        out.push_back(std::move(tty));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(), [](const TtyDevice& a, const TtyDevice& b) { return a.devnode < b.devnode; });
    return out;
}

std::vector<std::string> LinksInDirectory(const std::string& directory, const std::string& devnode) {
    std::vector<std::string> links;
    const std::string target = RealPath(devnode);
    DIR* dir = ::opendir(directory.c_str());
    if (!dir || target.empty()) {
        if (dir) ::closedir(dir);
        return links;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string link = directory + "/" + entry->d_name;
        if (RealPath(link) == target) links.push_back(link);
    }
    ::closedir(dir);
    std::sort(links.begin(), links.end());
    return links;
}

int OpenAccessError(const std::string& path) { return ::access(path.c_str(), R_OK | W_OK) == 0 ? 0 : errno; }

std::string OwningGroup(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::string();
    const group* g = ::getgrgid(st.st_gid);
    return g && g->gr_name ? std::string(g->gr_name) : std::string();
}

namespace {

// The pseudo-terminal whose master fd of process pid is (the ptmx
// "tty-index" of fdinfo), -1 when fd is no master.
int MasterIndex(const std::string& pid, const std::string& fd) {
    std::ifstream in("/proc/" + pid + "/fdinfo/" + fd);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 10, "tty-index:") == 0) return std::atoi(line.c_str() + 10);
    return -1;
}

}  // namespace

PortHolder FindPortHolder(const std::string& path) {
    PortHolder holder;
    const std::string target = RealPath(path);
    if (target.empty()) return holder;
    const int self = static_cast<int>(::getpid());
    // The process that holds the master of a pseudo-terminal is the device
    // at its other end, not a program competing for the line.
    const bool pts = target.compare(0, std::strlen(kPtsPrefix), kPtsPrefix) == 0;
    const int ptsIndex = pts ? std::atoi(target.c_str() + std::strlen(kPtsPrefix)) : -1;
    DIR* proc = ::opendir("/proc");
    if (!proc) return holder;
    while (const dirent* entry = ::readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == self) continue;
        const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds) continue;  // gone, or not ours to see
        bool holds = false, isOtherEnd = false;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.') continue;
            char link[PATH_MAX];
            const ssize_t n = ::readlink((fdDir + "/" + fd->d_name).c_str(), link, sizeof link - 1);
            if (n <= 0) continue;
            link[n] = '\0';
            if (target == link) holds = true;
            if (pts && std::strstr(link, "ptmx") && MasterIndex(entry->d_name, fd->d_name) == ptsIndex)
                isOtherEnd = true;
        }
        ::closedir(fds);
        if (holds && !isOtherEnd) {
            holder.pid = pid;
            holder.command = FirstLine("/proc/" + std::string(entry->d_name) + "/comm");
            break;
        }
    }
    ::closedir(proc);
    return holder;
}

}  // namespace zel

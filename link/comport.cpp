#include "link/comport.h"

#include "link/usbdevices.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

namespace tsim {

namespace {

// The number n of a port name "COMn", n >= 1, else 0.
int comNumber(const QString& port) {
    // "COM" alone has no number and gives 0, as does any name in other letters, such as "com3".
    if (port.size() <= 3 || !port.startsWith(QLatin1String("COM"))) return 0;
    bool ok = false;
    const int n = port.mid(3).toInt(&ok);
    // Writing the number back and comparing refuses other spellings: "COM03" parses as 3, but "03"
    // is not "3", so the result is 0 and callers take the name for a device path.
    return ok && n >= 1 && port.mid(3) == QString::number(n) ? n : 0;
}

}  // namespace

std::int64_t linkClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TComPort::TComPort(QObject* parent, QString serialById)
    : QObject(parent), serialById_(std::move(serialById)) {
    connect(&serial_, &QSerialPort::readyRead, this, &TComPort::readyRead);
    connect(&serial_, &QSerialPort::errorOccurred, this, &TComPort::errorOccurred);
}

TComPort::~TComPort() { Close(); }

QStringList TComPort::pluggedDevices() const {
    const QDir folder(serialById_);
    // Device nodes are not regular files, so the listing needs QDir::System as well as
    // QDir::Files. A folder that does not exist gives an empty list.
    QStringList plugged;
    // A link whose device has gone (udev has not removed it yet) does not count.
    for (const QString& name : folder.entryList(QDir::Files | QDir::System, QDir::Name))
        if (QFileInfo::exists(folder.filePath(name))) plugged << folder.filePath(name);
    return plugged;
}

QString TComPort::mappedDevice(const QString& port) const {
    if (comNumber(port) == 0) return port;
    const QString mapped = portVariableDevice(port);
    if (!mapped.isEmpty()) return mapped;
    if (!portFollowsById(port)) return {};
    const QStringList plugged = pluggedDevices();
    return plugged.size() == 1 ? plugged.front() : QString();
}

QString TComPort::devicePath(const QString& port) const {
    const int n = comNumber(port);
    if (n == 0) return port;
    const QString mapped = mappedDevice(port);
    // COM numbers start at 1 and the fallback devices at 0: COM1 becomes the prefix followed by 0.
    return mapped.isEmpty() ? QLatin1String(ports::fallbackDevicePrefix) + QString::number(n - 1)
                            : mapped;
}

bool portFollowsById(const QString& port) {
    for (const ports::Port& p : ports::known)
        if (p.followsById && port == QLatin1String(p.name)) return true;
    return false;
}

QString portVariableDevice(const QString& port) {
    const QByteArray variable = (QLatin1String(ports::variablePrefix) + port).toLatin1();
    return qEnvironmentVariable(variable.constData());
}

void TComPort::Open() {
    if (connected_) return;
    const QString device = devicePath(Port());
    serial_.setPortName(device);
    serial_.setBaudRate(BaudRate());
    serial_.setDataBits(static_cast<QSerialPort::DataBits>(ports::line.dataBits));
    serial_.setParity(ports::line.parity ? QSerialPort::EvenParity : QSerialPort::NoParity);
    serial_.setStopBits(static_cast<QSerialPort::StopBits>(ports::line.stopBits));
    serial_.setFlowControl(ports::line.flowControl ? QSerialPort::HardwareControl
                                                   : QSerialPort::NoFlowControl);
    serial_.setReadBufferSize(readBufferSize);

    opening_ = true;
    errno = 0;
    const bool opened = serial_.open(QIODevice::ReadWrite);
    const int savedErrno = errno;
    if (!opened) {
        const QSerialPort::SerialPortError error = serial_.error();
        serial_.clearError();
        opening_ = false;
        const int code = openErrorCode(device, error, savedErrno);
        const std::string advice = openFailureAdvice(
            code, device.toStdString(), pluggedDevices().join(QStringLiteral(", ")).toStdString(),
            dialoutFacts(), nodeFacts(device));
        throw ComPortError(code, failureMessage(openFailureText, code, advice));
    }
    // A pseudo-terminal has no modem lines: clearing them fails there with
    // "Inappropriate ioctl for device", which is harmless.
    serial_.setDataTerminalReady(false);
    serial_.setRequestToSend(false);
    serial_.clearError();
    opening_ = false;
    openDevice_ = device;
    connected_ = true;
    session_.opened(linkClockMs());
}

// The system's error number for a failed open. The port layer keeps only an
// error category, so the device is opened once more to learn why; when that
// succeeds the failure came later (the device is locked by another user, or
// rejected the settings).
int TComPort::openErrorCode(const QString& device, QSerialPort::SerialPortError error,
                            int savedErrno) {
    // O_NONBLOCK keeps this open from waiting for a carrier, and O_NOCTTY keeps the device from
    // becoming the process's controlling terminal.
    const int fd =
        ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    // The device has just opened, so its permissions are not the cause: the refusal came from the
    // lock.
    if (error == QSerialPort::PermissionError) return EBUSY;
    return savedErrno != 0 ? savedErrno : EIO;
}

void TComPort::Close() {
    if (serial_.isOpen()) serial_.close();
    serial_.clearError();
    if (connected_) session_.closed();
    connected_ = false;
}

void TComPort::writeFailed(int code) {
    session_.writeFailed(session_.generation());
    Close();
    throw ComPortError(code, writeFailureMessage(code));
}

void TComPort::WriteStr(std::string_view text) {
    if (!connected_) throw ComPortError(EBADF, failureMessage(writeFailureText, EBADF));
    if (const int code = session_.writeRefused()) writeFailed(code);

    const int fd = static_cast<int>(serial_.handle());
    const QDeadlineTimer deadline(writeTimeoutMs(text.size()));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) writeFailed(errno);
        // The output buffer is full: wait for room until the time-out. A
        // command cut short would garble the stream, so a write that cannot
        // finish fails as a board that is gone does.
        const qint64 left = deadline.remainingTime();
        if (left <= 0) writeFailed(ETIMEDOUT);
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) writeFailed(errno);
    }
}

// Does not wait: it returns what is already buffered, at most count bytes, and an empty string
// when the port is closed.
std::string TComPort::ReadStr(int count) {
    if (!serial_.isOpen() || count <= 0) return {};
    const QByteArray bytes = serial_.read(count);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void TComPort::readyRead() {
    // This is all that is buffered, not just what is new, so bytes a receiver leaves unread are
    // counted again in the next RxChar.
    const qint64 available = serial_.bytesAvailable();
    if (available > 0) emit RxChar(static_cast<int>(available));
}

void TComPort::errorOccurred(QSerialPort::SerialPortError error) {
    if (opening_ || !connected_ || session_.writeRefused() != 0) return;
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
    // The port layer reports a read that found no data as a failure too (the
    // bytes were taken by another program on the same device, or a setting
    // of the line makes such a read fail with EAGAIN), and its error number
    // may be left over from an earlier call. So the device itself is asked.
    serial_.clearError();
    const int code = lineLossCode(static_cast<int>(serial_.handle()));
    if (code == 0) {
        // Still there. After a read that failed with EAGAIN the port layer no
        // longer listens for input; setting the read buffer's size makes it
        // listen again.
        serial_.setReadBufferSize(readBufferSize);
        return;
    }
    // Gone. Its read readiness stays raised until the device is closed, so
    // close it now; the next write reports the failure.
    serial_.close();
    serial_.clearError();
    session_.deviceGone(code);
}

const LineCalls systemLineCalls = {::read, ::write};

// Asks with a read and a write of zero bytes, so nothing is taken from the line or sent. Returns 0
// while the device is there. The calls come in as a table, so others can stand in for the
// system's.
int lineLossCode(int fd, const LineCalls& calls) {
    // A hang-up fails every write with EIO.
    char none = 0;
    // Other read errors, such as EAGAIN, prove nothing about the device and leave the answer to
    // the write.
    if (calls.read(fd, &none, 0) < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV))
        return errno;
    if (calls.write(fd, &none, 0) < 0 && errno != EAGAIN && errno != EINTR) return errno;
    return 0;
}

DialoutFacts dialoutFacts() {
    DialoutFacts m;
    const group* dialout = ::getgrnam("dialout");
    if (!dialout) return m;
    const gid_t gid = dialout->gr_gid;

    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(n, 0)));
    m.inSession = ::getegid() == gid || std::count(groups.begin(), groups.end(), gid) > 0;

    const passwd* user = ::getpwuid(::getuid());
    if (!user) return m;
    int count = 32;
    std::vector<gid_t> listed;
    do {
        listed.resize(static_cast<std::size_t>(count));
        // On a list too short it fails and says in `count` how long it must be.
    } while (::getgrouplist(user->pw_name, user->pw_gid, listed.data(), &count) < 0
             && count > static_cast<int>(listed.size()));
    listed.resize(static_cast<std::size_t>(std::min(count, static_cast<int>(listed.size()))));
    m.listed = std::count(listed.begin(), listed.end(), gid) > 0;
    return m;
}

namespace {

// The process other than this one that has the device `rdev` open, from the
// open files /proc shows (those of other users only to root).
void findHolder(dev_t rdev, NodeFacts& facts) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    const long self = static_cast<long>(::getpid());
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        const QDir fds(fdDir);
        for (const QString& fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            struct stat st {};
            if (::stat(fds.filePath(fd).toLocal8Bit().constData(), &st) != 0) continue;
            if (!S_ISCHR(st.st_mode) || st.st_rdev != rdev) continue;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            facts.holder = comm.open(QIODevice::ReadOnly)
                               ? QString::fromLocal8Bit(comm.readAll()).trimmed().toStdString()
                               : std::string("another program");
            facts.holderPid = pid;
            ::closedir(proc);
            return;
        }
    }
    ::closedir(proc);
}

}  // namespace

NodeFacts nodeFacts(const QString& device) {
    NodeFacts facts;
    struct stat st {};
    if (::stat(device.toLocal8Bit().constData(), &st) != 0) return facts;
    facts.statKnown = true;
    const passwd* owner = ::getpwuid(st.st_uid);
    facts.owner = owner ? std::string(owner->pw_name) : std::to_string(st.st_uid);
    const group* g = ::getgrgid(st.st_gid);
    facts.group = g ? std::string(g->gr_name) : std::to_string(st.st_gid);
    facts.mode = st.st_mode & 07777;
    if (S_ISCHR(st.st_mode)) findHolder(st.st_rdev, facts);
    return facts;
}

bool isCharacterDevice(const QString& path) {
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

QString describeUsbDevice(quint16 vendor, quint16 product, const QString& productText) {
    const std::string ids = usb::idText(vendor, product);
    // The table names the board, or the chip of a clone; else the system's words.
    const QString named = usb::findDevice(vendor, product)
                              ? QString::fromStdString(usb::deviceDescription(vendor, product))
                              : productText;
    return (named.isEmpty() ? QString() : named + QStringLiteral(", ")) + QStringLiteral("USB ")
           + QString::fromStdString(ids);
}

QString describeDevice(const QString& device) {
    const QString node = QFileInfo(device).canonicalFilePath();
    if (node.isEmpty()) return {};
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (info.systemLocation() != node) continue;
        if (!info.hasVendorIdentifier() || !info.hasProductIdentifier()) return info.description();
        return describeUsbDevice(info.vendorIdentifier(), info.productIdentifier(),
                                 info.description());
    }
    return {};
}

}  // namespace tsim

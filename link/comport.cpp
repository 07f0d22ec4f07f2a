#include "link/comport.h"

#include <QDeadlineTimer>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>

namespace tsim {

ComPortError::ComPortError(const std::string& text, int code)
    : std::runtime_error(text + " (Error: " + std::to_string(code) + ")"), code_(code) {}

TComPort::TComPort(QObject* parent) : QObject(parent) {
    connect(&serial_, &QSerialPort::readyRead, this, &TComPort::readyRead);
    connect(&serial_, &QSerialPort::errorOccurred, this, &TComPort::errorOccurred);
}

TComPort::~TComPort() { Close(); }

QString TComPort::devicePath(const QString& port) {
    if (port.size() > 3 && port.startsWith(QLatin1String("COM"))) {
        bool ok = false;
        const int n = port.mid(3).toInt(&ok);
        if (ok && n >= 1 && port.mid(3) == QString::number(n)) {
            const QString mapped = qEnvironmentVariable(("TANKSIM_" + port).toLatin1().constData());
            if (!mapped.isEmpty()) return mapped;
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
        }
    }
    return port;
}

void TComPort::Open() {
    if (connected_) return;
    const QString device = devicePath(port_);
    serial_.setPortName(device);
    serial_.setBaudRate(baudRate_);
    serial_.setDataBits(QSerialPort::Data8);
    serial_.setParity(QSerialPort::NoParity);
    serial_.setStopBits(QSerialPort::OneStop);
    serial_.setFlowControl(QSerialPort::NoFlowControl);
    serial_.setReadBufferSize(readBufferSize);

    opening_ = true;
    errno = 0;
    const bool opened = serial_.open(QIODevice::ReadWrite);
    const int savedErrno = errno;
    if (!opened) {
        const QSerialPort::SerialPortError error = serial_.error();
        serial_.clearError();
        opening_ = false;
        throw ComPortError("Unable to open com port", openErrorCode(device, error, savedErrno));
    }
    // A pseudo-terminal has no modem lines: clearing them fails there with
    // "Inappropriate ioctl for device", which is harmless.
    serial_.setDataTerminalReady(false);
    serial_.setRequestToSend(false);
    serial_.clearError();
    opening_ = false;
    lostCode_ = 0;
    connected_ = true;
}

// The system's error number for a failed open. The port layer keeps only an
// error category, so the device is opened once more to learn why; when that
// succeeds the failure came later (the device is locked by another user, or
// rejected the settings).
int TComPort::openErrorCode(const QString& device, QSerialPort::SerialPortError error,
                            int savedErrno) {
    const int fd =
        ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    if (error == QSerialPort::PermissionError) return EBUSY;
    return savedErrno != 0 ? savedErrno : EIO;
}

void TComPort::Close() {
    if (serial_.isOpen()) serial_.close();
    serial_.clearError();
    connected_ = false;
    lostCode_ = 0;
}

void TComPort::writeFailed(int code) {
    Close();
    throw ComPortError("WriteFile function failed", code);
}

void TComPort::WriteStr(std::string_view text) {
    if (!connected_) throw ComPortError("WriteFile function failed", EBADF);
    if (lostCode_ != 0) writeFailed(lostCode_);

    const int fd = static_cast<int>(serial_.handle());
    const QDeadlineTimer deadline(1000 + 100 * static_cast<qint64>(text.size()));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) writeFailed(errno);
        // The output buffer is full: wait for room until the time-out.
        const qint64 left = deadline.remainingTime();
        if (left <= 0) return;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) writeFailed(errno);
    }
}

std::string TComPort::ReadStr(int count) {
    if (!serial_.isOpen() || count <= 0) return {};
    const QByteArray bytes = serial_.read(count);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void TComPort::readyRead() {
    const qint64 available = serial_.bytesAvailable();
    if (available > 0) emit RxChar(static_cast<int>(available));
}

void TComPort::errorOccurred(QSerialPort::SerialPortError error) {
    if (opening_ || !connected_ || lostCode_ != 0) return;
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
    // The port layer reports a read that found no data as a failure too (the
    // bytes were taken by another program on the same device, or a setting
    // of the line makes such a read fail with EAGAIN), and its error number
    // may be left over from an earlier call. So the device itself is asked.
    serial_.clearError();
    const int code = lossCode(static_cast<int>(serial_.handle()));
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
    lostCode_ = code;
}

int TComPort::lossCode(int fd) {
    // A read and a write of nothing neither take nor send a byte, but fail as
    // a real read or write would on a device that is gone; a hang-up fails
    // every write with EIO.
    char none = 0;
    if (::read(fd, &none, 0) < 0 && (errno == EIO || errno == ENXIO)) return errno;
    if (::write(fd, &none, 0) < 0 && errno != EAGAIN && errno != EINTR) return errno;
    return 0;
}

}  // namespace tsim

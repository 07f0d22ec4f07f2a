#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "link/ports.h"
#include "link/session.h"

namespace tsim {

// A failure of the serial port: its message is the failure's text followed by
// " (Error: N)", N being the system's error number, and may go on with a
// second line that gives the likely cause and its fix.
class ComPortError : public std::runtime_error {
public:
    // `message` as failureMessage (link/session.h) makes it.
    ComPortError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// The serial port to the controller board.
//
// Settings: the port name and line speed are the link session's, used by the
// next Open; everything else is fixed: 8 data bits, no parity, 1 stop bit, no flow
// control, DTR and RTS held inactive, exclusive access. It starts as the port
// Open uses (link/ports.h: "COM1" at 9600 baud).
//
// Port names: "COMn" names the device in the environment variable TANKSIM_COMn
// when that is set and not empty. Otherwise the ports that follow the by-id
// folder (link/ports.h: COM1 and COM3) name the USB serial device that is
// plugged in, through its stable link in that folder (/dev/serial/by-id, which
// udev keeps), when there is exactly one; the mapping is worked out afresh each
// time. A port that is not mapped so is /dev/ttyS<n-1>. Any other name is taken
// as a device path.
//
// Received bytes are announced by RxChar on the thread the port lives in (the
// user-interface thread), one announcement at a time; the handler reads them
// with ReadStr.
//
// The device counts as gone only when it is (lineLossCode, below): on a
// hang-up (the board unplugged, the far end of a pseudo-terminal closed), a
// read failing with EIO, ENXIO or ENODEV, or a write failing. A read that finds
// no data while the board is there (another program on the same device took
// the bytes) changes nothing. A device that is gone is closed at once so that
// its read readiness cannot spin the event loop; the port still counts as
// connected until the next WriteStr, which reports the failure once, with the
// system's error number, and completes the close.
class TComPort : public QObject {
    Q_OBJECT

public:
    static constexpr const char* systemSerialById = "/dev/serial/by-id";

    // `serialById` is the folder of links to the plugged-in USB serial
    // devices; tests give one of their own.
    explicit TComPort(QObject* parent = nullptr, QString serialById = systemSerialById);
    ~TComPort() override;

    // The session's port and line speed.
    QString Port() const { return QString::fromUtf8(session_.portName()); }
    void setPort(const QString& port) { session_.setPort(port.toStdString()); }
    qint32 BaudRate() const { return static_cast<qint32>(session_.baud()); }
    void setBaudRate(qint32 baudRate) { session_.setBaud(baudRate); }

    const QString& serialById() const { return serialById_; }
    // The USB serial devices plugged in: the links of the by-id folder whose
    // device is there, in order of name.
    QStringList pluggedDevices() const;
    // The device a port name "COMn" is mapped to by TANKSIM_COMn or the one
    // plugged device, empty when it is not mapped; any other name is a device.
    QString mappedDevice(const QString& port) const;
    // The device a port name stands for: its mapped device, else its fallback.
    QString devicePath(const QString& port) const;
    // The device the port has open; empty while it is closed.
    QString openDevice() const { return connected_ ? openDevice_ : QString(); }

    // Opens the named port for reading and writing. Throws ComPortError
    // "Unable to open com port (Error: N)", with the likely cause on a second
    // line where one is known, on failure and stays closed. Does nothing when
    // already connected.
    void Open();
    // Stops the delivery of received bytes and closes the port.
    void Close();
    // True between a successful Open and the next Close.
    bool Connected() const { return connected_; }

    // Writes the low 8 bits of each character, in order, nothing else, and
    // returns when they are written. Throws ComPortError "WriteFile function
    // failed (Error: N)", with the advice for a lost board on a second line,
    // when the write fails or cannot finish within the write time-out
    // (writeTimeoutMs); the port is closed then.
    void WriteStr(std::string_view text);
    // How long WriteStr may wait for room in the line (ports::writeTimeoutMs).
    static qint64 writeTimeoutMs(std::size_t bytes) { return ports::writeTimeoutMs(bytes); }
    // Up to `count` bytes that have already arrived, without waiting.
    std::string ReadStr(int count);

    // The link's rules (link/session.h): told of every open, close, lost
    // device and failed write here; the window asks it the rest.
    LinkSession& session() { return session_; }
    const LinkSession& session() const { return session_; }

signals:
    // Bytes have arrived; `count` of them wait to be read.
    void RxChar(int count);

private:
    void readyRead();
    void errorOccurred(QSerialPort::SerialPortError error);
    [[noreturn]] void writeFailed(int code);
    int openErrorCode(const QString& device, QSerialPort::SerialPortError error, int savedErrno);

    static constexpr qint64 readBufferSize = ports::line.bufferSize;

    QString serialById_;
    QSerialPort serial_;
    QString openDevice_;
    bool connected_ = false;
    bool opening_ = false;
    // The port and speed of the next Open, and the error of a device gone
    // while connected.
    LinkSession session_;
};

// The clock the link's session is told the time by, in milliseconds.
std::int64_t linkClockMs();

// Whether port `port` finds the one plugged-in USB serial device by itself.
bool portFollowsById(const QString& port);

// The device that the environment variable TANKSIM_<port> names, the one
// place it is read; empty when it is unset or empty.
QString portVariableDevice(const QString& port);

// The reads and writes the loss check makes; tests give their own.
struct LineCalls {
    ssize_t (*read)(int fd, void* buffer, std::size_t count);
    ssize_t (*write)(int fd, const void* buffer, std::size_t count);
};
extern const LineCalls systemLineCalls;

// The system's error number when the device behind `fd` is gone, else 0. A
// read and a write of nothing neither take nor send a byte but fail as a real
// one would: a read failing with EIO, ENXIO or ENODEV, or a write failing with
// anything but EAGAIN or EINTR, means the device is gone.
int lineLossCode(int fd, const LineCalls& calls = systemLineCalls);

// How the user's account stands with the dialout group (link/session.h).
DialoutFacts dialoutFacts();

// What the system tells of the device node `device`: its owner, group and
// mode, and another process that has it open, found through /proc.
NodeFacts nodeFacts(const QString& device);

// Whether `path` is there and is a character device, as a serial port is
// (after symbolic links).
bool isCharacterDevice(const QString& path);

// What the system tells of a USB serial device: the board or the chip its
// vendor and product IDs name (link/usbdevices.h), else the product's own
// words, and the IDs, such as "an Uno R3, USB 2341:0043"; empty when it tells
// nothing (a pseudo-terminal).
QString describeDevice(const QString& device);
// The same from the IDs and the product's own words.
QString describeUsbDevice(quint16 vendor, quint16 product, const QString& productText);

}  // namespace tsim

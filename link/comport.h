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
    ComPortError(const std::string& text, int code, const QString& advice = {});
    int code() const { return code_; }

private:
    static std::string message(const std::string& text, int code, const QString& advice);
    int code_;
};

// The serial port to the controller board.
//
// Settings: the port name and line speed are stored and used by the next
// Open; everything else is fixed: 8 data bits, no parity, 1 stop bit, no flow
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

    QString Port() const { return port_; }
    void setPort(const QString& port) { port_ = port; }
    qint32 BaudRate() const { return baudRate_; }
    void setBaudRate(qint32 baudRate) { baudRate_ = baudRate; }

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
    QString port_ = QString::fromLatin1(ports::openPort.name);
    qint32 baudRate_ = static_cast<qint32>(ports::openPort.baud);
    QString openDevice_;
    bool connected_ = false;
    bool opening_ = false;
    LinkSession session_;  // holds the error of a device gone while connected
};

// The clock the link's session is told the time by, in milliseconds.
std::int64_t linkClockMs();

// Whether port `port` finds the one plugged-in USB serial device by itself.
bool portFollowsById(const QString& port);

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

// The second line of a write failure: the board is gone, and what to do.
QString lostBoardAdvice();

// How the user's account stands with the dialout group, the owner of the
// serial devices on Debian.
struct DialoutMembership {
    bool listed = false;     // the group database lists the user in it
    bool inSession = false;  // this process has it among its groups
};
DialoutMembership dialoutMembership();

// What the system tells of a device node that would not open.
struct DeviceFacts {
    bool statKnown = false;  // owner, group and mode below are the node's
    QString owner;
    QString group;
    unsigned mode = 0;  // the permission bits, such as 0660
    // Another process that has the device open (found through /proc), when
    // one was found: its name and process ID.
    QString holder;
    long holderPid = 0;
};
DeviceFacts deviceFacts(const QString& device);

// The likely cause of a failed open of `device` with the system's error
// number `code`, and what to do; empty where no cause is known. Sentences
// come on one line, each command on a line of its own, indented by four
// spaces, so that it is never broken. `plugged` are the USB serial devices
// there.
QString openFailureAdvice(int code, const QString& device, const QStringList& plugged,
                          DialoutMembership dialout, const DeviceFacts& facts = {});

// Whether `path` is there and is a character device, as a serial port is
// (after symbolic links).
bool isCharacterDevice(const QString& path);

// What the system tells of a USB serial device: its product and its vendor and
// product IDs, such as "Arduino Uno, USB 2341:0043"; empty when it tells
// nothing (a pseudo-terminal).
QString describeDevice(const QString& device);

}  // namespace tsim

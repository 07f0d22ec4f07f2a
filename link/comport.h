#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <string_view>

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
// control, DTR and RTS held inactive, exclusive access. It starts as "COM1" at
// 9600 baud.
//
// Port names: "COMn" names the device in the environment variable TANKSIM_COMn
// when that is set and not empty. Otherwise COM1 and COM3 name the USB serial
// device that is plugged in, through its stable link in the by-id folder
// (/dev/serial/by-id, which udev keeps), when there is exactly one; the mapping
// is worked out afresh each time. A port that is not mapped so is
// /dev/ttyS<n-1>. Any other name is taken as a device path.
//
// Received bytes are announced by RxChar on the thread the port lives in (the
// user-interface thread), one announcement at a time; the handler reads them
// with ReadStr.
//
// The device counts as gone only when it is: on a hang-up (the board
// unplugged, the far end of a pseudo-terminal closed), a read failing with EIO
// or ENXIO, or a write failing. A read that finds no data while the board is
// there (another program on the same device took the bytes) changes nothing.
// A device that is gone is closed at once so that its read readiness cannot
// spin the event loop; the port still counts as connected until the next
// WriteStr, which reports the failure once, with the system's error number,
// and completes the close.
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
    // returns when they are written or the write time-out (1000 ms + 100 ms per
    // byte) has passed. Throws ComPortError "WriteFile function failed
    // (Error: N)" when the write fails; the port is closed then.
    void WriteStr(std::string_view text);
    // Up to `count` bytes that have already arrived, without waiting.
    std::string ReadStr(int count);

signals:
    // Bytes have arrived; `count` of them wait to be read.
    void RxChar(int count);

private:
    void readyRead();
    void errorOccurred(QSerialPort::SerialPortError error);
    [[noreturn]] void writeFailed(int code);
    int openErrorCode(const QString& device, QSerialPort::SerialPortError error, int savedErrno);
    // The system's error number when the device `fd` is gone, else 0.
    static int lossCode(int fd);

    static constexpr qint64 readBufferSize = 1024;

    QString serialById_;
    QSerialPort serial_;
    QString port_ = QStringLiteral("COM1");
    qint32 baudRate_ = 9600;
    bool connected_ = false;
    bool opening_ = false;
    int lostCode_ = 0;  // set when the device went away while connected
};

// How the user's account stands with the dialout group, the owner of the
// serial devices on Debian.
struct DialoutMembership {
    bool listed = false;     // the group database lists the user in it
    bool inSession = false;  // this process has it among its groups
};
DialoutMembership dialoutMembership();

// The likely cause of a failed open of `device` with the system's error
// number `code`, and what to do, in one line; empty where no cause is known.
// `plugged` are the USB serial devices there.
QString openFailureAdvice(int code, const QString& device, const QStringList& plugged,
                          DialoutMembership dialout);

// What the system tells of a USB serial device: its product and its vendor and
// product IDs, such as "Arduino Uno, USB 2341:0043"; empty when it tells
// nothing (a pseudo-terminal).
QString describeDevice(const QString& device);

}  // namespace tsim

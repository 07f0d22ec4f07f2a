#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tsim {

// A failure of the serial port: its message is the failure's text followed by
// " (Error: N)", N being the system's error number.
class ComPortError : public std::runtime_error {
public:
    ComPortError(const std::string& text, int code);
    int code() const { return code_; }

private:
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
// when that is set and not empty, else /dev/ttyS<n-1>. Any other name is taken
// as a device path.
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
    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override;

    QString Port() const { return port_; }
    void setPort(const QString& port) { port_ = port; }
    qint32 BaudRate() const { return baudRate_; }
    void setBaudRate(qint32 baudRate) { baudRate_ = baudRate; }

    // The device a port name maps to.
    static QString devicePath(const QString& port);

    // Opens the named port for reading and writing. Throws ComPortError
    // "Unable to open com port (Error: N)" on failure and stays closed. Does
    // nothing when already connected.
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

    QSerialPort serial_;
    QString port_ = QStringLiteral("COM1");
    qint32 baudRate_ = 9600;
    bool connected_ = false;
    bool opening_ = false;
    int lostCode_ = 0;  // set when the device went away while connected
};

}  // namespace tsim

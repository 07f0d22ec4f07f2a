// The controller board's firmware: an ATmega328P at 16 MHz (an Uno or Nano
// class board) with a potentiometer on A1 and the lamp on PB5 (pin 13, the
// built-in LED).
//
// It reads the program's commands from the serial line, answers each poll with
// the 10-bit reading of A1 in decimal digits and a carriage return, and
// switches the lamp. Bytes arrive through the receive interrupt into a small
// ring; the main loop finds the commands in them, sends replies through the
// transmit interrupt and sleeps whenever there is nothing to do.
//
// A poll that comes while a reply is still on its way is folded into one
// pending poll, answered with a fresh reading once the line is free: under a
// flood of polls the board drops polls instead of falling behind, so the
// first poll after the flood waits for at most one reply before its own.
//
// A watchdog restarts the firmware when the main loop stops coming round; a
// timer wakes the sleeping loop often enough to keep it fed. The watchdog
// first raises its interrupt, which restarts the firmware without resetting
// the chip: a watchdog reset would leave WDRF set and the watchdog running,
// and the old Nano bootloader, which never clears WDRF, would then be reset
// by it every 16 ms for ever. Only a main loop stuck with interrupts off gets
// the watchdog's reset, half a second later.
//
// A byte received with a framing error (a wrong line speed, noise) or after a
// data overrun is dropped, and with it whatever part of a command came before:
// the command is broken, and its rest must not complete another.

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <stdint.h>
#include <util/setbaud.h>

#include "link/protocol.h"

namespace {

namespace protocol = tsim::protocol;

// Received bytes, from the receive interrupt to the main loop. The interrupt
// only writes `rxHead` and the loop only writes `rxTail`, each a single byte,
// so neither side needs to turn interrupts off. A byte that finds the ring
// full is lost, as it would be on a line without flow control. An entry is a
// byte, or `lineFault` where a byte came broken.
constexpr uint8_t rxSize = 64;  // a power of two
static_assert((rxSize & (rxSize - 1)) == 0, "the ring's indices wrap by masking");
constexpr uint16_t lineFault = 0x100;
volatile uint16_t rxRing[rxSize];
volatile uint8_t rxHead = 0;
volatile uint8_t rxTail = 0;

// The reply being sent: the transmit interrupt moves `txNext` up to `txEnd`.
// Every access is volatile, so the reply's bytes are in place before the
// write that lets the interrupt read them.
volatile char txBuffer[protocol::maxReplySize];
volatile uint8_t txNext = 0;
volatile uint8_t txEnd = 0;

bool pollPending = false;
protocol::CommandMatcher matcher;

constexpr uint8_t lampBit = PB5;
constexpr uint8_t analogChannel = 1;

void startSerial() {
    UBRR0H = UBRRH_VALUE;
    UBRR0L = UBRRL_VALUE;
#if USE_2X
    UCSR0A = _BV(U2X0);
#else
    UCSR0A = 0;
#endif
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);  // 8 data bits, no parity, 1 stop bit
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);
}

void startAdc() {
    ADMUX = _BV(REFS0) | analogChannel;  // AVcc reference
    DIDR0 = _BV(ADC1D);                  // A1 is analog only
    // 16 MHz / 128 = 125 kHz, inside the converter's 50-200 kHz for 10 bits.
    ADCSRA = _BV(ADEN) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0);
}

// One conversion of A1, during which bytes still arrive: 13 ADC clocks
// (104 us at 125 kHz), except the first after the converter is enabled, which
// takes 25 (200 us) while the converter starts up.
uint16_t readAnalog() {
    ADCSRA |= _BV(ADSC);
    while (ADCSRA & _BV(ADSC)) {
    }
    return ADC;
}

// Timer 0 overflows every 16.4 ms (16 MHz / 1024 / 256): its interrupt only
// wakes the loop, so that the watchdog is fed while the line is quiet.
void startWakeTimer() {
    TCCR0A = 0;
    TCCR0B = _BV(CS02) | _BV(CS00);
    TIMSK0 = _BV(TOIE0);
}

bool transmitting() { return txNext != txEnd; }

void sendReply(uint16_t reading) {
    char reply[protocol::maxReplySize];
    const uint8_t size = static_cast<uint8_t>(protocol::formatReply(reading, reply));
    for (uint8_t k = 0; k < size; ++k) txBuffer[k] = reply[k];
    txNext = 0;
    txEnd = size;
    UCSR0B |= _BV(UDRIE0);
}

void setLamp(bool on) {
    if (on) {
        PORTB |= _BV(lampBit);
    } else {
        PORTB &= static_cast<uint8_t>(~_BV(lampBit));
    }
}

void handle(protocol::Command command) {
    switch (command) {
        case protocol::Command::poll: pollPending = true; break;
        case protocol::Command::lampOn: setLamp(true); break;
        case protocol::Command::lampOff: setLamp(false); break;
        case protocol::Command::none: break;
    }
}

bool received() { return rxTail != rxHead; }

// Half a second without a wdt_reset raises the watchdog's interrupt and then,
// if that cannot run, resets the chip. The change is a timed sequence: the
// second write within four cycles of the first.
void startWatchdog() {
    wdt_reset();
    __asm__ __volatile__(
        "sts %0, %1\n\t"
        "sts %0, %2\n\t"
        :
        : "n"(_SFR_MEM_ADDR(WDTCSR)), "r"(static_cast<uint8_t>(_BV(WDCE) | _BV(WDE))),
          "r"(static_cast<uint8_t>(_BV(WDIE) | _BV(WDE) | _BV(WDP2) | _BV(WDP0)))
        : "memory");
}

// GPIOR0 holds this while the watchdog's interrupt restarts the firmware;
// every reset of the chip clears it.
constexpr uint8_t restartMark = 0xA5;

#ifdef TANKSIM_HANG_ON_ETX
// A build for the tests only: the byte ETX (Ctrl+C) stops the main loop, as a
// fault would, with the interrupts still running.
constexpr char hangByte = '\x03';
#endif

}  // namespace

// Why the firmware last started, for whoever debugs the board: MCUSR as it was
// (PORF 1, EXTRF 2, BORF 4, WDRF 8), or `watchdogRestart` when the watchdog's
// interrupt restarted it. A bootloader may have cleared MCUSR first, as
// optiboot does. Outside the sections that start-up clears, so a debugger
// reads it as the start left it.
constexpr uint8_t watchdogRestart = 0x80;
extern "C" {
uint8_t tanksimResetCause __attribute__((section(".noinit"), used));
}

ISR(USART_RX_vect) {
    // The status belongs to the byte in UDR0: read it first.
    const uint8_t status = UCSR0A;
    const uint8_t byte = UDR0;
    const uint8_t next = (rxHead + 1) & (rxSize - 1);
    if (next != rxTail) {
        rxRing[rxHead] = status & (_BV(FE0) | _BV(DOR0)) ? lineFault : byte;
        rxHead = next;
    }
}

ISR(USART_UDRE_vect) {
    UDR0 = static_cast<uint8_t>(txBuffer[txNext]);
    txNext = txNext + 1;
    if (txNext == txEnd) UCSR0B &= static_cast<uint8_t>(~_BV(UDRIE0));
}

EMPTY_INTERRUPT(TIMER0_OVF_vect)

// The main loop has stopped: start the firmware again from its reset vector,
// without a reset of the chip. The interrupt left interrupts off, start-up
// sets the stack afresh and main sets every peripheral it uses; the lamp keeps
// its state.
ISR(WDT_vect, ISR_NAKED) {
    GPIOR0 = restartMark;
    __asm__ __volatile__("jmp 0");
}

// A watchdog reset leaves the watchdog running: stop it before anything else,
// or the board would reset again while it starts.
extern "C" void stopWatchdogAtReset() __attribute__((naked, used, section(".init3")));
extern "C" void stopWatchdogAtReset() {
    tanksimResetCause = GPIOR0 == restartMark ? watchdogRestart : MCUSR;
    GPIOR0 = 0;
    MCUSR = 0;
    wdt_disable();
}

int main() {
    DDRB |= _BV(lampBit);  // the lamp starts off
    startSerial();
    startAdc();
    startWakeTimer();
    set_sleep_mode(SLEEP_MODE_IDLE);  // the UART and the timer keep running
    startWatchdog();
    sei();

    for (;;) {
        wdt_reset();
        while (received()) {
            const uint8_t tail = rxTail;
            const uint16_t entry = rxRing[tail];
            rxTail = (tail + 1) & (rxSize - 1);
#ifdef TANKSIM_HANG_ON_ETX
            if (entry == static_cast<uint8_t>(hangByte))
                for (;;) {
                }
#endif
            if (entry == lineFault) {
                matcher.reset();
            } else {
                handle(matcher.push(static_cast<char>(entry)));
            }
        }
        if (pollPending && !transmitting()) {
            pollPending = false;
            sendReply(readAnalog());
        }
        // Sleep only when nothing is waiting. Interrupts are off from the check
        // to the sleep instruction, which runs before any interrupt that sei
        // lets through, so a byte arriving in between still wakes the loop.
        cli();
        if (!received() && !(pollPending && !transmitting())) {
            sleep_enable();
            sei();
            sleep_cpu();
            sleep_disable();
        }
        sei();
    }
}

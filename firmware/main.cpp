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
// A watchdog resets the board when the main loop stops coming round; a timer
// wakes the sleeping loop often enough to keep it fed.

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
// full is lost, as it would be on a line without flow control.
constexpr uint8_t rxSize = 64;  // a power of two
static_assert((rxSize & (rxSize - 1)) == 0, "the ring's indices wrap by masking");
volatile uint8_t rxRing[rxSize];
volatile uint8_t rxHead = 0;
volatile uint8_t rxTail = 0;

// The reply being sent: the transmit interrupt moves `txNext` up to `txEnd`.
char txBuffer[protocol::maxReplySize];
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

// One conversion of A1: about 110 us, during which bytes still arrive.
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
    txNext = 0;
    txEnd = static_cast<uint8_t>(protocol::formatReply(reading, txBuffer));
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

}  // namespace

ISR(USART_RX_vect) {
    const uint8_t byte = UDR0;
    const uint8_t next = (rxHead + 1) & (rxSize - 1);
    if (next != rxTail) {
        rxRing[rxHead] = byte;
        rxHead = next;
    }
}

ISR(USART_UDRE_vect) {
    UDR0 = static_cast<uint8_t>(txBuffer[txNext]);
    txNext = txNext + 1;
    if (txNext == txEnd) UCSR0B &= static_cast<uint8_t>(~_BV(UDRIE0));
}

EMPTY_INTERRUPT(TIMER0_OVF_vect)

// A watchdog reset leaves the watchdog running: stop it before anything else,
// or the board would reset again while it starts.
extern "C" void stopWatchdogAtReset() __attribute__((naked, used, section(".init3")));
extern "C" void stopWatchdogAtReset() {
    MCUSR = 0;
    wdt_disable();
}

int main() {
    DDRB |= _BV(lampBit);  // the lamp starts off
    startSerial();
    startAdc();
    startWakeTimer();
    set_sleep_mode(SLEEP_MODE_IDLE);  // the UART and the timer keep running
    wdt_enable(WDTO_500MS);
    sei();

    for (;;) {
        wdt_reset();
        while (received()) {
            const uint8_t tail = rxTail;
            const char byte = static_cast<char>(rxRing[tail]);
            rxTail = (tail + 1) & (rxSize - 1);
            handle(matcher.push(byte));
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

#include "tools/avr/panel.h"

extern "C" {
#include <avr_adc.h>
#include <avr_ioport.h>
#include <sim_io.h>
}

#include "tools/avr/analog.h"

namespace tsim::avr {

Panel::Panel(avr_t* avr) {
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_PIN5),
                            &Panel::onLamp, this);
    analog_ = avr_io_getirq(avr, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC1);
}

void Panel::setVolts(double volts) { avr_raise_irq(analog_, simavrMillivolts(adcReading(volts))); }

void Panel::onLamp(avr_irq_t*, std::uint32_t value, void* param) {
    static_cast<Panel*>(param)->report_.lamp(value != 0);
}

}  // namespace tsim::avr

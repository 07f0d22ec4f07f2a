#pragma once

#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/tsimform.h"
#include "link/comport.h"
#include "solver/random.h"
#include "tests/link/pty.h"

namespace tsim::test {

// The main window with its serial link, for the tests that drive the link
// through the window. A fixture makes its board's device first, then the
// window with `makeForm`. The frame timer is stopped: tests run frames one by
// one unless they start it. It counts the bytes the window has read and the
// timer's ticks.
class LinkedForm {
public:
    explicit LinkedForm(std::uint64_t seed) : random(seed) {}
    ~LinkedForm() {
        if (form)
            if (QMessageBox* box = form->errorReport().box()) box->close();
        form.reset();
        ::unsetenv("TANKSIM_COM1");
        ::unsetenv("TANKSIM_COM3");
    }
    LinkedForm(const LinkedForm&) = delete;
    LinkedForm& operator=(const LinkedForm&) = delete;

    // Makes the window with COM1 mapped through TANKSIM_COM1 to `com1` (not
    // mapped when empty), the plugged-in USB serial devices looked for in
    // `serialById`.
    void makeForm(const std::string& com1, const QString& serialById = TComPort::systemSerialById,
                  FormIntervals intervals = {}) {
        if (com1.empty())
            ::unsetenv("TANKSIM_COM1");
        else
            ::setenv("TANKSIM_COM1", com1.c_str(), 1);
        form = std::make_unique<TsimForm>(random, nullptr, serialById, intervals);
        form->FormCreate();
        form->Timer1->stop();
        form->show();
        // Runs after the window's own handler has read what was announced.
        QObject::connect(form->ComPort1, &TComPort::RxChar,
                         [this](int count) { delivered += count; });
        QObject::connect(form->Timer1, &QTimer::timeout, [this] { ++ticks; });
    }

    // Runs `n` frames by hand.
    void frames(int n) {
        for (int k = 0; k < n; ++k) form->Timer1Timer();
    }

    // Runs `action`, then waits until the window has read `bytes` more bytes,
    // in however many pieces they came.
    bool readsAfter(std::size_t bytes, const std::function<void()>& action) {
        const long long expected = delivered + static_cast<long long>(bytes);
        action();
        return pumpUntil([&] { return delivered >= expected; });
    }

    Random random;
    std::unique_ptr<TsimForm> form;
    long long delivered = 0;  // bytes the window has read
    int ticks = 0;            // of the frame timer
};

}  // namespace tsim::test
